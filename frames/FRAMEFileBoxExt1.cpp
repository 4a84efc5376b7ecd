/*
 * Extends the file panel with a row of view buttons, a drop-down menu of thumbnail sizes and a
 * clickable column header above the list. The header sections' captions are also the sort keys.
 * Clicking one sets SortType or flips DownSort, and SortFiles simply reverses the rows when only
 * the direction changed. Resize events on the panel and the list's viewport keep the first
 * section, "Datei", filling whatever width the other sections leave. In the Details view each row
 * is drawn at the header sections' offsets. FOrderKnown is shared between SortFiles and the list's
 * row-change callback: any change that SortFiles did not make clears it, so the reverse shortcut
 * is used only on rows this class sorted itself.
 */
#include "frames/FRAMEFileBoxExt1.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Collation.h"
#include "platform/ShellIcons.h"
#include "tools/nv_FrameTools.h"

namespace {

// These view names are compared with ViewType(), so they must match the strings the base panel
// keeps; its default is "Details".
const QString vtDetails = QStringLiteral("Details");
const QString vtList = QStringLiteral("List");
const QString vtBiglist = QStringLiteral("Biglist");
const QString vtImagelist = QStringLiteral("Imagelist");

// Section captions double as the sort keys of the list.
const char* const Captions[] = {"Datei", "Typ", "Datum", "Größe"};
// The starting widths of the four sections, in caption order. Section 0 is refitted to the list's
// width by FitFirstSection, so its 120 only lasts until the first fit.
const int SectionWidths[] = {120, 50, 165, 110};

// DropDown is not a view; it is the arrow on the size button, drawn by the same code.
enum class TViewPicture { Details, List, Biglist, Imagelist, DropDown };

// Small pictures of the four views and the drop-down mark of the size button.
// Drawn anew for each pixel ratio: enlarged from 16 pixels it would be blurred.
QPixmap ViewPictureAt(TViewPicture kind, qreal ratio)
{
    // The drop-down mark is a narrow picture of its own.
    const int width = kind == TViewPicture::DropDown ? 9 : 16;
    // setDevicePixelRatio on the next line keeps the painter working in the 16-pixel logical grid,
    // whatever the device size of the pixmap.
    QPixmap pixmap(DeviceIconSize(width, ratio), DeviceIconSize(16, ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A transparent background means only the drawn marks show on the tool button.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor ink(64, 64, 64);
    const QColor accent(40, 100, 180);
    switch (kind) {
    case TViewPicture::Details:
        // There are four rows, at y 2, 6, 10 and 14, each with a square marker and two dashes
        // standing for the name and a further column.
        for (int y = 2; y < 16; y += 4) {
            p.fillRect(1, y, 2, 2, accent);
            p.fillRect(4, y, 6, 1, ink);
            p.fillRect(11, y, 4, 1, ink);
        }
        break;
    case TViewPicture::List:
        // Like Details, but in two columns starting at x 1 and 9, with one short dash per entry.
        for (int y = 2; y < 16; y += 4)
            for (int x : {1, 9}) {
                p.fillRect(x, y, 2, 2, accent);
                p.fillRect(x + 3, y, 3, 1, ink);
            }
        break;
    case TViewPicture::Biglist:
        // There are two big rows, at y 1 and 9, each with a 6x6 block and two text lines; the
        // shorter second line stands for the big rows' second line.
        for (int y : {1, 9}) {
            p.fillRect(1, y, 6, 6, accent);
            p.fillRect(9, y + 1, 6, 1, ink);
            p.fillRect(9, y + 4, 4, 1, ink);
        }
        break;
    case TViewPicture::Imagelist:
        // A 2x2 grid of framed squares. A pen-drawn 5x5 rect covers 6x6 pixels, and each square is
        // partly filled with the accent colour.
        for (int y : {1, 9})
            for (int x : {1, 9}) {
                p.setPen(ink);
                p.setBrush(Qt::white);
                p.drawRect(x, y, 5, 5);
                p.fillRect(x + 1, y + 3, 4, 2, accent);
            }
        break;
    case TViewPicture::DropDown: {
        // A downward triangle from x 1 to 8 with its tip at 4.5,10; the half-pixel tip is why
        // antialiasing is turned on.
        QPainterPath mark;
        mark.moveTo(1, 6);
        mark.lineTo(8, 6);
        mark.lineTo(4.5, 10);
        mark.closeSubpath();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(mark, ink);
        break;
    }
    }
    return pixmap;
}

QIcon ViewPicture(TViewPicture kind)
{
    // The lambda captures kind by value, so it stays valid after this function returns.
    return IconAtEveryRatio([kind](qreal ratio) { return ViewPictureAt(kind, ratio); });
}

} // namespace

// ---- date column ------------------------------------------------------------------------

QString DetailsTimeFormat(const QLocale& locale)
{
    // The long format carries the seconds; its time-zone field ('t') means nothing for a
    // file's local time.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    // The format is copied character by character, dropping every unquoted 't'. For example,
    // "HH:mm:ss t" becomes "HH:mm:ss " and, after trimming, "HH:mm:ss".
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        // A quote toggles the quoted state and is itself kept, so literal text inside quotes
        // survives, including any 't' in it.
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    // Trimming removes the space left in front of a dropped zone. If nothing is left, the fallback
    // "HH:mm:ss" is used.
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("HH:mm:ss") : out;
}

// Builds the Details date cell: the weekday, the date or "Heute"/"Gestern" followed by the time,
// and the Recent flag that makes the row's date red.
TDetailsDate DetailsDate(const TFR_FileInfo& info, const QDate& today, const QLocale& userLocale)
{
    // Beside "Heute" and "Gestern" a C locale's English week-day would read as a mix.
    const QLocale locale = SpokenLocale(userLocale);
    // Modified holds the local wall-clock time, so whole days of it are local calendar days.
    qint64 days = info.Modified / 86400;
    // C++ integer division truncates toward zero, so negative times are floored by hand. Modified
    // = -1 gives days = 0, corrected to -1, and a time of -1 + 86400 = 86399 seconds, i.e.
    // 23:59:59 the day before 1970-01-01.
    if (info.Modified < 0 && info.Modified % 86400 != 0)
        --days;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    // After the floor correction this is always within 0..86399, so the int cast and the QTime
    // stay in range.
    const QTime time = QTime(0, 0).addSecs(int(info.Modified - days * 86400));

    TDetailsDate cell;
    // The standalone short day name comes from the spoken locale, the same one used for the time.
    cell.Weekday = locale.standaloneDayName(date.dayOfWeek(), QLocale::ShortFormat);
    const QString shownTime = locale.toString(time, DetailsTimeFormat(locale));
    // Calendar days, not "now minus 24 hours": a day with a daylight-saving change is 23 or
    // 25 hours long.
    const QString dateFormat = QStringLiteral("dd.MM.yyyy");
    // DateText only matches if it is in the same dd.MM.yyyy form; an empty DateText never counts
    // as today or yesterday.
    if (!info.DateText.isEmpty() && info.DateText == today.toString(dateFormat)) {
        cell.Text = QStringLiteral("Heute  ") + shownTime;
        cell.Recent = true;
    } else if (!info.DateText.isEmpty() && info.DateText == today.addDays(-1).toString(dateFormat)) {
        cell.Text = QStringLiteral("Gestern  ") + shownTime;
        cell.Recent = true;
    } else {
        // Older files show their stored date text, two spaces and the time; this branch does not
        // set Recent.
        cell.Text = info.DateText + QStringLiteral("  ") + shownTime;
    }
    return cell;
}

// ---- header -----------------------------------------------------------------------------

TFileHeader::TFileHeader(TFrame_FileBoxExt1* owner)
    : QHeaderView(Qt::Horizontal, owner), FOwner(owner)
{
    // Without mouse tracking, move events arrive only while a button is held, so the hover
    // highlight would not follow the cursor.
    viewport()->setMouseTracking(true);
}

void TFileHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // A section with an empty or inverted rect has nothing to paint.
    if (!rect.isValid())
        return;
    // save/restore keeps this section's clip, brush and pen from leaking into the next section the
    // header paints.
    painter->save();
    painter->setClipRect(rect);
    painter->setFont(font());
    // The hover shade is decided here: hcFilesDrawSection fills the section with whatever brush
    // the painter carries.
    painter->setBrush(palette().brush(logicalIndex == FHot ? QPalette::Light : QPalette::Button));
    painter->setPen(palette().color(QPalette::ButtonText));
    FOwner->hcFilesDrawSection(logicalIndex, rect, *painter, logicalIndex == FHot);
    painter->restore();
}

void TFileHeader::mouseMoveEvent(QMouseEvent* event)
{
    QHeaderView::mouseMoveEvent(event);
    // logicalIndexAt returns -1 away from any section. Repainting only when the hot section
    // changes avoids a repaint on every mouse move.
    const int hot = logicalIndexAt(event->position().toPoint());
    if (hot != FHot) {
        FHot = hot;
        viewport()->update();
    }
}

void TFileHeader::leaveEvent(QEvent* event)
{
    QHeaderView::leaveEvent(event);
    // When the mouse leaves the header, no section stays highlighted.
    if (FHot != -1) {
        FHot = -1;
        viewport()->update();
    }
}

// ---- construction -----------------------------------------------------------------------

TFrame_FileBoxExt1::TFrame_FileBoxExt1(QWidget* parent) : TFrame_FileBox(parent)
{
    // The base panel's layout gets the button bar and the header inserted above the list; spacing
    // 0 keeps the three flush.
    auto* layout = qobject_cast<QVBoxLayout*>(this->layout());
    layout->setSpacing(0);

    FpnFunc = new QWidget(this);
    FpnFunc->setObjectName(QStringLiteral("pnFunc"));
    FpnFunc->setFixedHeight(30);
    FViewButtons = new QButtonGroup(this);
    FViewButtons->setExclusive(true);
    // The buttons sit at x 3, 34, 65 and 96, each 30 wide with a one-pixel gap. Only the part of
    // the hint before '|' becomes the tooltip.
    FbnDetails = AddViewButton(3, 30, QStringLiteral("bnDetails"), QStringLiteral("Details zeigen|"));
    FbnList = AddViewButton(34, 30, QStringLiteral("bnList"), QStringLiteral("Listenansicht|"));
    FbnBiglist = AddViewButton(65, 30, QStringLiteral("bnBiglist"), QStringLiteral("Große Symbole|"));
    FbnImageList = AddViewButton(96, 30, QStringLiteral("bnImageList"), QStringLiteral("Bildliste|"));
    FbnDetails->setIcon(ViewPicture(TViewPicture::Details));
    FbnList->setIcon(ViewPicture(TViewPicture::List));
    FbnBiglist->setIcon(ViewPicture(TViewPicture::Biglist));
    FbnImageList->setIcon(ViewPicture(TViewPicture::Imagelist));
    // Details starts pressed to match the base panel's default view; LoadSettings brings the
    // buttons in line with a loaded view later.
    FbnDetails->setChecked(true);
    connect(FbnDetails, &QToolButton::clicked, this, [this] { bnDetailsClick(); });
    connect(FbnList, &QToolButton::clicked, this, [this] { bnListClick(); });
    connect(FbnBiglist, &QToolButton::clicked, this, [this] { bnBiglistClick(); });
    connect(FbnImageList, &QToolButton::clicked, this, [this] { bnImageListClick(); });

    FbnSize = new QToolButton(FpnFunc);
    FbnSize->setObjectName(QStringLiteral("bnSize"));
    FbnSize->setAutoRaise(true);
    // Reached by Tab, never by a click: the list keeps the focus a mouse user left in it.
    FbnSize->setFocusPolicy(Qt::TabFocus);
    FbnSize->setAccessibleName(QStringLiteral("Bildgröße"));
    FbnSize->setAccessibleDescription(QStringLiteral("Größe der Bilder in der Bildliste wählen"));
    // x 126 is exactly the right edge of the Imagelist button (96 + 30), so the arrow sits flush
    // against it.
    FbnSize->setGeometry(126, 2, 13, 26);
    FbnSize->setIconSize(QSize(9, 16));
    FbnSize->setIcon(ViewPicture(TViewPicture::DropDown));
    // The filter catches the mouse release, which is what opens the size menu (see eventFilter).
    FbnSize->installEventFilter(this);
    // The mouse opens the menu as the button is released; the keyboard and a screen reader
    // press the button instead.
    connect(FbnSize, &QToolButton::clicked, this, [this] {
        // clicked also follows a mouse release that the filter has already handled; the visibility
        // check keeps the menu from being opened a second time.
        if (!FPopPicSize->isVisible())
            bnSizeMouseUp();
    });

    FPopPicSize = new QMenu(this);
    FPopPicSize->setObjectName(QStringLiteral("PopPicSize"));
    const struct
    {
        const char* name;
        const char* caption;
        int tag;
    } sizes[] = {{"N48x48Pixel1", "48 x 48 Pixel", 48},
                 {"N64x64Pixel1", "64 x 64 Pixel", 64},
                 {"N96x96Pixel1", "96 x 96 Pixel", 96},
                 {"N128x128Pixel1", "128 x 128 Pixel", 128}};
    // Each item stores its pixel size in its data. All four call the same handler, which reads the
    // size from the item it gets.
    for (const auto& s : sizes) {
        QAction* item = FPopPicSize->addAction(QString::fromLatin1(s.caption));
        item->setObjectName(QString::fromLatin1(s.name));
        item->setCheckable(true);
        item->setData(s.tag);
        connect(item, &QAction::triggered, this, [this, item] { N128x128Pixel1Click(item); });
    }
    // The checkmarks are refreshed each time the menu is about to open, so they follow sizes set
    // by a host.
    connect(FPopPicSize, &QMenu::aboutToShow, this, [this] { PopPicSizePopup(); });

    // The model has no rows; its four columns exist only to hold the header captions, which are
    // compared with SortType.
    FHeaderModel = new QStandardItemModel(0, 4, this);
    FhcFiles = new TFileHeader(this);
    FhcFiles->setObjectName(QStringLiteral("hcFiles"));
    FhcFiles->setModel(FHeaderModel);
    for (int i = 0; i < 4; ++i)
        FHeaderModel->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(Captions[i]));
    FhcFiles->setFixedHeight(30);
    FhcFiles->setSectionsClickable(true);
    FhcFiles->setSectionsMovable(false);
    FhcFiles->setHighlightSections(false);
    FhcFiles->setStretchLastSection(false);
    // A minimum of 0 lets section 0 shrink to nothing on a narrow list, since FitFirstSection can
    // compute a width of 0.
    FhcFiles->setMinimumSectionSize(0);
    // Section 0 is fixed: the user cannot drag it, and its width always comes from the other
    // sections.
    FhcFiles->setSectionResizeMode(0, QHeaderView::Fixed);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            FhcFiles->setSectionResizeMode(i, QHeaderView::Interactive);
        FhcFiles->resizeSection(i, SectionWidths[i]);
    }
    connect(FhcFiles, &QHeaderView::sectionClicked, this,
            [this](int section) { hcFilesSectionClick(section); });
    // FitFirstSection resizes section 0 itself, which emits this signal again. FFittingSection and
    // the test section > 0 stop that from recursing, and the viewport is still repainted so the
    // rows follow the new offsets.
    connect(FhcFiles, &QHeaderView::sectionResized, this, [this](int section) {
        // A column the user dragged wider takes its room from "Datei"; the rows follow.
        if (!FFittingSection && section > 0)
            FitFirstSection();
        Files()->viewport()->update();
    });

    layout->insertWidget(0, FpnFunc);
    layout->insertWidget(1, FhcFiles);
    // Watching the viewport's resize events catches client-width changes that the panel's own
    // resize does not show.
    Files()->viewport()->installEventFilter(this);

    // The list reports every row change. Only changes made outside SortFiles make the known order
    // stale.
    Files()->Items()->OnRowsChanged(this, [this] {
        if (!FSorting)
            FOrderKnown = false;
    });

    // Automatic columns are the default for this panel.
    frUseAutoColumn = true;
}

TFrame_FileBoxExt1::~TFrame_FileBoxExt1()
{
    // The base destructor still empties the list; nothing of ours may be called back then.
    Files()->viewport()->removeEventFilter(this);
    // Every child's connections to this object are cut, so the lambdas that capture this never run
    // while the base destructor empties the list.
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

// Buttons in the exclusive group release each other, so exactly one view button stays pressed.
QToolButton* TFrame_FileBoxExt1::AddViewButton(int left, int width, const QString& name,
                                               const QString& hint)
{
    auto* button = new QToolButton(FpnFunc);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // Speed buttons never take the focus away from the list; Tab still reaches them.
    button->setFocusPolicy(Qt::TabFocus);
    button->setGeometry(left, 2, width, 26);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(hint.section(QLatin1Char('|'), 0, 0));
    // A glyph alone says nothing to a screen reader.
    button->setAccessibleName(button->toolTip());
    FViewButtons->addButton(button);
    return button;
}

// ---- layout -----------------------------------------------------------------------------

int TFrame_FileBoxExt1::HeaderOffset(const QHeaderView* header, int n) const
{
    // Sums sections 0..n inclusive, which gives the right edge of section n, i.e. the left edge of
    // section n+1. With widths 120 and 50, n = 0 gives 120 (where "Typ" starts) and n = 1 gives
    // 170 (where "Datum" starts).
    int offset = 0;
    for (int i = 0; i <= n && i < header->count(); ++i)
        offset += header->sectionSize(i);
    return offset;
}

void TFrame_FileBoxExt1::FitFirstSection()
{
    int others = 0;
    for (int i = 1; i < FhcFiles->count(); ++i)
        others += FhcFiles->sectionSize(i);
    // For example, a client width of 600 minus 50 + 165 + 110 = 325 leaves 275 for "Datei". The
    // width is never below 0.
    const int width = std::max(0, Files()->ClientWidth() - others);
    // The sections start where the list's rows start, inside its frame.
    const int frame = Files()->viewport()->geometry().left();
    // The flag tells the sectionResized handler that this resize comes from here, so it does not
    // call FitFirstSection again.
    FFittingSection = true;
    // The negative offset shifts every section right by the list's frame, so the columns line up
    // with the row text.
    FhcFiles->setOffset(-frame);
    // Resizing only when the width differs avoids a needless sectionResized signal and repaint.
    if (FhcFiles->sectionSize(0) != width)
        FhcFiles->resizeSection(0, width);
    FFittingSection = false;
}

void TFrame_FileBoxExt1::FrameResize()
{
    // The header is fitted before the columns are arranged, and the immediate repaint shows both
    // at once.
    FitFirstSection();
    ArrangeColumns();
    Files()->viewport()->repaint();
}

void TFrame_FileBoxExt1::resizeEvent(QResizeEvent* event)
{
    TFrame_FileBox::resizeEvent(event);
    FrameResize();
}

void TFrame_FileBoxExt1::showEvent(QShowEvent* event)
{
    TFrame_FileBox::showEvent(event);
    // The first fit once the panel is shown, when the list's geometry is final.
    FitFirstSection();
}

bool TFrame_FileBoxExt1::eventFilter(QObject* watched, QEvent* event)
{
    // The list's client width also changes when its scroll bar comes or goes.
    if (watched == Files()->viewport() && event->type() == QEvent::Resize)
        FitFirstSection();
    // Only a release inside the button opens the menu; dragging off the button before releasing
    // does nothing. The event is still passed on to the base filter.
    if (watched == FbnSize && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (FbnSize->rect().contains(mouse->position().toPoint()))
            bnSizeMouseUp();
    }
    return TFrame_FileBox::eventFilter(watched, event);
}

// ---- sorting ----------------------------------------------------------------------------

void TFrame_FileBoxExt1::SortFiles(bool suspend)
{
    // Marks the panel's own row changes, so the OnRowsChanged callback leaves FOrderKnown alone.
    FSorting = true;
    // The shortcut applies only when the rows are known to be in SortType order and only the
    // direction flipped. For example, clicking "Datum" again while sorted by it descending
    // reverses the rows instead of sorting them.
    if (FOrderKnown && FOrderType == SortType && FOrderDown != DownSort) {
        // The rows stand in sorted order, ascending or descending: the other direction is
        // the same order read backwards, rows of equal keys included.
        if (suspend)
            Files()->BeginUpdate();
        std::vector<TListRow> rows = Files()->Items()->TakeAll();
        std::reverse(rows.begin(), rows.end());
        Files()->Items()->Assign(std::move(rows));
        if (suspend)
            Files()->EndUpdate();
    } else {
        TFrame_FileBox::SortFiles(suspend);
    }
    // After either path, the rows stand sorted by the current key and direction.
    FOrderKnown = true;
    FOrderType = SortType;
    FOrderDown = DownSort;
    FSorting = false;
}

// ---- header handlers --------------------------------------------------------------------

void TFrame_FileBoxExt1::hcFilesSectionClick(int section)
{
    // A click outside any section is ignored.
    if (section < 0 || section >= FhcFiles->count())
        return;
    const QString caption = FHeaderModel->headerData(section, Qt::Horizontal).toString();
    SaveSelection();
    // A new column keeps the current direction; clicking the same column again flips it.
    if (caption != SortType)
        SortType = caption;
    else
        DownSort = !DownSort;
    SortFiles(true);
    RestoreSelection();
    // After re-sorting, the caret goes to row 0 and the view scrolls to the top, whatever
    // selection was restored.
    Files()->SetItemIndex(0);
    Files()->scrollToTop();
    // Repainting the header and taking the focus only make sense while the panel is shown.
    if (!isHidden()) {
        FhcFiles->viewport()->update();
        Files()->setFocus();
    }
}

void TFrame_FileBoxExt1::hcFilesDrawSection(int section, const QRect& rect, QPainter& canvas,
                                            bool hot)
{
    Q_UNUSED(hot);  // the canvas arrives with the hot brush already
    // The brush was set by paintSection, Light for the hot section and Button otherwise.
    canvas.fillRect(rect, canvas.brush());
    const QString caption = FHeaderModel->headerData(section, Qt::Horizontal).toString();
    const QFontMetrics metrics(canvas.font());
    // The baseline sits 4 pixels below the section's top, plus the font's ascent.
    const int baseline = rect.top() + 4 + metrics.ascent();
    canvas.drawText(rect.left() + 4, baseline, caption);
    const QColor text = palette().color(QPalette::WindowText);
    canvas.setPen(palette().color(QPalette::Dark));
    // A Dark line along the left edge separates this section from the previous one.
    canvas.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    canvas.setPen(text);
    // The sorted column gets a mark 13 pixels from its right edge: "v" when sorted down, "^" when
    // sorted up.
    if (caption == SortType)
        canvas.drawText(rect.left() + rect.width() - 13, baseline,
                        DownSort ? QStringLiteral("v") : QStringLiteral("^"));
}

// ---- view buttons and picture sizes -----------------------------------------------------

void TFrame_FileBoxExt1::ShowViewType(const QString& viewType)
{
    // The button of the view already shown stays down and does nothing: switching to the
    // same view would only re-read a picture folder.
    if (ViewType() != viewType)
        SetViewType(viewType);
}

void TFrame_FileBoxExt1::bnDetailsClick()
{
    ShowViewType(vtDetails);
}

void TFrame_FileBoxExt1::bnListClick()
{
    ShowViewType(vtList);
}

void TFrame_FileBoxExt1::bnBiglistClick()
{
    ShowViewType(vtBiglist);
}

void TFrame_FileBoxExt1::bnImageListClick()
{
    ShowViewType(vtImagelist);
}

void TFrame_FileBoxExt1::N128x128Pixel1Click(QAction* item)
{
    if (!item)
        return;
    // The view, not only the button, decides: a host may have set another view directly.
    if (!FbnImageList->isChecked() || ViewType() != vtImagelist) {
        // The view is switched first, then the size is set, so the new size lays out Imagelist
        // rows.
        FbnImageList->setChecked(true);
        SetViewType(vtImagelist);
    }
    // The data holds one of the tags 48, 64, 96 or 128.
    SetImageSize(item->data().toInt());
}

void TFrame_FileBoxExt1::bnSizeMouseUp()
{
    PopupUnderButton(FbnSize, FPopPicSize);
}

void TFrame_FileBoxExt1::PopPicSizePopup()
{
    // Only the item whose tag equals ImageSize is checked; a size not in the menu leaves none
    // checked.
    for (QAction* item : FPopPicSize->actions())
        item->setChecked(item->data().toInt() == ImageSize());
}

// ---- settings ---------------------------------------------------------------------------

void TFrame_FileBoxExt1::LoadSettings(TIniFile* settings)
{
    // The base panel loads the view first, and the buttons are then brought in line with it.
    TFrame_FileBox::LoadSettings(settings);
    // A missing view falls back to Details, with its button pressed.
    if (ViewType().isEmpty()) {
        SetViewType(vtDetails);
        FbnDetails->setChecked(true);
        return;
    }
    // A view name that matches none of the four leaves the buttons as they were.
    PressViewButton();
}

void TFrame_FileBoxExt1::PressViewButton()
{
    const QString view = ViewType();
    if (view == vtDetails)
        FbnDetails->setChecked(true);
    else if (view == vtList)
        FbnList->setChecked(true);
    else if (view == vtBiglist)
        FbnBiglist->setChecked(true);
    else if (view == vtImagelist)
        FbnImageList->setChecked(true);
}

// ---- drawing ----------------------------------------------------------------------------

void TFrame_FileBoxExt1::lbFilesDrawItem(int index, const QRect& rect, bool selected,
                                         QPainter& canvas)
{
    // Only the Details rows differ from the plain list's: every other view is drawn by the
    // one code that fits names and second lines to their column.
    if (ViewType() != vtDetails) {
        TFrame_FileBox::lbFilesDrawItem(index, rect, selected, canvas);
        return;
    }
    // A row with no record draws nothing.
    const TFR_FileInfo* info = FileInfoAt(index);
    if (!info)
        return;
    // The pen is remembered so the text colour can be restored after a red date.
    const QColor fontColour = canvas.pen().color();
    canvas.fillRect(rect, canvas.brush());
    const QString fileName = FullFileName(*info);
    const int left = rect.left();
    const int top = rect.top();
    const int p = Metrics().TopInset;
    const int x = Metrics().NameInset;
    DrawShellIcon(&canvas, fileName, rect, false, 2, 2);
    const QFontMetrics metrics(canvas.font());
    const int baseline = top + p + metrics.ascent();

    // The room for the name is section 0 minus the name inset and a 10-pixel margin. With a
    // 275-pixel section and an inset of 22, that gives 243 pixels.
    const int nameWidth = FhcFiles->sectionSize(0) - x - 10;
    // A "Datei" column squeezed to nothing shows no name rather than dots over "Typ".
    if (nameWidth > 0)
        canvas.drawText(left + x, baseline, FitTextToWidth(nameWidth, metrics, info->Name));
    // The extension starts at the left edge of the "Typ" section.
    canvas.drawText(left + HeaderOffset(FhcFiles, 0), baseline, info->Ext);

    // Today is read at each paint, so "Heute" and "Gestern" follow midnight while the panel is
    // open.
    const TDetailsDate date = DetailsDate(*info, QDate::currentDate(), QLocale());
    if (date.Recent)
        canvas.setPen(QColor(Qt::red));
    // The weekday goes at the "Datum" section's left edge, and the date text 30 pixels to its
    // right.
    const int dateLeft = left + HeaderOffset(FhcFiles, 1);
    canvas.drawText(dateLeft + 30, baseline, date.Text);
    canvas.drawText(dateLeft, baseline, date.Weekday);
    canvas.setPen(fontColour);

    const int sizeLeft = left + HeaderOffset(FhcFiles, 2);
    // The size is right-aligned to 5 pixels before the client's right edge, in the span starting
    // at the "Größe" section; with no room left, it is skipped.
    const int sizeRight = Files()->ClientWidth() - 5;
    if (sizeRight > sizeLeft)
        canvas.drawText(QRect(sizeLeft, top + p, sizeRight - sizeLeft, rect.height() - p),
                        Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                        FormatFileSize(info->Size));
    // The remembered pen is restored for the row drawn next.
    canvas.setPen(fontColour);
}
