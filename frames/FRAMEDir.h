#pragma once
// TFrame_Dir: a panel that shows where the current folder lies: one tree whose single root is
// the volume (mount point) holding the folder, opened down to that folder; above it a combo
// box of recently used folders, a button that goes to the folder typed there and a button
// with a menu of the user's standard folders. The host sets Directory and hears OnDirSelect
// after every rebuild of the tree.

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/FileTransfer.h"
#include "platform/Volumes.h"

class QAction;
class QDropEvent;
class QComboBox;
class QCompleter;
class QFrame;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TIniFile;
class TRefusalMark;

class TFrame_Dir : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_Dir(QWidget* parent = nullptr);
    ~TFrame_Dir() override;

    // Writing an existing folder that differs from the current one rebuilds the tree unless
    // the selected node already names it. Paths are taken tidied ("//", ".", "..", a
    // trailing '/'); a relative path or one that is no folder is ignored.
    QString Directory() const { return FDirectory; }
    void SetDirectory(const QString& value);
    // Builds the tree anew for `path`, or when that is gone (removed after the tree listed
    // it), for the nearest folder above it that still exists; the rebuild drops the nodes of
    // folders gone, and the host hears OnDirSelect as after every rebuild.
    void ShowNearestExistingFolder(const QString& path);
    // Called at the end of every rebuild with the folder rebuilt for.
    std::function<void(const QString& folder)> OnDirSelect;

    // The recent folders of edPath in the settings file (the host's when given, else the
    // file at SettingsFileName). Saving raises EIniFileError when the file refuses the write;
    // folders whose names the file cannot hold (a line break, the separator '^') are left
    // out of the stored value.
    void LoadRecentDirs(TIniFile* settings);
    void SaveRecentDirs(TIniFile* settings);
    // Adds a folder to edPath's list unless it is there (compared as the file system
    // compares paths), in case-insensitive order. Hosts add the folders the user confirmed.
    void AddRecentDir(const QString& folder);
    QStringList RecentDirs() const;
    // edPath's text as a full path: "~" is the home folder, a relative path is taken from the
    // folder shown, as the file list takes its folder text.
    QString TypedFolder() const;
    // edPath names no folder: its text is red and its hint says so until it changes.
    bool PathMissing() const;
    // What the user types into edPath is completed from the subfolders of the folder typed so
    // far ("~" and relative paths as TypedFolder reads them), in a list below the box: the
    // arrow keys choose, Enter or a click goes there, Escape closes the list. Hidden and
    // system folders are offered as the tree shows them. The folder is read on another
    // thread; the list opens once it has been read. A host may give edPath's line edit a
    // completer of its own, which then takes the place of this one.
    QCompleter* PathCompleter() const;

    // Drawn beside the root: "( label, frei: free space )"; empty for a network volume.
    QString VolumeInfo() const { return FVolumeInfo; }
    bool Rebuilding() const { return FRebuilding; }
    bool Changing() const { return FChanging; }
    // Chooses the style of the user-folder menu; the system's name unless a host sets it.
    QString OSName;

    // The tree. A node carries its folder name; its path is the root's mount point and the
    // names down to it, joined by '/'.
    void RebuildTree(const QString& path);
    void AddSubfolders(const QString& path, QTreeWidgetItem* parent, bool deep);
    QString GetNodePath(const QTreeWidgetItem* node) const;
    // The first node in tree order whose path is `target`, compared as the file system
    // compares paths; none if there is none.
    QTreeWidgetItem* FindNodeByPath(const QString& target) const;
    enum class TFolderAttribute { Hidden, System };
    // Whether the folder or one of its parents below its volume's mount point has the
    // attribute.
    bool PathHasAttribute(const QString& path, TFolderAttribute attribute) const;
    void SetRootImage(QTreeWidgetItem* node, const TVolume& volume);
    // The index into the panel's nine images a node shows (0 folder, 1 hidden folder,
    // 2 hard disk, 3 floppy, 4 CD-ROM, 5 removable, 6 network drive, 7 network, 8 open).
    static int NodeImage(const QTreeWidgetItem* node);

    // Controls, owned by the panel.
    QWidget* PnGoPath = nullptr;
    QFrame* Shape2 = nullptr;
    QComboBox* edPath = nullptr;
    QToolButton* bnGotoDir = nullptr;
    QToolButton* bnUserDirs = nullptr;
    QTreeWidget* TVDir = nullptr;
    QMenu* PopDirMenu = nullptr;
    QAction* mnu_ShowSysDirs = nullptr;
    QAction* mnu_ShowHiddenDirs = nullptr;
    QMenu* PopSystemDirs = nullptr;
    QAction* ed = nullptr;
    QAction* eb = nullptr;
    QAction* em = nullptr;
    QAction* N4 = nullptr;
    QAction* Desktop1 = nullptr;
    QAction* N3 = nullptr;
    QAction* mnu_OtherDir = nullptr;

    // Handlers.
    void TVDirExpanding(QTreeWidgetItem* node);
    void TVDirChange();
    void TVDirMouseDown(const QPoint& pos);
    void edPathKeyPress();
    void edPathClick();
    void edPathDropDown();
    void bnGotoDirClick();
    void bnUserDirsClick();
    void PopSystemDirsPopup();
    void edClick(QAction* entry);
    void mnu_OtherDirClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void TVDirDragEvent(QDropEvent* event);

private:
    class TVolumeDelegate;
    class TPathCompletion;
    struct TListing;
    QTreeWidgetItem* NewNode(const QString& name, bool hidden) const;
    void PlacePathRow();
    void InsertSorted(QTreeWidgetItem* parent, std::vector<QTreeWidgetItem*>& nodes);
    void GoToTypedFolder();
    void KeepCurrentInView();
    void PathEdited();
    void MakePathCompletion();

    QString FDirectory;
    QString FVolumeInfo;
    bool FChanging = false;
    bool FRebuilding = false;
    bool FRelisting = false;     // children of a node are being replaced
    bool FNetworkMode = false;   // the tree shows a network volume: no second level
    TRefusalMark* FPathMark = nullptr;
    TPathCompletion* FPathCompletion = nullptr;   // a child of the panel
    bool FKeepInViewQueued = false;
    TDragFiles FDragFiles;  // what the drag over the tree carries
    std::unique_ptr<TListing> FListing;
};
