#pragma once
// The owner-drawn list box of the file list: a QListView over a model that owns its rows and
// each row's TFR_FileInfo entry, with what the panels use of a classic list box.

#include <QAbstractListModel>
#include <QListView>
#include <QStyle>
#include <functional>
#include <memory>
#include <vector>

#include "tools/nv_FrameVars.h"

class QPainter;
class QPen;

// The pen of a thin frame line drawn by a row: a whole number of the device's pixels wide
// (one at ratios below 2, two at 2), where a pen of one logical pixel would be 1.5 device
// pixels at a ratio of 1.5 and come out one pixel wide on some edges and two on others.
QPen FrameLinePen(const QPainter& canvas, const QColor& colour);

// One row: its text and the entry it owns.
struct TListRow
{
    QString Text;
    std::unique_ptr<TFR_FileInfo> Object;
};

// The rows of a TListBox. Owns every row's entry.
class TListBoxModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // Hands out the row's TFR_FileInfo* as a QVariant holding a pointer.
    static constexpr int FileInfoRole = Qt::UserRole + 1;

    explicit TListBoxModel(QObject* parent = nullptr);
    ~TListBoxModel() override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Rows may be dragged: the view only starts a drag of rows that say so.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int Count() const { return int(FRows.size()); }
    const QString& Text(int i) const { return FRows[size_t(i)].Text; }
    TFR_FileInfo* Objects(int i) const;  // none past the end
    void Add(QString text, std::unique_ptr<TFR_FileInfo> object);
    // Replaces all rows in one step (one model reset).
    void Assign(std::vector<TListRow> rows);
    // Takes all rows out (one model reset); the caller owns them.
    std::vector<TListRow> TakeAll();
    void Clear();  // releases the entries with their thumbnails
    // As Clear, for a list that goes: a huge set of rows is freed on a worker meanwhile.
    void Release();
    void Delete(int i);
    // Changes whenever rows are added, removed, replaced or re-ordered: a key for what is
    // derived from all rows at once.
    quint64 Generation() const { return FGeneration; }
    // Calls `changed`, while `context` lives, after every change of the rows: added, removed,
    // replaced, re-ordered or changed in place.
    template <typename F>
    void OnRowsChanged(const QObject* context, F changed)
    {
        connect(this, &QAbstractItemModel::modelReset, context, changed);
        connect(this, &QAbstractItemModel::rowsInserted, context, changed);
        connect(this, &QAbstractItemModel::rowsRemoved, context, changed);
        connect(this, &QAbstractItemModel::rowsMoved, context, changed);
        connect(this, &QAbstractItemModel::layoutChanged, context, changed);
        connect(this, &QAbstractItemModel::dataChanged, context, changed);
    }

private:
    std::vector<TListRow> FRows;
    quint64 FGeneration = 1;
};

// A drop target's answer to a drag over it: `action` is what the cursor shows and the drop
// does; Qt::IgnoreAction refuses. A refused enter is taken in all the same, or the moves that
// follow are not seen again once a key (Shift, say) or another spot changes the answer. True
// when the drag is accepted with an action.
bool AnswerDrag(QDropEvent* event, Qt::DropAction action);

// The list box. Draws each row through OnDrawItem.
class TListBox : public QListView
{
    Q_OBJECT
public:
    // index, row rectangle, selected, canvas prepared with the row's brush, pen and font
    using TDrawItem = std::function<void(int index, const QRect& rect, bool selected,
                                         QPainter& canvas)>;

    explicit TListBox(QWidget* parent = nullptr);
    ~TListBox() override;

    TListBoxModel* Items() const { return FModel; }
    int Count() const { return FModel->Count(); }
    TFR_FileInfo* Objects(int i) const { return FModel->Objects(i); }

    bool Selected(int i) const;
    void SetSelected(int i, bool selected);
    int SelCount() const;
    int ItemIndex() const;          // the current (caret) row, -1 when none
    void SetItemIndex(int i);       // moves the caret without selecting
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int height);
    // 0: one column filling the width. n > 0: multi-column; the column width becomes the
    // client width divided by n until SetColumnWidth says otherwise.
    int Columns() const { return FColumns; }
    void SetColumns(int columns);
    int ColumnWidth() const { return FColumnWidth; }
    void SetColumnWidth(int width);
    // Multi-column rows flow top to bottom (List, Biglist) or left to right (picture grid).
    void SetGridFlow(bool leftToRight);
    bool GridFlow() const { return FGridFlow; }
    // Nested suspension of repainting.
    void BeginUpdate();
    void EndUpdate();
    QRect ItemRect(int i) const;    // in viewport coordinates
    // The rows at least partly on screen, first to last (they are always one run of rows);
    // false when the list is not shown or no row is in sight.
    bool VisibleRows(int& first, int& last) const;
    void InvalidateRow(int i);      // repaint one row later, without erasing first
    int ClientWidth() const;
    int ClientHeight() const;

    TDrawItem OnDrawItem;
    // A mouse click on a row, and every key press or mouse drag that moved the caret or
    // changed the selection: once per action, after the selection has its final state.
    std::function<void()> OnClick;
    // While OnClick reports a key press: the caret row before the key moved it, so that the
    // host knows where the caret goes next if the key is held; -1 for any other report.
    int KeyStartRow() const { return FKeyStartRow; }
    std::function<void(const QPoint& globalPos)> OnContextMenu;
    std::function<void(QKeyEvent*)> OnKeyUp;
    // Asked first of every key press; true takes the key (the list does nothing with it).
    std::function<bool(QKeyEvent*)> OnKeyDown;
    // Drag and drop of files. A drag that starts on a selected row calls OnStartDrag; one
    // that starts elsewhere selects rows as ever. OnDragOver says what a drop would do
    // (Qt::IgnoreAction: none, and the cursor says so); OnDrop is called with what it said.
    std::function<void()> OnStartDrag;
    std::function<Qt::DropAction(const QMimeData* data, Qt::KeyboardModifiers modifiers,
                                 Qt::DropActions possible)>
        OnDragOver;
    std::function<void(const QMimeData* data, Qt::DropAction action)> OnDrop;
    // The drag has left the list, or a new one comes in.
    std::function<void()> OnDragLeave;

    // The size every row has in the current mode.
    QSize RowSize() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void doItemsLayout() override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What OnDragOver says of the drag under way; false when the drop is refused.
    bool AcceptDrag(QDropEvent* event);
    // Lays the rows out anew for a changed row size, column count or flow; the caret row is
    // brought into sight once that layout is done.
    void ApplyLayout(bool keepCaretInSight = true);
    // The start of a left press or double click: false when the event selects nothing (another
    // button, or the empty space below the rows) and is already taken care of.
    bool BeginLeftPress(QMouseEvent* event);

    TListBoxModel* FModel;
    int FItemHeight = 24;
    int FColumns = 0;
    int FColumnWidth = 0;
    bool FGridFlow = false;
    int FUpdateLevel = 0;
    bool FCaretToSight = false;
    // A key press or a left-button press and its drag is under way; whether it has moved the
    // caret or changed the selection so far.
    bool FUserAction = false;
    bool FSelectionTouched = false;
    int FKeyStartRow = -1;
    bool FLeftPressOnRow = false;
    bool FLeftPressOffRows = false;
};
