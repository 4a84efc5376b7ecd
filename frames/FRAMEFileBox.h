#pragma once
// TFrame_FileBox: a reusable panel that lists a folder's files in four views (details, list,
// large icons with a second line, picture thumbnails).

#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "controls/ListBox.h"
#include "platform/FileTransfer.h"

class QMimeData;
#include "tools/nv_FrameVars.h"

class QAction;
class QKeyEvent;
class QMenu;
class QPainter;
class TIniFile;
class TPicDBObj;

// Row heights and insets, chosen once per panel from the system's name.
struct TFileBoxMetrics
{
    int ListRowHeight;      // Details and List
    int BigRowHeight;       // Biglist
    int ImageRowExtra;      // Imagelist row = ImageSize + this
    int TopInset;           // text and thumbnail frame inside a row
    int NameInset;          // name text, List and Details
    int BigNameInset;       // name text, Biglist

    static TFileBoxMetrics ForOSName(const QString& osName);
};

// The column layout ArrangeColumns decides, as a pure function of its inputs.
struct TColumnLayout
{
    bool Change = false;      // false: leave columns and width as they are
    int Columns = 0;
    int ColumnWidth = 0;      // applied when Columns > 0 or in the one-column multi layout
};
// maxNameWidth: the widest row name in the list's font (ignored without rows); bigLineWidth:
// the width of the sample second Biglist line "22.12.2004 23:45, 450 kb".
TColumnLayout ComputeColumnLayout(const QString& viewType, bool useAutoColumn, int rowCount,
                                  int maxNameWidth, int bigLineWidth, int listWidth,
                                  int listHeight, int clientWidth, int rowHeight,
                                  int maxColumnWidth);

// Puts the files `fullNames` (full paths) on the clipboard in the formats file managers
// read; an empty list puts an empty file list there.
void CopyFilesToClipboard(const QStringList& fullNames);

class TFrame_FileBox : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_FileBox(QWidget* parent = nullptr);
    ~TFrame_FileBox() override;

    // Setting Directory or Mask re-reads the folder; ViewType and ImageSize re-lay the rows.
    QString ViewType() const { return FViewType; }
    void SetViewType(const QString& value);
    QString Directory() const { return FDirectory; }
    // A folder that does not exist is ignored; a relative or "~" one becomes a full path.
    void SetDirectory(const QString& value);
    // Hides QWidget::mask on purpose: hosts set the wildcard patterns under this name.
    QString Mask() const { return FMask; }
    void SetMask(const QString& value);
    int ImageSize() const { return FImageSize; }
    void SetImageSize(int value);
    QString OSName() const { return FOSName; }
    const TFileBoxMetrics& Metrics() const { return FMetrics; }

    // Hosts set these directly; a sort change takes effect at the next SortFiles.
    QString SortType = QStringLiteral("Datei");
    bool DownSort = true;
    bool frUseAutoColumn = false;
    int MaxColumnWidth = 300;
    int ColumnWidth = 0;
    QString SelectedFileName;
    std::function<void()> OnFileSelect;   // after every re-read and click on a non-empty list
    // False: the user cannot change files here (paste, rename and delete are disabled, in
    // the menu and on the keys alike, and files dropped on the list are refused); open, copy,
    // dragging files out and properties stay.
    bool frFileOperations = true;

    TListBox* Files() const { return FFiles; }
    QMenu* PopFileMenu() const { return FPopFileMenu; }
    QAction* mnu_OpenFile() const { return FOpenFile; }
    QAction* mnu_OpenFileWith() const { return FOpenFileWith; }
    QAction* mnu_CopyFile() const { return FCopyFile; }
    QAction* mnu_InsertFile() const { return FInsertFile; }
    QAction* mnu_RenameFile() const { return FRenameFile; }
    QAction* mnu_DeleteFile() const { return FDeleteFile; }
    QAction* mnu_ShowProperties() const { return FShowProperties; }
    QAction* mnu_ShowHiddenfiles() const { return FShowHidden; }
    QAction* mnu_ShowSysfiles() const { return FShowSys; }
    TPicDBObj* PicDB() const { return FPicDB.get(); }

    QString GetFullFileName(int i) const;
    TFR_FileInfo* FileInfoAt(int i) const;
    // What a drag out of the list carries: the selected files as other programs take them
    // (null when nothing is selected), and the small picture under the cursor: the caret
    // row's thumbnail or icon, with the number of files when there are more.
    QMimeData* NewDragMimeData() const;
    QPixmap DragPicture() const;
    void ReadDirectory();
    // The records of the last read of the same folder, for the next read to take over: the
    // folder lists mostly what it listed before, in the same order, so a record whose name
    // comes again at about its old place keeps its name string and gets every other field
    // anew, and a huge folder's rows are neither freed nor made again.
    struct TRecycledRows
    {
        std::vector<std::unique_ptr<TFR_FileInfo>> Records;  // in the order they were listed
        // Each record's place in name order, by the same index; empty when not known.
        std::vector<uint32_t> NameRanks;
        size_t Next = 0;    // the record the next entry is compared with
        size_t Misses = 0;  // entries in a row that matched none
        // Per row made: the place in name order its record had, or NoRank.
        std::vector<uint32_t> TakenRanks;
        bool AllTaken = true;  // no row had to be made anew
        size_t Taken = 0;      // records taken over
        QLocale Locale;  // of NameRanks
        static constexpr uint32_t NoRank = uint32_t(-1);
        // The record to take over for the next entry listed, or none.
        std::unique_ptr<TFR_FileInfo> Take(const QString& name);
    };
    // The rows' records into `recycled` when the folder is read again as it was last time.
    void TakeRowsForReread(TRecycledRows& recycled);
    // What besides the folder decides which entries a read lists.
    QString ListingKey() const;
    // Appends one row per file matching `patternPath` (folder + pattern) to `target`, taking
    // records over from `recycled` where it can.
    void ScanFiles(const QString& patternPath, std::vector<TListRow>& target,
                   TRecycledRows* recycled = nullptr);
    // Appends the rows of the folder's files that `Mask` picks, one pattern after another.
    void ScanFolder(std::vector<TListRow>& target, TRecycledRows* recycled = nullptr);
    // Keeps FWidestName for the present rows and font.
    void MeasureWidestName();
    // Virtual so that a panel that knows the rows' present order can re-sort them faster.
    virtual void SortFiles(bool suspend);
    void ArrangeColumns();
    void SaveSelection();
    void RestoreSelection();
    // The shown folder follows the disk: changes by other programs are re-read a moment
    // later, keeping the selection, the caret row and the scroll position. Whether the
    // folder is watched (false where the file system or the system's limit refuses: then
    // only a re-read shows changes), and how many re-reads changes on disk have caused.
    bool FolderWatched() const;
    int FolderRereads() const;

    virtual void LoadSettings(TIniFile* settings);
    void SaveSettings(TIniFile* settings);

    // Thumbnail view steps of a re-read. A re-read in the Imagelist view only schedules the
    // run: it starts once control is back in the event loop, so the host's window is drawn
    // first. PicDB()->Busy is true from the re-read until the run has ended (or was stopped);
    // RunThumbnails, called directly, runs at once.
    void StopThumbnails();
    void RunThumbnails();
    // A run is on the call stack, below the handler that asks: it cannot end before that
    // handler returns, so waiting there for Busy to fall would only freeze the window.
    bool ThumbnailsRunning() const { return FThumbnailsRunning; }
    void DrawThumbnail(const QRect& rect, QPainter& canvas, const QImage& bitmap, int top,
                       int left);

    // Handlers; a derived panel replaces them by overriding.
    virtual void lbFilesClick();
    // The thumbnail at hand for the file SelectedFileName names, for a preview to show while
    // it decodes the picture: its row's, or, where the row has none yet (a row the caret
    // came to before it was drawn), the picture cache's when the list has the cache open (it
    // opens it for the Imagelist view) and its record is of the file as listed. A null image
    // otherwise; nothing is decoded from the file itself.
    QImage SelectedThumbnail();
    // The file menu's handlers. Open, open with, rename and properties act on the caret row
    // (row 0 without one); copy and delete on the selected rows.
    void mnu_OpenFileClick();
    void mnu_OpenFileWithClick();
    void mnu_CopyFileClick();
    void mnu_InsertFileClick();
    // Files dropped on the list from another program go into the shown folder.
    void StartFileDrag();
    void DropFiles(const QStringList& files, Qt::DropAction action);
    void mnu_RenameFileClick();
    void mnu_DeleteFileClick();
    void mnu_ShowPropertiesClick();
    // F5 re-reads the folder.
    void lbFilesKeyUp(QKeyEvent* event);
    // The menu's keys in the list: F2 renames, Delete moves to the trash, Shift+Delete
    // deletes for good, Ctrl+C copies and Ctrl+V pastes, each only while its menu item is
    // enabled and shown. True when the key was one of them.
    bool lbFilesKeyDown(QKeyEvent* event);
    // Enables the menu's items for what can be done now: paste needs files on the clipboard,
    // and paste, rename and delete a folder this user may change and frFileOperations.
    void UpdateFileMenu();
    // Whether Shift is held decides how delete deletes; tests put their own answer here.
    std::function<Qt::KeyboardModifiers()> QueryModifiers;
    virtual void lbFilesDrawItem(int index, const QRect& rect, bool selected, QPainter& canvas);

protected:
    // What was chosen is dropped, so that nothing names a file the list no longer offers as
    // chosen: another folder is about to be shown, or a re-read (F5, a delete or paste, a
    // change on disk) left the chosen file unlisted or unselected. Derived panels clear
    // their own.
    virtual void DropChoice();
    // Tells the host of a selection the panel made itself, as a click on the list does.
    void ReportClick();
    // Makes `row` the caret row, selected alone and scrolled into view.
    void SelectRowAlone(int row);
    // As a click on `row`: selected alone, and the host hears of it (ReportClick).
    void ChooseRow(int row);
    // A run stops when the panel is hidden (its window closed) and goes on when it is shown.
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The framed picture cell of the Imagelist view, shared by every draw handler.
    void DrawImageCell(int index, const QRect& rect, QPainter& canvas);
    void MakePicDB();
    void WaitForPicDB();
    int ListRowHeight() const { return FMetrics.ListRowHeight; }

private:
    TListBox* FFiles;
    QMenu* FPopFileMenu;
    QAction* FOpenFile;
    QAction* FOpenFileWith;
    QAction* FCopyFile;
    QAction* FInsertFile;
    QAction* FRenameFile;
    QAction* FDeleteFile;
    QAction* FShowProperties;
    QAction* FShowHidden;
    QAction* FShowSys;
    std::vector<TListRow> FScanList;
    QString FViewType = QStringLiteral("Details");
    QString FDirectory;
    QString FMask;
    int FImageSize = 96;
    QString FOSName;
    TFileBoxMetrics FMetrics;
    std::unique_ptr<TPicDBObj> FPicDB;
    TDragFiles FDragFiles;  // what the drag over the list carries
    bool FRerunThumbnails = false;
    // The widest row name, kept while the rows and the font stay the same, so that switching
    // views and column modes does not measure a huge folder's names again.
    int FWidestName = -1;
    quint64 FWidestNameRows = 0;
    QFont FWidestNameFont;
    // The widths of the names that measure had to shape, in that font: a re-read of the same
    // folder shapes only the names that are new.
    QHash<QString, int> FShapedNames;
    // Each row's place in name order, in row order as the last sort left them, kept while
    // nothing else changed the rows: sorting again by name or type needs no collation.
    std::vector<size_t> FNameRanks;
    quint64 FNameRanksRows = 0;
    QLocale FNameRanksLocale;
    // Each row's place in the order the last read listed the folder, in row order, kept
    // while only sorts changed the rows; with the folder and the mask read then.
    std::vector<uint32_t> FListedAt;
    quint64 FListedAtRows = 0;
    QString FListedFolder;
    QString FListedMask;

    // Following the folder on disk (FRAMEFileBox_Watch.cpp). FollowFolder starts every
    // re-read (and watches Directory); FollowRowsRead and FollowLaidOut give a re-read caused
    // by a change on disk back what the user had, once the rows are read and laid out.
    struct TFolderFollow;
    struct TFolderFollowDeleter
    {
        void operator()(TFolderFollow* follow) const;
    };
    std::unique_ptr<TFolderFollow, TFolderFollowDeleter> FFollow;
    void FollowFolder();
    void FollowRowsRead();
    void FollowLaidOut();
    void FollowShown();
    void FolderChanged(const QStringList& names, bool unknown);
    void FollowDisk();
    // Re-reads the folder and gives back, by name, the selected rows, the caret row and the
    // thumbnails of unchanged files; the scroll position as it was, or (`caretInSight`, for
    // a new layout) the caret row in sight.
    void ReadDirectoryKeepingView(bool caretInSight);

    // The file menu's targets: the caret row (row 0 without one; -1 on an empty list) and
    // the full names of the selected rows in list order.
    int CurrentFileRow() const;
    // Whether SelectedFileName names a selected row.
    bool ChosenRowSelected() const;
    QStringList SelectedFullNames() const;
    // Opens the caret row's file with its default application, or with one the user picks
    // (also where no default application could start it).
    void OpenCurrentFile(bool pickApplication);
    void OpenFileWith(const QString& fileName);
    void DeleteSelectedFiles(bool forGood);

    void ScheduleThumbnails();
    void StartScheduledThumbnails();
    void RunThumbnailLoop();
    // Errors of the cache reach the user after the current paint or run: one message box
    // never interrupts either.
    void ReportLater(const QString& message);
    void ReportDamageLater(const QString& message);
    void FlushReports();
    bool FThumbnailsScheduled = false;  // a queued start of the run is waiting
    bool FThumbnailsRunning = false;    // a run of this panel is on the call stack
    bool FThumbnailsOnShow = false;     // a run stopped by hiding, to go on when shown
    bool FHiddenAfterShow = false;
    QElapsedTimer FScheduledAt;         // since the waiting start was queued
    QStringList FReports;
    bool FReportsQueued = false;
    bool FDamageReported = false;       // one damage message per batch of reports
};
