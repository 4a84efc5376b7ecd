#pragma once
// TFRDlg_FileSelect: a modal window in which the user picks one or more files. It joins a
// drive bar, a directory tree, a picture preview and the file list with name and filter
// boxes, shows counts in a status bar, and keeps its layout, the panels' settings and its
// window placement in the settings file. The caller prepares the file list (FrFileLB),
// shows the dialog with exec(), reads the selection from FrFileLB and deletes the dialog,
// which stores the settings.

#include <QDialog>

class QLabel;
class QSplitter;
class QStatusBar;
class QWidget;
class TFrame_Dir;
class TFrame_Drives;
class TFrame_FileBoxExt2;
class TFrame_Image;

class TFRDlg_FileSelect : public QDialog
{
    Q_OBJECT
public:
    explicit TFRDlg_FileSelect(QWidget* parent = nullptr);
    ~TFRDlg_FileSelect() override;

    // Controls, owned by the dialog.
    TFrame_Drives* FrDrives = nullptr;
    QSplitter* Splitter1 = nullptr;      // pnLeft | FrFileLB
    TFrame_FileBoxExt2* FrFileLB = nullptr;
    QWidget* pnLeft = nullptr;
    QWidget* pnUnten = nullptr;
    TFrame_Image* FrImage = nullptr;
    QWidget* pnOben = nullptr;
    TFrame_Dir* FrDir = nullptr;
    QSplitter* Splitter2 = nullptr;      // pnOben above pnUnten
    QStatusBar* StatusBarFileInfo = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lbActionInfo = nullptr;
    QLabel* lbSelectInfo = nullptr;
    // The status bar's two panels: the row count and the selected count.
    QLabel* StatusPanel(int i) const { return FStatusPanels[i]; }

    // Set by the caller before showing: the picture preview below the tree is shown.
    bool FDlgShowPic = false;

    void UpdateFileCounts();
    // When the folder shown was removed from disk: the nearest folder above it that still
    // exists is shown instead, in the tree, the path box and the list alike.
    void LeaveVanishedFolder();
    // Shows `folder` in the tree, the path box and the list, as a click in the tree does.
    void GoToFolder(const QString& folder);
    // The folder above the one shown (Backspace, Alt+Up).
    void GoToParentFolder();
    // Back (-1, Alt+Left) and forward (+1, Alt+Right) through the folders shown since the
    // dialog was made; folders gone since are passed over.
    void GoThroughHistory(int step);
    // The folders shown, oldest first, and the place of the one shown now.
    const QStringList& VisitedFolders() const { return FVisited; }
    int VisitedIndex() const { return FVisitedAt; }

    // Handlers.
    void FormCreate();
    void OrderTabStops();
    void FormShow();
    void FormActivate();
    void FormDestroy();
    void Splitter1Moved();
    void FrDirTVDirClick();
    void FrDiredPathEnter();
    void frDiredPathExit();
    void FrFileslbFilesClick();
    void FrFilesbnOKClick();
    void FrFileLBbnEscClick();
    void FrFilescbFilterClick(QObject* sender);

    // The longest wait for a thumbnail run to stop before the dialog closes anyway.
    static constexpr int StopWaitMs = 30000;

public Q_SLOTS:
    // Cancel, from the Cancel button, Escape or the window's close button: a thumbnail run
    // is stopped first.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceSelectInfo();
    int SelectInfoWidth() const;
    void ApplyPanelSizes();
    // A pane's size the user chose (by a drag of the handle, or the host's setSizes) is kept
    // while a small window squeezes the pane, and given back once the window grows.
    struct TPaneSize
    {
        int Wanted;
        int SplitterExtent = -1;  // the splitter's length when the window last changed it
        bool Queued = false;
    };
    TPaneSize& PaneOf(const QSplitter* splitter);
    void PaneResized(QSplitter* splitter, const QSize& before);
    void KeepPaneSizeLater(QSplitter* splitter);
    void KeepPaneSize(QSplitter* splitter);
    void FocusChanged(QWidget* now);
    void MakeKeys();
    void NoteFolderShown(const QString& folder);
    void FilesChanged();
    void LeaveVanishedFolderLater();

    QString FListedFolder;  // the list's folder at its last notification
    QStringList FVisited;
    int FVisitedAt = -1;
    bool FLeaveQueued = false;

    QLabel* FStatusPanels[2] = {nullptr, nullptr};
    // pnLeft's width and pnUnten's height as read, then as the user sets them: what a window
    // too small for them leaves is not taken for the user's choice.
    TPaneSize FLeftPane{280};
    TPaneSize FPreviewPane{250};
    bool FGivingBack = false;
    bool FShown = false;
    bool FPreviewShown = false;
    bool FActivating = false;
    bool FActivateAgain = false;
    bool FActivateQueued = false;
    bool FEscaping = false;
    bool FPathHasFocus = false;
};
