#pragma once
// TFrame_FileBoxExt1: the file list with four view buttons and a picture-size menu above it,
// and a column header that names the Details columns and chooses the sort order.

#include <QDate>
#include <QHeaderView>
#include <QLocale>

#include "frames/FRAMEFileBox.h"

class QButtonGroup;
class QStandardItemModel;
class QToolButton;
class TFrame_FileBoxExt1;

// What the date column of a Details row shows. Today's and yesterday's files (by the local
// calendar) read "Heute  " or "Gestern  " and the time, and are drawn in red.
struct TDetailsDate
{
    QString Weekday;  // short week-day name of the locale (German for the C locale)
    QString Text;
    bool Recent = false;
};
TDetailsDate DetailsDate(const TFR_FileInfo& info, const QDate& today, const QLocale& locale);
// The locale's time of day with seconds, without a time zone ("HH:mm:ss" in German).
QString DetailsTimeFormat(const QLocale& locale);

// The column header: the panel paints every section; the hovered one is drawn lighter.
class TFileHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit TFileHeader(TFrame_FileBoxExt1* owner);
    int HotSection() const { return FHot; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TFrame_FileBoxExt1* FOwner;
    int FHot = -1;
};

class TFrame_FileBoxExt1 : public TFrame_FileBox
{
    Q_OBJECT
public:
    explicit TFrame_FileBoxExt1(QWidget* parent = nullptr);
    ~TFrame_FileBoxExt1() override;

    // The strip above the header, its buttons and the picture-size menu; owned by the panel.
    QWidget* pnFunc() const { return FpnFunc; }
    QToolButton* bnDetails() const { return FbnDetails; }
    QToolButton* bnList() const { return FbnList; }
    QToolButton* bnBiglist() const { return FbnBiglist; }
    QToolButton* bnImageList() const { return FbnImageList; }
    QToolButton* bnSize() const { return FbnSize; }
    QMenu* PopPicSize() const { return FPopPicSize; }
    QHeaderView* hcFiles() const { return FhcFiles; }

    // Reads the inherited settings, then presses the button of the view read.
    void LoadSettings(TIniFile* settings) override;
    // The left edge of section n + 1: the widths of sections 0 to n together.
    int HeaderOffset(const QHeaderView* header, int n) const;

    // Turning the direction of a sort the rows are known to be in only reverses them.
    void SortFiles(bool suspend) override;

    // Handlers.
    void lbFilesDrawItem(int index, const QRect& rect, bool selected, QPainter& canvas) override;
    void FrameResize();
    void hcFilesSectionClick(int section);
    // `hot`: the mouse is over the section.
    void hcFilesDrawSection(int section, const QRect& rect, QPainter& canvas, bool hot);
    void bnDetailsClick();
    void bnListClick();
    void bnBiglistClick();
    void bnImageListClick();
    void N128x128Pixel1Click(QAction* item);
    void bnSizeMouseUp();
    void PopPicSizePopup();

protected:
    // Whether the rows are known to stand in name order, and in which direction.
    bool RowsSortedByName(bool& ascending) const
    {
        ascending = FOrderDown;
        return FOrderKnown && FOrderType == QStringLiteral("Datei");
    }
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* AddViewButton(int left, int width, const QString& name, const QString& hint);
    void PressViewButton();
    // Section 0 takes the room the three fixed sections leave in the list.
    void FitFirstSection();
    void ShowViewType(const QString& viewType);

    QWidget* FpnFunc;
    QToolButton* FbnDetails;
    QToolButton* FbnList;
    QToolButton* FbnBiglist;
    QToolButton* FbnImageList;
    QToolButton* FbnSize;
    QButtonGroup* FViewButtons;
    QMenu* FPopPicSize;
    TFileHeader* FhcFiles;
    QStandardItemModel* FHeaderModel;
    bool FFittingSection = false;
    // The order the rows are in, as long as nothing but our own sorting changed them.
    bool FOrderKnown = false;
    QString FOrderType;
    bool FOrderDown = true;
    bool FSorting = false;
};
