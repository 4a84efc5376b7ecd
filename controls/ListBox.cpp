#include "controls/ListBox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <algorithm>

namespace {

// Freeing the rows of a huge folder (five strings, a picture and the record each) takes a
// tenth of a second: when the list goes, on a worker, so that closing a window does not wait
// for it. The rows are nobody's any more, and strings and pictures may be freed on any
// thread. The application waits for the pool's work before it ends. A re-read frees the old
// rows itself: a worker freeing while the new rows are allocated would slow both down, as
// they share the allocator's locks.
void ReleaseRows(std::vector<TListRow>&& rows)
{
    constexpr size_t FreeInlineUpTo = 5000;
    if (rows.size() <= FreeInlineUpTo || !QCoreApplication::instance()) {
        rows.clear();
        return;
    }
    auto doomed = std::make_shared<std::vector<TListRow>>(std::move(rows));
    QThreadPool::globalInstance()->start([doomed] { doomed->clear(); });
}

} // namespace

// ---- model ------------------------------------------------------------------------------

TListBoxModel::TListBoxModel(QObject* parent) : QAbstractListModel(parent) {}

TListBoxModel::~TListBoxModel()
{
    ReleaseRows(std::move(FRows));
}

int TListBoxModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

Qt::ItemFlags TListBoxModel::flags(const QModelIndex& index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QVariant TListBoxModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return FRows[size_t(index.row())].Text;
    case FileInfoRole:
        return QVariant::fromValue(static_cast<void*>(FRows[size_t(index.row())].Object.get()));
    default:
        return {};
    }
}

TFR_FileInfo* TListBoxModel::Objects(int i) const
{
    if (i < 0 || i >= Count())
        return nullptr;
    return FRows[size_t(i)].Object.get();
}

void TListBoxModel::Add(QString text, std::unique_ptr<TFR_FileInfo> object)
{
    beginInsertRows(QModelIndex(), Count(), Count());
    FRows.push_back(TListRow{std::move(text), std::move(object)});
    endInsertRows();
    ++FGeneration;
}

void TListBoxModel::Assign(std::vector<TListRow> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
    ++FGeneration;
}

std::vector<TListRow> TListBoxModel::TakeAll()
{
    beginResetModel();
    std::vector<TListRow> rows = std::move(FRows);
    FRows.clear();
    endResetModel();
    ++FGeneration;
    return rows;
}

void TListBoxModel::Clear()
{
    if (FRows.empty())
        return;
    beginResetModel();
    FRows.clear();
    endResetModel();
    ++FGeneration;
}

void TListBoxModel::Release()
{
    if (FRows.empty())
        return;
    beginResetModel();
    std::vector<TListRow> rows = std::move(FRows);
    FRows.clear();
    endResetModel();
    ++FGeneration;
    ReleaseRows(std::move(rows));
}

void TListBoxModel::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    beginRemoveRows(QModelIndex(), i, i);
    FRows.erase(FRows.begin() + i);
    endRemoveRows();
    ++FGeneration;
}

// ---- delegate ---------------------------------------------------------------------------

namespace {

// Adapts Qt's painting to the owner-draw handler: the canvas arrives prepared with the row's
// brush, pen and font, as a classic list box prepares it before its draw event.
class TListBoxDelegate : public QStyledItemDelegate
{
public:
    explicit TListBoxDelegate(TListBox* owner) : QStyledItemDelegate(owner), FOwner(owner) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return FOwner->RowSize();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = (option.state & QStyle::State_Active)
                                               ? QPalette::Active
                                               : QPalette::Inactive;
        painter->save();
        painter->setFont(FOwner->font());
        painter->setBrush(option.palette.brush(group, selected ? QPalette::Highlight
                                                               : QPalette::Base));
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                             : QPalette::Text));
        if (FOwner->OnDrawItem) {
            FOwner->OnDrawItem(index.row(), option.rect, selected, *painter);
        } else {
            painter->fillRect(option.rect, painter->brush());
            painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter,
                              index.data().toString());
        }
        painter->restore();
        if ((option.state & QStyle::State_HasFocus) && FOwner->hasFocus())
            DrawFocusFrame(*painter, option.rect,
                           option.palette.color(group, selected ? QPalette::HighlightedText
                                                                : QPalette::Text));
    }

    // The caret row's dotted frame, drawn over whatever the draw handler drew. The style's
    // own focus frame is not used: some styles draw it only after a Tab key, and a user
    // moving with the arrows and Shift must always see where the next selection starts.
    static void DrawFocusFrame(QPainter& painter, const QRect& rect, const QColor& colour)
    {
        painter.save();
        QPen pen = FrameLinePen(painter, colour);
        pen.setStyle(Qt::CustomDashLine);
        pen.setDashPattern({1.0, 1.0});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        painter.restore();
    }

private:
    TListBox* FOwner;
};

} // namespace

// ---- list box ---------------------------------------------------------------------------

QPen FrameLinePen(const QPainter& canvas, const QColor& colour)
{
    const qreal ratio = canvas.device() ? canvas.device()->devicePixelRatioF() : 1.0;
    QPen pen(colour, std::max(1, int(ratio)));
    pen.setCosmetic(true);
    return pen;
}

TListBox::TListBox(QWidget* parent) : QListView(parent), FModel(new TListBoxModel(this))
{
    setModel(FModel);
    setItemDelegate(new TListBoxDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setSpacing(0);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Scrolling down by whole rows stops with the last row at the top as soon as less than a
    // row is left below it: under rows of pictures most of the list is then empty space. By
    // pixels the last row ends at the bottom edge; the wheel still moves whole rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewMode(QListView::ListMode);
    // Files come in from other programs; whether one may land is the host's to say. (A
    // static list view turns drops off: this comes after its mode.)
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    // The menu opens on the right-button press below; Qt's own context-menu event would open
    // it a second time.
    setContextMenuPolicy(Qt::NoContextMenu);
    ApplyLayout(false);
}

TListBox::~TListBox() = default;

bool TListBox::Selected(int i) const
{
    if (i < 0 || i >= Count())
        return false;
    return selectionModel()->isSelected(FModel->index(i));
}

void TListBox::SetSelected(int i, bool selected)
{
    if (i < 0 || i >= Count())
        return;
    selectionModel()->select(FModel->index(i), selected ? QItemSelectionModel::Select
                                                        : QItemSelectionModel::Deselect);
}

int TListBox::SelCount() const
{
    int n = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        n += range.height();
    return n;
}

int TListBox::ItemIndex() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TListBox::SetItemIndex(int i)
{
    if (i < 0 || i >= Count()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    selectionModel()->setCurrentIndex(FModel->index(i), QItemSelectionModel::NoUpdate);
}

void TListBox::SetItemHeight(int height)
{
    if (height <= 0 || height == FItemHeight)
        return;
    FItemHeight = height;
    ApplyLayout();
}

void TListBox::SetColumns(int columns)
{
    columns = qMax(0, columns);
    FColumns = columns;
    if (columns > 0 && ClientWidth() > 0)
        FColumnWidth = ClientWidth() / columns;
    ApplyLayout();
}

void TListBox::SetColumnWidth(int width)
{
    if (width <= 0)
        return;
    FColumnWidth = width;
    ApplyLayout();
}

void TListBox::SetGridFlow(bool leftToRight)
{
    if (FGridFlow == leftToRight)
        return;
    FGridFlow = leftToRight;
    ApplyLayout();
}

void TListBox::BeginUpdate()
{
    if (FUpdateLevel++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TListBox::EndUpdate()
{
    if (FUpdateLevel == 0)
        return;
    if (--FUpdateLevel == 0) {
        viewport()->setUpdatesEnabled(true);
        viewport()->update();
    }
}

QRect TListBox::ItemRect(int i) const
{
    if (i < 0 || i >= Count())
        return {};
    return visualRect(FModel->index(i));
}

bool TListBox::VisibleRows(int& first, int& last) const
{
    first = last = -1;
    if (!isVisible() || Count() == 0)
        return false;
    const QRect client = viewport()->rect();
    if (client.isEmpty())
        return false;
    // Every row has the grid's size and the rows are laid out in order, so the row at the
    // top-left corner is the first in sight, and the rows after it are in sight up to the
    // first that is not.
    const QModelIndex top = indexAt(client.topLeft());
    if (!top.isValid())
        return false;
    first = last = top.row();
    while (last + 1 < Count() && ItemRect(last + 1).intersects(client))
        ++last;
    return true;
}

void TListBox::InvalidateRow(int i)
{
    const QRect r = ItemRect(i);
    if (r.isValid())
        viewport()->update(r);
}

int TListBox::ClientWidth() const
{
    return viewport()->width();
}

int TListBox::ClientHeight() const
{
    return viewport()->height();
}

QSize TListBox::RowSize() const
{
    if (FColumns > 0 && FColumnWidth > 0)
        return QSize(FColumnWidth, FItemHeight);
    return QSize(qMax(1, ClientWidth()), FItemHeight);
}

void TListBox::ApplyLayout(bool keepCaretInSight)
{
    // Without this the list shows its first rows after every switch of the view or of the
    // column mode: the old scroll position means nothing in the new layout.
    if (keepCaretInSight)
        FCaretToSight = true;
    const bool multi = FColumns > 0;
    // Multi-column lists flow top to bottom and scroll sideways; the picture grid flows left
    // to right and scrolls down, as thumbnail browsers do.
    const QListView::Flow flow = (multi && !FGridFlow) ? QListView::TopToBottom
                                 : multi              ? QListView::LeftToRight
                                                      : QListView::TopToBottom;
    if (this->flow() != flow)
        setFlow(flow);
    if (isWrapping() != multi)
        setWrapping(multi);
    setHorizontalScrollBarPolicy(multi && !FGridFlow ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
    const QSize size = RowSize();
    if (gridSize() != size)
        setGridSize(size);
    else
        scheduleDelayedItemsLayout();
}

void TListBox::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // One column always spans the client width. Resizing keeps the scroll position the user
    // chose; only a change of the layout brings the caret row back.
    if (FColumns == 0)
        ApplyLayout(false);
}

void TListBox::doItemsLayout()
{
    QListView::doItemsLayout();
    if (!FCaretToSight)
        return;
    FCaretToSight = false;
    const QModelIndex caret = currentIndex();
    if (caret.isValid())
        scrollTo(caret, QAbstractItemView::EnsureVisible);
}

void TListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (OnContextMenu)
            OnContextMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    // Only a press on a row already selected may start a drag (of the selection, which the
    // view then keeps until the release); from any other row the mouse selects as it moves.
    const QModelIndex pressed = indexAt(event->position().toPoint());
    setDragEnabled(OnStartDrag && event->button() == Qt::LeftButton && pressed.isValid()
                   && selectionModel()->isSelected(pressed));
    if (BeginLeftPress(event))
        QListView::mousePressEvent(event);
}

void TListBox::startDrag(Qt::DropActions)
{
    // The press that began the drag is over as far as the rows are concerned.
    FLeftPressOnRow = false;
    FUserAction = false;
    if (OnStartDrag)
        OnStartDrag();
}

bool AnswerDrag(QDropEvent* event, Qt::DropAction action)
{
    if (action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
        return true;
    }
    if (event->type() == QEvent::DragEnter) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    } else {
        event->ignore();
    }
    return false;
}

bool TListBox::AcceptDrag(QDropEvent* event)
{
    // A list whose host takes no files never hears of drags.
    if (!OnDragOver) {
        event->ignore();
        return false;
    }
    return AnswerDrag(event, OnDragOver(event->mimeData(), event->modifiers(),
                                        event->possibleActions()));
}

void TListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (OnDragLeave)
        OnDragLeave();
    AcceptDrag(event);
}

void TListBox::dragMoveEvent(QDragMoveEvent* event)
{
    AcceptDrag(event);
}

void TListBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (OnDragLeave)
        OnDragLeave();
    event->accept();
}

void TListBox::dropEvent(QDropEvent* event)
{
    if (AcceptDrag(event) && OnDrop)
        OnDrop(event->mimeData(), event->dropAction());
}

bool TListBox::BeginLeftPress(QMouseEvent* event)
{
    // Only the left button selects, as in a classic list box; Qt would select with any.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return false;
    }
    FLeftPressOnRow = indexAt(event->position().toPoint()).isValid();
    FLeftPressOffRows = !FLeftPressOnRow;
    FUserAction = true;
    FSelectionTouched = false;
    // A click into the empty space below the rows changes nothing, as in a classic list box;
    // Qt would clear the selection without a click the host could see.
    if (FLeftPressOffRows) {
        event->accept();
        return false;
    }
    return true;
}

void TListBox::mouseMoveEvent(QMouseEvent* event)
{
    // Nor does a drag from there: Qt would select from wherever the previous press was.
    if (FLeftPressOffRows && (event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void TListBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const bool offRows = FLeftPressOffRows;
    FLeftPressOffRows = false;
    if (!offRows)
        QListView::mouseReleaseEvent(event);
    // A click on a row is reported even when it changed nothing; a drag that left the rows
    // it started on is reported when it selected anything.
    const bool report = FLeftPressOnRow || (FUserAction && FSelectionTouched);
    FLeftPressOnRow = false;
    FUserAction = false;
    if (report && OnClick)
        OnClick();
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt treats the second press of a double click as a press of its own when it lands on
    // another row; it must select, and be reported, by the same rules as a single press.
    if (BeginLeftPress(event))
        QListView::mouseDoubleClickEvent(event);
}

void TListBox::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown && OnKeyDown(event)) {
        event->accept();
        return;
    }
    // Qt moves the caret before it extends the selection (Shift, Ctrl), and some keys only
    // change the selection (Ctrl+A, Space) or only the caret: the click is reported once,
    // after both, so the host counts the selection as the user sees it.
    const bool outer = !FUserAction;
    FUserAction = true;
    if (outer)
        FSelectionTouched = false;
    const int from = ItemIndex();
    QListView::keyPressEvent(event);
    if (!outer)
        return;
    FUserAction = false;
    if (FSelectionTouched && OnClick) {
        FKeyStartRow = from;
        // The host may close what holds the list in its handler.
        const QPointer<TListBox> self(this);
        OnClick();
        if (self)
            FKeyStartRow = -1;
    }
}

void TListBox::keyReleaseEvent(QKeyEvent* event)
{
    if (OnKeyUp)
        OnKeyUp(event);
    QListView::keyReleaseEvent(event);
}

void TListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    if (FUserAction && current.isValid())
        FSelectionTouched = true;
}

void TListBox::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QListView::selectionChanged(selected, deselected);
    if (FUserAction)
        FSelectionTouched = true;
}
