#include "frames/FRAMEFileBox.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QItemSelection>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <limits>
#include <utility>

#include "frames/nv_FrameImageDB.h"
#include "platform/Collation.h"
#include "platform/Errors.h"
#include "platform/FileFinder.h"
#include "platform/FileTransfer.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "tools/nv_FrameTools.h"

namespace {

const QString vtDetails = QStringLiteral("Details");
const QString vtList = QStringLiteral("List");
const QString vtBiglist = QStringLiteral("Biglist");
const QString vtImagelist = QStringLiteral("Imagelist");

// The sample second line that sets the narrowest Biglist column.
const QString BigLineSample = QStringLiteral("22.12.2004 23:45, 450 kb");

bool IsValidImageSize(int value)
{
    return value == 48 || value == 64 || value == 96 || value == 128;
}

void LetEventsRun()
{
    QCoreApplication::processEvents();
}

// The width of the widest row name in `font`, as QFontMetrics::horizontalAdvance gives it.
// Shaping every name of a 100,000-file folder takes about a second, longer than listing it.
// A name of printable Latin-1 characters is never wider than the sum of its characters'
// own advances plus a little (rounding, the rare widening kerning pair): those sums pick the
// few names that can be the widest, and only those are shaped. Names with other characters
// are always shaped, as their width cannot be bounded from their characters. `shaped` holds
// the widths of names shaped before in this font and gets those shaped now.
int WidestName(const TListBox* files, const QFont& font, QHash<QString, int>& shaped)
{
    const QFontMetrics metrics(font);
    QHash<QString, int> known = std::move(shaped);
    shaped.clear();
    const auto width = [&](const QString& name) {
        auto it = known.constFind(name);
        const int w = it != known.cend() ? *it : metrics.horizontalAdvance(name);
        shaped.insert(name, w);
        return w;
    };
    const QFontMetricsF metricsF(font);
    qreal advance[256];
    for (int c = 0; c < 256; ++c)
        advance[c] = metricsF.horizontalAdvance(QChar(c));
    const auto printable = [](char16_t c) {
        return c < 256 && c >= 0x20 && !(c >= 0x7F && c <= 0xA0) && c != 0xAD;
    };
    const auto slack = [](qreal estimate) { return 2.0 + estimate / 32.0; };
    const int count = files->Count();
    std::vector<qreal> estimates(size_t(count), -1.0);
    int widest = 0;
    int best = -1;  // the row with the largest estimate
    for (int i = 0; i < count; ++i) {
        const QString& name = std::as_const(*files->Objects(i)).Name;
        qreal e = 0;
        for (const QChar ch : name) {
            if (!printable(ch.unicode())) {
                e = -1;
                break;
            }
            e += advance[ch.unicode()];
        }
        if (e < 0)
            widest = std::max(widest, width(name));
        else if (best < 0 || e > estimates[size_t(best)])
            best = i;
        estimates[size_t(i)] = e;
    }
    if (best >= 0)
        widest = std::max(widest, width(files->Objects(best)->Name));
    for (int i = 0; i < count; ++i) {
        const qreal e = estimates[size_t(i)];
        if (e >= 0 && i != best && e + slack(e) >= widest)
            widest = std::max(widest, width(files->Objects(i)->Name));
    }
    return widest;
}

} // namespace

// ---- metrics and layout -----------------------------------------------------------------

TFileBoxMetrics TFileBoxMetrics::ForOSName(const QString& osName)
{
    if (IsModernOSName(osName))
        return {24, 48, 24, 4, 25, 45};
    return {20, 40, 20, 2, 22, 42};
}

TColumnLayout ComputeColumnLayout(const QString& viewType, bool useAutoColumn, int rowCount,
                                  int maxNameWidth, int bigLineWidth, int listWidth,
                                  int listHeight, int clientWidth, int rowHeight,
                                  int maxColumnWidth)
{
    TColumnLayout layout;
    const bool list = viewType == vtList;
    const bool big = viewType == vtBiglist;
    if (viewType == vtImagelist) {
        if (!useAutoColumn || listWidth <= 0 || rowHeight <= 0)
            return layout;
        layout.Change = true;
        layout.Columns = listWidth / rowHeight;
        layout.ColumnWidth = rowHeight;
        return layout;
    }
    if (!(list || big) || !useAutoColumn) {
        layout.Change = true;
        layout.Columns = 0;
        return layout;
    }
    int widest = list ? 0 : bigLineWidth + 45;
    const int pad = list ? 30 : 48;
    int single = maxColumnWidth;
    if (rowCount <= 0 || listWidth <= 0 || rowHeight <= 0)
        return layout;
    const int w = maxNameWidth + pad;
    if (w > widest) {
        widest = w;
        single = w;
    }
    widest = std::min({widest, listWidth, maxColumnWidth});
    layout.Change = true;
    if (widest > 0 && rowCount > listHeight / rowHeight) {
        layout.Columns = listWidth / widest;
        layout.ColumnWidth = widest;
    } else {
        layout.Columns = 1;
        layout.ColumnWidth = std::min(single, clientWidth);
    }
    return layout;
}

// ---- construction -----------------------------------------------------------------------

TFrame_FileBox::TFrame_FileBox(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FFiles = new TListBox(this);
    FFiles->setObjectName(QStringLiteral("Files"));
    FFiles->setAccessibleName(QStringLiteral("Dateien"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    FFiles->setFont(font);
    layout->addWidget(FFiles);

    FPopFileMenu = new QMenu(this);
    FPopFileMenu->setObjectName(QStringLiteral("PopFileMenu"));
    const auto addItem = [this](const char* name, const QString& caption, void (TFrame_FileBox::*click)()) {
        QAction* action = FPopFileMenu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, click);
        return action;
    };
    // The keys are shown beside the items; the list itself acts on them (lbFilesKeyDown),
    // so that they work where the list has the focus and nowhere else.
    const auto showKey = [](QAction* action, const QKeySequence& key) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
    };
    FOpenFile = addItem("mnu_OpenFile", QStringLiteral("Öffnen"), &TFrame_FileBox::mnu_OpenFileClick);
    FOpenFileWith = addItem("mnu_OpenFileWith", QStringLiteral("Öffnen mit..."),
                            &TFrame_FileBox::mnu_OpenFileWithClick);
    FPopFileMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    FCopyFile = addItem("mnu_CopyFile", QStringLiteral("Kopieren"), &TFrame_FileBox::mnu_CopyFileClick);
    FInsertFile = addItem("mnu_InsertFile", QStringLiteral("Einfügen"),
                          &TFrame_FileBox::mnu_InsertFileClick);
    FRenameFile = addItem("mnu_RenameFile", QStringLiteral("Umbenennen"),
                          &TFrame_FileBox::mnu_RenameFileClick);
    FPopFileMenu->addSeparator()->setObjectName(QStringLiteral("N3"));
    FDeleteFile = addItem("mnu_DeleteFile", QStringLiteral("Löschen"), &TFrame_FileBox::mnu_DeleteFileClick);
    showKey(FCopyFile, QKeySequence(Qt::CTRL | Qt::Key_C));
    showKey(FInsertFile, QKeySequence(Qt::CTRL | Qt::Key_V));
    showKey(FRenameFile, QKeySequence(Qt::Key_F2));
    showKey(FDeleteFile, QKeySequence(Qt::Key_Delete));
    FPopFileMenu->addSeparator()->setObjectName(QStringLiteral("N2"));
    FShowProperties = addItem("mnu_ShowProperties", QStringLiteral("Eigenschaften"),
                              &TFrame_FileBox::mnu_ShowPropertiesClick);
    FPopFileMenu->addSeparator()->setObjectName(QStringLiteral("N5"));
    FShowHidden = FPopFileMenu->addAction(QStringLiteral("Versteckte Dateien anzeigen"));
    FShowHidden->setObjectName(QStringLiteral("mnu_ShowHiddenfiles"));
    FShowHidden->setCheckable(true);
    FShowSys = FPopFileMenu->addAction(QStringLiteral("Systemdateien anzeigen"));
    FShowSys->setObjectName(QStringLiteral("mnu_ShowSysfiles"));
    FShowSys->setCheckable(true);

    FOSName = GetOSName();
    FMetrics = TFileBoxMetrics::ForOSName(FOSName);
    FFiles->SetItemHeight(FMetrics.ListRowHeight);
    SetMask(QStringLiteral("*.*"));

    FFiles->OnDrawItem = [this](int index, const QRect& rect, bool selected, QPainter& canvas) {
        lbFilesDrawItem(index, rect, selected, canvas);
    };
    FFiles->OnClick = [this] { lbFilesClick(); };
    // The menu opens on the right-button press, as context menus do on Linux desktops; the
    // press leaves the selection as it is.
    FFiles->OnContextMenu = [this](const QPoint& pos) { FPopFileMenu->popup(pos); };
    FFiles->OnKeyUp = [this](QKeyEvent* event) { lbFilesKeyUp(event); };
    FFiles->OnKeyDown = [this](QKeyEvent* event) { return lbFilesKeyDown(event); };
    connect(FPopFileMenu, &QMenu::aboutToShow, this, [this] { UpdateFileMenu(); });
    FFiles->OnStartDrag = [this] { StartFileDrag(); };
    FFiles->OnDragOver = [this](const QMimeData* data, Qt::KeyboardModifiers modifiers,
                                Qt::DropActions possible) {
        // A host that switched the file operations off takes no files in either.
        if (!frFileOperations)
            return Qt::IgnoreAction;
        return FileDropAction(FDragFiles.Over(data), FDirectory, modifiers, possible);
    };
    FFiles->OnDrop = [this](const QMimeData* data, Qt::DropAction action) {
        // The copy runs its own dialogs; the program the files came from is not kept
        // waiting for them.
        const QStringList files = FDragFiles.Over(data);
        FDragFiles.Forget();
        QTimer::singleShot(0, this, [this, files, action] { DropFiles(files, action); });
    };
    FFiles->OnDragLeave = [this] { FDragFiles.Forget(); };
    QueryModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
}

TFrame_FileBox::~TFrame_FileBox()
{
    FFiles->OnDrawItem = nullptr;
    FFiles->Items()->Release();
    FScanList.clear();
    // Reports still held back for a run reach the user all the same.
    for (const QString& report : std::exchange(FReports, {}))
        ShowErrorMessageLater(report);
    // Busy alone may only mean a run is scheduled; a run of another caller beneath us is
    // still taken for one.
    if (FPicDB && (FThumbnailsRunning || (FPicDB->Busy && !FThumbnailsScheduled))) {
        // Destroyed from a handler that ran inside a thumbnail run: the run is still on the
        // call stack beneath us and goes on using the cache until it sees the request. It
        // ends its run, saves the index, closes the data file and frees the cache.
        FPicDB->CancelRequest = true;
        FPicDB->Orphaned = true;
        (void)FPicDB.release();
    }
    if (FPicDB) {
        try {
            if (FPicDB->Dirty)
                FPicDB->SaveIndex();
        } catch (...) {
            // Nothing may leave a destructor; the cache only loses this run's new entries.
        }
        FPicDB.reset();
    }
}

// ---- properties -------------------------------------------------------------------------

void TFrame_FileBox::SetDirectory(const QString& value)
{
    // Rows, and the picture cache's keys made from them, hold full paths whatever a user
    // typed: a relative folder would give keys that name no file from anywhere else.
    const QString folder = AbsoluteFolderPath(value);
    if (folder.isEmpty() || !IsExistingFolder(folder))
        return;
    if (FViewType == vtImagelist && !FPicDB)
        MakePicDB();
    if (folder == FDirectory)
        return;
    // The same folder written another way ("/a/b/" for "/a/b", as the tree hands it back) is
    // read again, but the user keeps what was chosen there.
    const bool sameFolder = !FDirectory.isEmpty()
                            && IncludeBackslash(folder) == IncludeBackslash(FDirectory);
    if (!sameFolder && !FDirectory.isEmpty())
        DropChoice();
    FDirectory = folder;
    if (sameFolder)
        ReadDirectoryKeepingView(false);
    else
        ReadDirectory();
}

void TFrame_FileBox::DropChoice()
{
    SelectedFileName.clear();
}

void TFrame_FileBox::ReportClick()
{
    if (FFiles->OnClick)
        FFiles->OnClick();
}

void TFrame_FileBox::SelectRowAlone(int row)
{
    FFiles->clearSelection();
    FFiles->SetItemIndex(row);
    FFiles->SetSelected(row, true);
    FFiles->scrollTo(FFiles->Items()->index(row));
}

void TFrame_FileBox::ChooseRow(int row)
{
    SelectRowAlone(row);
    ReportClick();
}

bool TFrame_FileBox::ChosenRowSelected() const
{
    const QString name = SelectedFileName.mid(SelectedFileName.lastIndexOf(u'/') + 1);
    for (const QItemSelectionRange& range : FFiles->selectionModel()->selection())
        for (int i = range.top(); i <= range.bottom() && i < FFiles->Count(); ++i) {
            const TFR_FileInfo* info = FFiles->Objects(i);
            if (info->Name == name && FullFileName(*info) == SelectedFileName)
                return true;
        }
    return false;
}

void TFrame_FileBox::SetMask(const QString& value)
{
    FMask = value;
    if (!FDirectory.isEmpty())
        ReadDirectory();
}

void TFrame_FileBox::SetViewType(const QString& value)
{
    // Pending events run inside the layout and the re-read; a handler may destroy the panel.
    QPointer<TFrame_FileBox> self(this);
    FViewType = value;
    // "Visible" is the panel's own flag: already true while the host is being built.
    const bool visible = !isHidden();
    if (visible)
        SaveSelection();
    if (value == vtBiglist) {
        FFiles->SetGridFlow(false);
        FFiles->SetItemHeight(FMetrics.BigRowHeight);
        ArrangeColumns();
    } else if (value == vtImagelist) {
        FFiles->SetGridFlow(true);
        SetImageSize(FImageSize);
        // The re-read (the rows get their thumbnails) keeps what the user had selected.
        if (self && visible)
            ReadDirectoryKeepingView(true);
    } else {
        FFiles->SetGridFlow(false);
        FFiles->SetItemHeight(FMetrics.ListRowHeight);
        ArrangeColumns();
    }
    if (!self)
        return;
    if (visible) {
        RestoreSelection();
        FFiles->viewport()->update();
    }
}

void TFrame_FileBox::SetImageSize(int value)
{
    if (FViewType != vtImagelist)
        return;
    if (!FPicDB)
        MakePicDB();
    if (!IsValidImageSize(value))
        return;
    FImageSize = value;
    // The shown rows keep thumbnails made for the old size; they are scaled when drawn.
    const int rowHeight = value + FMetrics.ImageRowExtra;
    FFiles->SetItemHeight(rowHeight);
    if (frUseAutoColumn && FFiles->width() > 0) {
        FFiles->SetColumns(FFiles->width() / rowHeight);
        FFiles->SetColumnWidth(rowHeight);
        ColumnWidth = rowHeight;
        LetEventsRun();
    }
}

// ---- rows -------------------------------------------------------------------------------

QString TFrame_FileBox::GetFullFileName(int i) const
{
    const TFR_FileInfo* info = FileInfoAt(i);
    if (!info)
        return {};
    return FullFileName(*info);
}

TFR_FileInfo* TFrame_FileBox::FileInfoAt(int i) const
{
    return FFiles->Objects(i);
}

void TFrame_FileBox::ReadDirectory()
{
    QPointer<TFrame_FileBox> self(this);
    FollowFolder();
    FFiles->BeginUpdate();
    if (FViewType == vtImagelist && FPicDB)
        StopThumbnails();
    const quint64 rowsBefore = FFiles->Items()->Generation();
    TRecycledRows recycled;
    FScanList.clear();
    TakeRowsForReread(recycled);
    FreeFileItems(FFiles);
    if (!FDirectory.isEmpty()) {
        ScanFolder(FScanList, recycled.Records.empty() ? nullptr : &recycled);
        const bool sameNames = recycled.AllTaken && recycled.Taken > 0
                               && recycled.Taken == recycled.Records.size();
        // The rows of the last read that were not listed again go now.
        recycled.Records.clear();
        const size_t count = FScanList.size();
        FFiles->Items()->Assign(std::move(FScanList));
        FScanList.clear();
        FListedAt.resize(count);
        for (size_t i = 0; i < count; ++i)
            FListedAt[i] = uint32_t(i);
        FListedAtRows = FFiles->Items()->Generation();
        FListedFolder = FDirectory;
        FListedMask = ListingKey();
        if (recycled.AllTaken && !recycled.NameRanks.empty() && count > 0) {
            // No name is new: the names keep the order they had among each other.
            // Each old place holds one row at most; the places left empty by files that
            // went are closed up.
            std::vector<uint32_t> rowAt(recycled.NameRanks.size(), TRecycledRows::NoRank);
            for (size_t i = 0; i < count; ++i)
                rowAt[recycled.TakenRanks[i]] = uint32_t(i);
            FNameRanks.assign(count, 0);
            size_t rank = 0;
            for (const uint32_t row : rowAt)
                if (row != TRecycledRows::NoRank)
                    FNameRanks[row] = rank++;
            FNameRanksRows = FFiles->Items()->Generation();
            FNameRanksLocale = recycled.Locale;
        }
        // The same names as before: their widest is the one measured then.
        if (sameNames && FWidestNameRows == rowsBefore)
            FWidestNameRows = FFiles->Items()->Generation();
        // The names are measured while the rows lie in the order they were made in, which
        // is the order of their memory: once sorted, a pass over them jumps about the heap
        // and takes half as long again. Sorting does not change the widest name.
        const bool measured = frUseAutoColumn && FFiles->Count() > 0
            && (FViewType == vtList || FViewType == vtBiglist);
        if (measured)
            MeasureWidestName();
        SortFiles(false);
        if (measured)
            FWidestNameRows = FFiles->Items()->Generation();
    }
    FFiles->clearSelection();
    if (FFiles->Count() > 0)
        FFiles->SetItemIndex(0);
    FollowRowsRead();
    FFiles->EndUpdate();
    ArrangeColumns();
    if (!self)
        return;
    FollowLaidOut();
    if (FViewType == vtImagelist && FPicDB)
        ScheduleThumbnails();
    // A file stays chosen only while its row is listed and selected: the name box and the
    // host's preview must not go on naming a file that was deleted, renamed or deselected.
    if (!SelectedFileName.isEmpty() && !ChosenRowSelected())
        DropChoice();
    if (OnFileSelect)
        OnFileSelect();
}

QString TFrame_FileBox::ListingKey() const
{
    return FMask + QLatin1Char(FShowHidden->isChecked() ? 'h' : '-')
           + QLatin1Char(FShowSys->isChecked() ? 's' : '-');
}

void TFrame_FileBox::TakeRowsForReread(TRecycledRows& recycled)
{
    TListBoxModel* items = FFiles->Items();
    const size_t count = size_t(items->Count());
    // Only a read of what was read last time: another folder's rows would only be held while
    // the new ones are made, and then freed all the same.
    if (count == 0 || FListedAtRows != items->Generation() || FListedAt.size() != count
        || FDirectory != FListedFolder || ListingKey() != FListedMask)
        return;
    const QLocale collation = NameCollationLocale();
    const bool ranksKnown = FNameRanksRows == items->Generation()
        && FNameRanks.size() == count && FNameRanksLocale == collation;
    std::vector<TListRow> rows = items->TakeAll();
    recycled.Records.resize(count);
    // The rows' own array serves the new rows: a huge one is not given up and made again.
    struct TEmptied
    {
        std::vector<TListRow>& Rows;
        std::vector<TListRow>& Into;
        ~TEmptied()
        {
            Rows.clear();
            Into = std::move(Rows);
        }
    } emptied{rows, FScanList};
    if (ranksKnown) {
        recycled.NameRanks.resize(count);
        recycled.TakenRanks.reserve(count);
        recycled.Locale = collation;
    }
    for (size_t j = 0; j < count; ++j) {
        const size_t at = FListedAt[j];
        if (at >= count || recycled.Records[at]) {
            // Not a place in the listing after all: nothing is taken over.
            recycled = TRecycledRows();
            return;
        }
        recycled.Records[at] = std::move(rows[j].Object);
        if (ranksKnown)
            recycled.NameRanks[at] = uint32_t(FNameRanks[j]);
    }
}

std::unique_ptr<TFR_FileInfo> TFrame_FileBox::TRecycledRows::Take(const QString& name)
{
    // A few records are looked at ahead: files that vanished leave gaps. One that matches
    // none is a new file; the records passed over on the way to a match have vanished.
    constexpr size_t LookAhead = 4;
    constexpr size_t MissesKept = 8;
    const size_t end = std::min(Records.size(), Next + LookAhead);
    for (size_t k = Next; k < end; ++k) {
        if (!Records[k] || Records[k]->Name != name)
            continue;
        for (size_t j = Next; j < k; ++j)
            Records[j].reset();
        Next = k + 1;
        Misses = 0;
        ++Taken;
        if (!NameRanks.empty())
            TakenRanks.push_back(NameRanks[k]);
        return std::move(Records[k]);
    }
    AllTaken = false;
    if (!NameRanks.empty())
        TakenRanks.push_back(NoRank);
    // A run of new names longer than an insertion at one place: the records are let go as
    // the listing moves on, so that a folder changed throughout is not held twice.
    if (++Misses > MissesKept && Next < Records.size())
        Records[Next++].reset();
    return nullptr;
}

void TFrame_FileBox::ScanFolder(std::vector<TListRow>& target, TRecycledRows* recycled)
{
    const QString folder = IncludeBackslash(FDirectory);
    const int patterns = CountTokens(QLatin1Char(';'), FMask);
    for (int n = 1; n <= patterns; ++n) {
        const QString pattern = GetToken(QLatin1Char(';'), FMask, n);
        // A pattern picks names in this folder. One with a folder part ("../*", typed into a
        // filter box) would list another folder's files as if they lay here.
        if (!pattern.contains(QLatin1Char('/')))
            ScanFiles(folder + pattern, target, recycled);
    }
}

void TFrame_FileBox::ScanFiles(const QString& patternPath, std::vector<TListRow>& target,
                               TRecycledRows* recycled)
{
    const QString folder = FolderPart(patternPath);
    // An empty field of the mask adds nothing, not the whole folder.
    if (folder.size() == patternPath.size())
        return;
    const bool showHidden = FShowHidden->isChecked();
    const bool showSystem = FShowSys->isChecked();
    FindFiles(patternPath, [&](const TFoundFile& found) {
        if (found.IsDir)
            return;
        if (found.Hidden && !showHidden)
            return;
        if (found.System && !showSystem)
            return;
        std::unique_ptr<TFR_FileInfo> info = recycled ? recycled->Take(found.Name) : nullptr;
        if (info) {
            RefillFileInfo(*info, found, folder);
        } else {
            info = std::make_unique<TFR_FileInfo>();
            FillFileInfo(*info, found, folder);
        }
        QString text = info->Name;
        target.push_back(TListRow{std::move(text), std::move(info)});
    });
}

namespace {

// Puts rows[order[j]] at j, in place: a second array of a huge folder's rows would be the
// largest thing a sort holds.
void PermuteRows(std::vector<TListRow>& rows, const std::vector<size_t>& order)
{
    std::vector<bool> placed(rows.size(), false);
    for (size_t start = 0; start < rows.size(); ++start) {
        if (placed[start])
            continue;
        // The cycle through `start`: each place takes the row from the place it names.
        TListRow first = std::move(rows[start]);
        size_t j = start;
        while (order[j] != start) {
            rows[j] = std::move(rows[order[j]]);
            placed[j] = true;
            j = order[j];
        }
        rows[j] = std::move(first);
        placed[j] = true;
    }
}

} // namespace

void TFrame_FileBox::SortFiles(bool suspend)
{
    if (suspend)
        FFiles->BeginUpdate();
    const QLocale collation = NameCollationLocale();
    const bool ranksKnown = FNameRanksRows == FFiles->Items()->Generation()
        && FNameRanks.size() == size_t(FFiles->Count()) && FNameRanksLocale == collation;
    const bool listedKnown = FListedAtRows == FFiles->Items()->Generation()
        && FListedAt.size() == size_t(FFiles->Count());
    FListedAtRows = 0;
    std::vector<TListRow> rows = FFiles->Items()->TakeAll();

    // One key per row, built once. Dates and sizes compare as numbers, which orders them as
    // their fixed-width texts would. Rows of one type, date or size follow by name, so a
    // listing reads the same whatever order the folder was read in.
    enum class TKeyKind { Text, Number, None };
    TKeyKind kind = TKeyKind::None;
    if (SortType == QStringLiteral("Datei") || SortType == QStringLiteral("Typ"))
        kind = TKeyKind::Text;
    else if (SortType == QStringLiteral("Datum") || SortType == QStringLiteral("Größe"))
        kind = TKeyKind::Number;

    std::vector<size_t> nameRanks;
    if (ranksKnown)
        nameRanks = std::move(FNameRanks);
    FNameRanks.clear();
    FNameRanksRows = 0;
    if (kind != TKeyKind::None) {
        std::vector<size_t> order(rows.size());
        if (kind == TKeyKind::Text) {
            if (nameRanks.empty()) {
                std::vector<QStringView> names;
                names.reserve(rows.size());
                for (const TListRow& row : rows)
                    names.push_back(row.Object->Name);
                const std::vector<size_t> byName = NameOrder(names);
                nameRanks.resize(names.size());
                for (size_t k = 0; k < byName.size(); ++k)
                    nameRanks[byName[k]] = k;
            }
            for (size_t i = 0; i < rows.size(); ++i)
                order[nameRanks[i]] = i;
        }
        if (SortType == QStringLiteral("Typ")) {
            // A folder holds few types: the types are ranked once, then the rows, taken in
            // name order, by the rank of their type.
            QHash<QString, int> typeOf;
            std::vector<QString> types;
            std::vector<int> rowType;
            rowType.reserve(rows.size());
            for (const TListRow& row : rows) {
                auto it = typeOf.constFind(row.Object->Ext);
                if (it == typeOf.cend()) {
                    it = typeOf.insert(row.Object->Ext, int(types.size()));
                    types.push_back(row.Object->Ext);
                }
                rowType.push_back(*it);
            }
            const std::vector<size_t> byType =
                NameOrder(std::vector<QStringView>(types.cbegin(), types.cend()));
            std::vector<size_t> typeRank(types.size());
            for (size_t k = 0; k < byType.size(); ++k)
                typeRank[byType[k]] = k;
            // Counted into place, type by type, keeping the name order within each.
            std::vector<size_t> start(types.size() + 1, 0);
            for (int type : rowType)
                ++start[typeRank[size_t(type)] + 1];
            for (size_t k = 1; k < start.size(); ++k)
                start[k] += start[k - 1];
            std::vector<size_t> byName = std::move(order);
            order.assign(byName.size(), 0);
            for (size_t row : byName)
                order[start[typeRank[size_t(rowType[row])]]++] = row;
        } else if (kind == TKeyKind::Number) {
            const bool byDate = SortType == QStringLiteral("Datum");
            std::vector<qint64> keys;
            keys.reserve(rows.size());
            for (const TListRow& row : rows)
                keys.push_back(byDate ? row.Object->Modified : row.Object->Size);
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(),
                      [&](size_t a, size_t b) { return keys[a] < keys[b]; });
            // Files of one date or size follow by name. Unless the names' order is known,
            // only those are keyed, all in one go: dates and sizes are mostly apart.
            std::vector<size_t> tied;
            for (size_t i = 0; i < order.size(); ++i)
                if ((i > 0 && keys[order[i]] == keys[order[i - 1]])
                    || (i + 1 < order.size() && keys[order[i]] == keys[order[i + 1]]))
                    tied.push_back(order[i]);
            if (!tied.empty()) {
                std::vector<size_t> partial;
                const std::vector<size_t>& tiedRanks = nameRanks.empty() ? partial : nameRanks;
                if (nameRanks.empty()) {
                    std::vector<QStringView> tiedNames;
                    tiedNames.reserve(tied.size());
                    for (size_t row : tied)
                        tiedNames.push_back(rows[row].Object->Name);
                    const std::vector<size_t> byName = NameOrder(tiedNames);
                    partial.resize(rows.size());
                    for (size_t k = 0; k < byName.size(); ++k)
                        partial[tied[byName[k]]] = k;
                }
                std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return keys[a] != keys[b] ? keys[a] < keys[b] : tiedRanks[a] < tiedRanks[b];
                });
            }
        }
        if (!DownSort)
            std::reverse(order.begin(), order.end());
        PermuteRows(rows, order);
        if (listedKnown) {
            std::vector<uint32_t> listedAt(order.size());
            for (size_t j = 0; j < order.size(); ++j)
                listedAt[j] = FListedAt[order[j]];
            FListedAt = std::move(listedAt);
        }
        if (!nameRanks.empty()) {
            FNameRanks.resize(order.size());
            for (size_t j = 0; j < order.size(); ++j)
                FNameRanks[j] = nameRanks[order[j]];
        }
    } else if (!DownSort) {
        std::reverse(rows.begin(), rows.end());
        std::reverse(FListedAt.begin(), FListedAt.end());
        if (!nameRanks.empty())
            FNameRanks.assign(nameRanks.rbegin(), nameRanks.rend());
    } else {
        FNameRanks = std::move(nameRanks);
    }
    for (TListRow& row : rows)
        row.Text = row.Object->Name;
    FFiles->Items()->Assign(std::move(rows));
    if (!FNameRanks.empty()) {
        FNameRanksRows = FFiles->Items()->Generation();
        FNameRanksLocale = collation;
    }
    if (listedKnown)
        FListedAtRows = FFiles->Items()->Generation();
    if (suspend)
        FFiles->EndUpdate();
}

void TFrame_FileBox::MeasureWidestName()
{
    if (FWidestName >= 0 && FWidestNameRows == FFiles->Items()->Generation()
        && FWidestNameFont == FFiles->font())
        return;
    if (FWidestNameFont != FFiles->font())
        FShapedNames.clear();
    FWidestName = WidestName(FFiles, FFiles->font(), FShapedNames);
    FWidestNameRows = FFiles->Items()->Generation();
    FWidestNameFont = FFiles->font();
}

void TFrame_FileBox::ArrangeColumns()
{
    const QFontMetrics metrics(FFiles->font());
    const bool multiText = frUseAutoColumn && (FViewType == vtList || FViewType == vtBiglist);
    const int count = FFiles->Count();
    int maxNameWidth = 0;
    if (multiText && count > 0) {
        MeasureWidestName();
        maxNameWidth = FWidestName;
    }
    const TColumnLayout layout = ComputeColumnLayout(
        FViewType, frUseAutoColumn, count, maxNameWidth,
        FViewType == vtBiglist ? metrics.horizontalAdvance(BigLineSample) : 0, FFiles->width(),
        FFiles->height(), FFiles->ClientWidth(), FFiles->ItemHeight(), MaxColumnWidth);
    if (!layout.Change)
        return;
    if (layout.Columns == 0) {
        if (FFiles->Columns() != 0)
            FFiles->SetColumns(0);
        return;
    }
    if (FFiles->Columns() != layout.Columns)
        FFiles->SetColumns(layout.Columns);
    ColumnWidth = layout.ColumnWidth;
    FFiles->SetColumnWidth(ColumnWidth);
    LetEventsRun();
}

void TFrame_FileBox::SaveSelection()
{
    // By the selection's ranges: asking every row of a huge folder whether it is selected
    // costs a look through all ranges per row.
    const int count = FFiles->Count();
    for (int i = 0; i < count; ++i)
        FFiles->Objects(i)->Marked = false;
    for (const QItemSelectionRange& range : FFiles->selectionModel()->selection())
        for (int i = range.top(); i <= range.bottom() && i < count; ++i)
            FFiles->Objects(i)->Marked = true;
}

void TFrame_FileBox::RestoreSelection()
{
    // The marked rows that are not selected yet, in runs, selected in one step. Row by row,
    // or over a selection that already holds them, Qt would compare every new range with
    // every old one: minutes for a selection of 100,000 rows.
    const int count = FFiles->Count();
    std::vector<char> selected(size_t(count), 0);
    for (const QItemSelectionRange& range : FFiles->selectionModel()->selection())
        for (int i = range.top(); i <= range.bottom() && i < count; ++i)
            selected[size_t(i)] = 1;
    QItemSelection missing;
    for (int i = 0; i < count;) {
        TFR_FileInfo* info = FFiles->Objects(i);
        const bool wanted = info->Marked && !selected[size_t(i)];
        info->Marked = false;
        if (!wanted) {
            ++i;
            continue;
        }
        const int first = i++;
        while (i < count && FFiles->Objects(i)->Marked && !selected[size_t(i)]) {
            FFiles->Objects(i)->Marked = false;
            ++i;
        }
        missing.append(QItemSelectionRange(FFiles->Items()->index(first),
                                           FFiles->Items()->index(i - 1)));
    }
    if (!missing.isEmpty())
        FFiles->selectionModel()->select(missing, QItemSelectionModel::Select);
}

void TFrame_FileBox::lbFilesClick()
{
    if (FFiles->Count() == 0) {
        SelectedFileName.clear();
        return;
    }
    int i = FFiles->ItemIndex();
    if (i < 0)
        i = 0;
    const TFR_FileInfo* info = FileInfoAt(i);
    SelectedFileName = FullFileName(*info);
    if (OnFileSelect)
        OnFileSelect();
}

QImage TFrame_FileBox::SelectedThumbnail()
{
    if (SelectedFileName.isEmpty() || FFiles->Count() == 0)
        return {};
    const TFR_FileInfo* info = FileInfoAt(std::max(FFiles->ItemIndex(), 0));
    if (!info || FullFileName(*info) != SelectedFileName)
        return {};
    if (!info->Thumbnail.isNull() || !FPicDB || !IsPictureFile(SelectedFileName))
        return info->Thumbnail;
    TPicInfo* record = nullptr;
    if (!FPicDB->FindPicture(SelectedFileName, &record) || !record
        || record->Description != info->DateText + QLatin1Char(' ') + info->TimeText)
        return {};
    try {
        return FPicDB->LoadPicture(SelectedFileName, false);
    } catch (...) {
        // A damaged block: the thumbnail run or the cell's paint meets and reports it.
        return {};
    }
}

// ---- drawing ----------------------------------------------------------------------------

void TFrame_FileBox::lbFilesDrawItem(int index, const QRect& rect, bool selected,
                                     QPainter& canvas)
{
    const TFR_FileInfo* info = FileInfoAt(index);
    if (!info)
        return;
    canvas.fillRect(rect, canvas.brush());
    if (FViewType == vtImagelist) {
        DrawImageCell(index, rect, canvas);
        return;
    }
    const bool big = FViewType == vtBiglist;
    const QString fileName = FullFileName(*info);
    const int w = rect.width();
    const int p = FMetrics.TopInset;
    const int x = big ? FMetrics.BigNameInset : FMetrics.NameInset;
    // The texts are fitted to the room right of their inset, not to the row width less a
    // fixed margin: with the wider Biglist inset that would run into the next column.
    const int room = w - x - 2;
    DrawShellIcon(&canvas, fileName, rect, big, 2, 2);
    const QFontMetrics metrics(canvas.font());
    canvas.drawText(rect.left() + x, rect.top() + p + metrics.ascent(),
                    FitTextToWidth(room, metrics, info->Name));
    if (big) {
        const QString line = FormatFRDateTime(info->Modified, "dd.MM.yyyy HH:mm")
                             + QStringLiteral(" (") + FormatFileSize(info->Size)
                             + QLatin1Char(')');
        const int textHeight = metrics.height();
        QFont font = canvas.font();
        // One point smaller than the list's font, which is sized in pixels.
        const qreal dpi = canvas.device() ? canvas.device()->logicalDpiY() : 96.0;
        if (font.pixelSize() > 0)
            font.setPixelSize(qMax(1, qRound((font.pixelSize() * 72.0 / dpi - 1) * dpi / 72.0)));
        else
            font.setPointSizeF(font.pointSizeF() - 1);
        canvas.save();
        canvas.setFont(font);
        canvas.setPen(selected ? QColor(Qt::white) : QColor(128, 128, 128));
        const QFontMetrics small(font);
        canvas.drawText(rect.left() + x, rect.top() + p + textHeight + 2 + small.ascent(),
                        FitTextToWidth(room, small, line));
        canvas.restore();
    }
}

void TFrame_FileBox::DrawImageCell(int index, const QRect& rect, QPainter& canvas)
{
    TFR_FileInfo* info = FileInfoAt(index);
    if (!info)
        return;
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    const int w = rect.width();
    const int p = FMetrics.TopInset;
    const QFontMetrics metrics(canvas.font());

    const QString name = FitTextToWidth(w - 2, metrics, info->Name);
    canvas.drawText(left + 2 + (w - metrics.horizontalAdvance(name)) / 2,
                    bottom - metrics.height() - p + metrics.ascent(), name);

    canvas.save();
    canvas.setPen(FrameLinePen(canvas, QColor(128, 128, 128)));
    canvas.setBrush(Qt::white);
    // The frame covers the pixels from its left/top corner up to, not including, its
    // right/bottom coordinates.
    canvas.drawRect(left + 2, top + p, (right - 2) - (left + 2) - 1, FImageSize - 1);
    canvas.restore();

    bool drawn = false;
    const QString fileName = FullFileName(*info);
    // Only pictures are ever stored; asking for other rows would open the data file, or try
    // to, on every paint of every cell.
    if (FPicDB && IsPictureFile(fileName)) {
        if (info->Thumbnail.isNull()) {
            try {
                info->Thumbnail = FPicDB->LoadPicture(fileName, false);
            } catch (const std::exception& e) {
                // A damaged cache yields no thumbnail here. The message waits until painting
                // is over: a message box runs an event loop of its own.
                ReportDamageLater(ExceptionText(e));
            } catch (...) {
            }
        }
        if (!info->Thumbnail.isNull()) {
            DrawThumbnail(rect, canvas, info->Thumbnail, top + p, left);
            drawn = true;
        }
    }
    if (!drawn) {
        DrawShellIcon(&canvas, fileName,
                      QRect(left + w / 2 - 16, top + p + FImageSize / 2 - 16, 32, 32), true, 0,
                      0);
    }
}

void TFrame_FileBox::DrawThumbnail(const QRect& rect, QPainter& canvas, const QImage& bitmap,
                                   int top, int left)
{
    double w = bitmap.width();
    double h = bitmap.height();
    if (w <= 0)
        return;
    if (w > FImageSize || h > FImageSize)
        FitToBox(FImageSize, FImageSize, w, h);
    const int iw = int(w);
    const int ih = int(h);
    const int dx = (rect.width() - iw) / 2;
    // Centred in the frame, which is ImageSize high. (The row height less 20 equals it only
    // with the classic metrics; with the modern ones it would push a tall picture over the
    // frame's lower edge.)
    const int dy = (FImageSize - ih) / 2;
    if (iw - 2 <= 0 || ih - 2 <= 0)
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(QRect(left + dx + 1, top + dy + 1, iw - 2, ih - 2), bitmap);
    canvas.restore();
}

// ---- thumbnails -------------------------------------------------------------------------

void TFrame_FileBox::MakePicDB()
{
    if (FPicDB)
        return;
    if (SettingsDir.isEmpty())
        InitSettingsLocation();
    FPicDB = std::make_unique<TPicDBObj>(SettingsDir + QStringLiteral("PictureCache"), 128, true);
    try {
        FPicDB->LoadIndex();
    } catch (const std::exception& e) {
        // Shown after the run that follows, which writes the index clean.
        ReportLater(ExceptionText(e));
    }
}

void TFrame_FileBox::WaitForPicDB()
{
    FPicDB->CancelRequest = true;
    // Everything runs on one thread: while Busy is set, the run is suspended further down
    // this very call stack and cannot finish before we return, so waiting for it would only
    // freeze the panel. The request makes it stop as soon as it gets control back.
}

void TFrame_FileBox::StopThumbnails()
{
    if (FPicDB)
        WaitForPicDB();
}

void TFrame_FileBox::RunThumbnails()
{
    if (!FPicDB)
        return;
    if (FThumbnailsRunning) {
        // A run beneath us is stopping; it starts over for the new rows when it returns.
        FPicDB->CancelRequest = true;
        FRerunThumbnails = true;
        return;
    }
    FPicDB->CancelRequest = false;
    RunThumbnailLoop();
}

void TFrame_FileBox::ScheduleThumbnails()
{
    if (!FPicDB)
        return;
    if (FHiddenAfterShow) {
        // A closed window makes no thumbnails; they are made when it is shown again.
        FThumbnailsOnShow = true;
        return;
    }
    // The re-read's own stop request; a run still beneath us keeps it and starts over.
    if (!FThumbnailsRunning)
        FPicDB->CancelRequest = false;
    FPicDB->Busy = true;
    if (FThumbnailsScheduled)
        return;
    FThumbnailsScheduled = true;
    FScheduledAt.start();
    QMetaObject::invokeMethod(this, [this] { StartScheduledThumbnails(); }, Qt::QueuedConnection);
}

void TFrame_FileBox::StartScheduledThumbnails()
{
    if (!FThumbnailsScheduled || !FPicDB)
        return;  // stopped by hiding meanwhile
    // A window being shown lets events run while it is laid out, before it is on screen.
    // A run started then would keep the window from appearing until the run is over; the
    // first paint draws the cached thumbnails of the rows in sight by itself, so the run
    // waits until the window can be seen. A window that is never exposed (minimised at
    // once) gets its run after a second all the same.
    constexpr qint64 ExposeWaitMs = 1000;
    // While the window is being shown, nothing counts as visible yet; not being hidden does.
    const bool beingShown = !window()->isHidden() && isVisibleTo(window());
    const QWindow* handle = window()->windowHandle();
    const bool waitingForExpose = beingShown && !(handle && handle->isExposed())
                                  && FScheduledAt.elapsed() < ExposeWaitMs;
    // A run started inside a host's timed wait (the dialog's on activation) would keep the
    // host from going on (filling its tree) until every row had its thumbnail.
    // A run asked to stop meanwhile starts at once, to end at once.
    if ((waitingForExpose || WaitingTicks()) && !FThumbnailsRunning && !FPicDB->CancelRequest) {
        QTimer::singleShot(15, this, [this] { StartScheduledThumbnails(); });
        return;
    }
    FThumbnailsScheduled = false;
    if (FThumbnailsRunning) {
        // Scheduled by a re-read inside a run that is still ending beneath us.
        FPicDB->CancelRequest = true;
        FRerunThumbnails = true;
        return;
    }
    if (FViewType != vtImagelist) {
        // The user left the view before the run began; going back re-reads and runs.
        FPicDB->Busy = false;
        FlushReports();
        return;
    }
    RunThumbnailLoop();
}

void TFrame_FileBox::RunThumbnailLoop()
{
    QPointer<TFrame_FileBox> self(this);
    FThumbnailsScheduled = false;  // this run serves the rows a scheduled one would
    FThumbnailsRunning = true;
    do {
        FRerunThumbnails = false;
        QString error;
        try {
            // The run picks up an index another program wrote once it holds the data file.
            FPicDB->BuildThumbnails(FFiles, nullptr, nullptr, nullptr, true, 100000000);
        } catch (const std::exception& e) {
            error = ExceptionText(e);
        }
        if (!self) {
            if (!error.isEmpty())
                ShowErrorMessageLater(error);
            return;
        }
        if (!error.isEmpty())
            ReportLater(error);
    } while (FRerunThumbnails);
    FThumbnailsRunning = false;
    FPicDB->Busy = FThumbnailsScheduled;
    FlushReports();
}

void TFrame_FileBox::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window is hidden by the window system; its thumbnails go on being made.
    if (event->spontaneous())
        return;
    FHiddenAfterShow = true;
    if (!FPicDB || !(FThumbnailsRunning || FThumbnailsScheduled))
        return;
    // The window was closed: the run ends at its next look at the flags, saves the index and
    // lets go of the data file, and the program can end at once.
    FThumbnailsOnShow = true;
    FThumbnailsScheduled = false;
    FRerunThumbnails = false;
    if (FThumbnailsRunning)
        FPicDB->CancelRequest = true;
    else
        FPicDB->Busy = false;
}

void TFrame_FileBox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    FHiddenAfterShow = false;
    FollowShown();
    if (FThumbnailsOnShow) {
        FThumbnailsOnShow = false;
        if (FViewType == vtImagelist)
            ScheduleThumbnails();
    }
}

void TFrame_FileBox::ReportLater(const QString& message)
{
    if (!FReports.contains(message))
        FReports.append(message);
    if (FReportsQueued)
        return;
    FReportsQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FReportsQueued = false;
            FlushReports();
        },
        Qt::QueuedConnection);
}

void TFrame_FileBox::ReportDamageLater(const QString& message)
{
    // Every damaged cell of one paint would say the same.
    if (FDamageReported)
        return;
    FDamageReported = true;
    ReportLater(message);
}

void TFrame_FileBox::FlushReports()
{
    // A run under way or about to begin reports once it has ended, when its end steps have
    // written the index clean.
    if (FThumbnailsRunning || FThumbnailsScheduled)
        return;
    FDamageReported = false;
    for (const QString& report : std::exchange(FReports, {}))
        ShowErrorMessageLater(report);
}

// ---- settings ---------------------------------------------------------------------------

void TFrame_FileBox::LoadSettings(TIniFile* settings)
{
    std::unique_ptr<TIniFile> own;
    settings = SettingsOrOwn(settings, own);
    const QString section = GetFrameKey(this);
    SortType = settings->ReadString(section, QStringLiteral("FileBoxSortType"),
                                    QStringLiteral("Datei"));
    DownSort = settings->ReadBool(section, QStringLiteral("FileBoxDownSort"), true);
    const int size = settings->ReadInteger(section, QStringLiteral("FileBoxImageSize"), 96);
    FImageSize = IsValidImageSize(size) ? size : 96;
    // A view this panel does not know (one a later version stored) is kept as it stands, so
    // that SaveSettings writes it back unchanged; meanwhile its rows are shown as List rows
    // in one column.
    SetViewType(settings->ReadString(section, QStringLiteral("FileBoxViewType"), vtDetails));
}

void TFrame_FileBox::SaveSettings(TIniFile* settings)
{
    std::unique_ptr<TIniFile> own;
    settings = SettingsOrOwn(settings, own);
    const QString section = GetFrameKey(this);
    settings->WriteBool(section, QStringLiteral("FileBoxDownSort"), DownSort);
    settings->WriteString(section, QStringLiteral("FileBoxViewType"), FViewType);
    settings->WriteString(section, QStringLiteral("FileBoxSortType"), SortType);
    settings->WriteInteger(section, QStringLiteral("FileBoxImageSize"), FImageSize);
}
