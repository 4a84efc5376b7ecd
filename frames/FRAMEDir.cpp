#include "frames/FRAMEDir.h"

#include "controls/ListBox.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Collation.h"
#include "platform/FileTransfer.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/PlaceIcons.h"
#include "platform/SubFolders.h"
#include "tools/nv_FrameTools.h"

namespace {

constexpr int NameRole = Qt::UserRole;       // the folder name as the file system spells it
constexpr int ImageRole = Qt::UserRole + 1;  // index into the panel's images

enum TImage {
    imFolder = 0,
    imHiddenFolder = 1,
    imHardDisk = 2,
    imFloppy = 3,
    imCDRom = 4,
    imRemovable = 5,
    imNetworkDrive = 6,
    imNetwork = 7,
    imOpenFolder = 8,
};

const QIcon& Image(int index)
{
    static const QIcon images[] = {
        PlaceIconSet(TPlaceIcon::Folder),       PlaceIconSet(TPlaceIcon::HiddenFolder),
        PlaceIconSet(TPlaceIcon::HardDisk),     PlaceIconSet(TPlaceIcon::Floppy),
        PlaceIconSet(TPlaceIcon::CDRom),        PlaceIconSet(TPlaceIcon::Removable),
        PlaceIconSet(TPlaceIcon::NetworkDrive), PlaceIconSet(TPlaceIcon::Network),
        PlaceIconSet(TPlaceIcon::OpenFolder)};
    return images[std::clamp(index, 0, 8)];
}

void SetImage(QTreeWidgetItem* node, int index)
{
    node->setIcon(0, Image(index));
    node->setData(0, ImageRole, index);
}

// A name is shown with its control characters as visible symbols: a line break in a folder
// name must not split the row. The node keeps the real name.
QString ShownName(const QString& name)
{
    QString shown = name;
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r')
            c = QChar(0x21B5);   // the return arrow, which the common fonts have
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

// An absolute path without "//", "." and ".." and without a trailing '/'; empty for a
// relative path, which would be taken against whatever folder the process happens to be in.
QString TidyFolderPath(const QString& path)
{
    if (!path.startsWith(u'/'))
        return QString();
    return QDir::cleanPath(path);
}

// The folder itself when it exists, else the nearest one above it that does; empty when
// not even the root can be looked at.
QString NearestExistingFolder(const QString& path)
{
    QString folder = TidyFolderPath(path);
    while (!folder.isEmpty() && !IsExistingFolder(folder)) {
        if (folder == QLatin1String("/"))
            return QString();
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    }
    return folder;
}

bool IsBelow(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/') && path.size() > 1;
    return path.size() > folder.size() && path.startsWith(folder)
        && path.at(folder.size()) == u'/';
}

// A folder name the settings value cannot hold: the file has one line per value, and '^'
// separates the entries.
bool StorableRecentDir(const QString& folder)
{
    return !folder.isEmpty() && !folder.contains(u'\n') && !folder.contains(u'\r')
        && !folder.contains(u'^');
}

// The combo box that tells the panel before its list drops down.
const QString PathHint = QStringLiteral("Zuletzt benutzte Verzeichnisse");

class TPathCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;

    void showPopup() override
    {
        if (OnDropDown)
            OnDropDown();
        QComboBox::showPopup();
    }
};

// Rows of a fixed height in the dropped-down list.
class TFixedRowDelegate : public QStyledItemDelegate
{
public:
    TFixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), FHeight(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), FHeight);
    }

private:
    int FHeight;
};

} // namespace

// Everything one listing pass needs, made once per rebuild or expansion.
struct TFrame_Dir::TListing
{
    TSystemFolders System;

    explicit TListing(const std::vector<TVolume>& mounted) : System(mounted) {}
};

// Draws the volume line beside the root, after the node itself.
class TFrame_Dir::TVolumeDelegate : public QStyledItemDelegate
{
public:
    explicit TVolumeDelegate(TFrame_Dir* panel) : QStyledItemDelegate(panel), FPanel(panel) {}

    static QFont LineFont(const QFont& base)
    {
        QFont font = base;
        font.setPointSize(8);
        return font;
    }

    // From the left edge of the node's text: 25 pixels, or past a text longer than a drive
    // letter, so that a long mount point is not written over.
    static int Offset(const QFontMetrics& metrics, const QString& text)
    {
        return std::max(25, metrics.horizontalAdvance(text) + 8);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QString info = FPanel->VolumeInfo();
        if (info.isEmpty() || index.parent().isValid())
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        painter->save();
        const QFont font = LineFont(opt.font);
        const QFontMetrics metrics(font);
        const QPoint at(textRect.left() + Offset(opt.fontMetrics, opt.text), textRect.top() + 1);
        const QRect back(at, QSize(metrics.horizontalAdvance(info) + 2, metrics.height()));
        painter->fillRect(back, Qt::white);
        painter->setFont(font);
        painter->setPen(Qt::gray);
        painter->drawText(back, Qt::AlignLeft | Qt::AlignVCenter, info);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString info = FPanel->VolumeInfo();
        if (!info.isEmpty() && !index.parent().isValid()) {
            const QString text = index.data(Qt::DisplayRole).toString();
            const int textWidth = option.fontMetrics.horizontalAdvance(text);
            const int lineWidth = QFontMetrics(LineFont(option.font)).horizontalAdvance(info);
            size.setWidth(size.width() - textWidth + Offset(option.fontMetrics, text)
                          + lineWidth + 6);
        }
        return size;
    }

private:
    TFrame_Dir* FPanel;
};

// ---- construction -----------------------------------------------------------------------

TFrame_Dir::TFrame_Dir(QWidget* parent) : QWidget(parent)
{
    OSName = GetOSName();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PnGoPath = new QWidget(this);
    PnGoPath->setObjectName(QStringLiteral("PnGoPath"));
    PnGoPath->setFixedHeight(30);
    PnGoPath->installEventFilter(this);
    layout->addWidget(PnGoPath);

    Shape2 = new QFrame(PnGoPath);
    Shape2->setObjectName(QStringLiteral("Shape2"));
    Shape2->setFrameShape(QFrame::HLine);
    Shape2->setFrameShadow(QFrame::Plain);
    Shape2->setLineWidth(1);
    Shape2->setFixedHeight(1);
    QPalette line = Shape2->palette();
    line.setColor(QPalette::WindowText, line.color(QPalette::Mid));
    Shape2->setPalette(line);

    auto* combo = new TPathCombo(PnGoPath);
    edPath = combo;
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->setEditable(true);
    edPath->setInsertPolicy(QComboBox::NoInsert);
    edPath->setMaxVisibleItems(20);
    edPath->setItemDelegate(new TFixedRowDelegate(16, edPath));
    edPath->setToolTip(PathHint);
    // A reader on Linux names a text box by its text; what it is for is said after it.
    edPath->setAccessibleName(QStringLiteral("Verzeichnis"));
    edPath->setAccessibleDescription(QStringLiteral("Verzeichnis: zuletzt benutzte Verzeichnisse"));
    FPathMark = new TRefusalMark(edPath, PathHint);
    edPath->setEditText(QStringLiteral("/"));
    edPath->lineEdit()->installEventFilter(this);
    // Keys typed by the user reach the combo box, which hands them to its line edit past
    // that line edit's filters.
    edPath->installEventFilter(this);
    combo->OnDropDown = [this] { edPathDropDown(); };
    connect(edPath, &QComboBox::activated, this, [this](int) { edPathClick(); });
    connect(edPath, &QComboBox::editTextChanged, this, [this] { PathEdited(); });

    bnGotoDir = new QToolButton(PnGoPath);
    bnGotoDir->setObjectName(QStringLiteral("bnGotoDir"));
    bnGotoDir->setAutoRaise(true);
    bnGotoDir->setFixedSize(33, 24);
    bnGotoDir->setIcon(PlaceIconSet(TPlaceIcon::GoTo));
    bnGotoDir->setToolTip(QStringLiteral("Verzeichnisinhalt anzeigen  "));
    bnGotoDir->setAccessibleName(QStringLiteral("Verzeichnisinhalt anzeigen"));
    connect(bnGotoDir, &QToolButton::clicked, this, [this] { bnGotoDirClick(); });

    bnUserDirs = new QToolButton(PnGoPath);
    bnUserDirs->setObjectName(QStringLiteral("bnUserDirs"));
    bnUserDirs->setAutoRaise(true);
    bnUserDirs->setFixedSize(32, 24);
    bnUserDirs->setIcon(PlaceIconSet(TPlaceIcon::UserFolders));
    bnUserDirs->setToolTip(QStringLiteral("Verzeichnis wählen "));
    bnUserDirs->setAccessibleName(QStringLiteral("Verzeichnis wählen"));
    bnUserDirs->setAccessibleDescription(
        QStringLiteral("Eigene Dateien, Eigene Bilder, Eigene Musik, Desktop oder ein anderes Verzeichnis"));
    connect(bnUserDirs, &QToolButton::clicked, this, [this] { bnUserDirsClick(); });

    TVDir = new QTreeWidget(this);
    TVDir->setObjectName(QStringLiteral("TVDir"));
    TVDir->setAccessibleName(QStringLiteral("Verzeichnisse"));
    TVDir->setColumnCount(1);
    TVDir->setHeaderHidden(true);
    TVDir->setIndentation(19);
    TVDir->setIconSize(QSize(16, 16));
    TVDir->setUniformRowHeights(true);
    TVDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TVDir->setSelectionMode(QAbstractItemView::SingleSelection);
    TVDir->setItemDelegate(new TVolumeDelegate(this));
    // Long names scroll sideways instead of being cut off.
    TVDir->header()->setStretchLastSection(false);
    TVDir->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    TVDir->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The selected folder stays marked while another control has the focus.
    QPalette palette = TVDir->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    TVDir->setPalette(palette);
    TVDir->installEventFilter(this);
    TVDir->viewport()->installEventFilter(this);
    TVDir->viewport()->setAcceptDrops(true);
    connect(TVDir, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { TVDirExpanding(node); });
    connect(TVDir, &QTreeWidget::currentItemChanged, this, [this] { TVDirChange(); });
    layout->addWidget(TVDir, 1);

    PopDirMenu = new QMenu(this);
    PopDirMenu->setObjectName(QStringLiteral("PopDirMenu"));
    mnu_ShowSysDirs = PopDirMenu->addAction(QStringLiteral("Systemverzeichnisse anzeigen"));
    mnu_ShowSysDirs->setObjectName(QStringLiteral("mnu_ShowSysDirs"));
    mnu_ShowSysDirs->setCheckable(true);
    mnu_ShowHiddenDirs = PopDirMenu->addAction(QStringLiteral("Versteckte Verzeichnisse zeigen"));
    mnu_ShowHiddenDirs->setObjectName(QStringLiteral("mnu_ShowHiddenDirs"));
    mnu_ShowHiddenDirs->setCheckable(true);

    PopSystemDirs = new QMenu(this);
    PopSystemDirs->setObjectName(QStringLiteral("PopSystemDirs"));
    PopSystemDirs->setToolTipsVisible(true);
    const auto addEntry = [this](const char* name, const QString& caption) {
        QAction* action = PopSystemDirs->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, action] { edClick(action); });
        return action;
    };
    ed = addEntry("ed", QStringLiteral("Eigene Dateien"));
    eb = addEntry("eb", QStringLiteral("Eigene Bilder"));
    em = addEntry("em", QStringLiteral("Eigene Musik"));
    N4 = PopSystemDirs->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    Desktop1 = addEntry("Desktop1", QStringLiteral("Desktop"));
    N3 = PopSystemDirs->addSeparator();
    N3->setObjectName(QStringLiteral("N3"));
    mnu_OtherDir = PopSystemDirs->addAction(QStringLiteral("Anderes Verzeichnis..."));
    mnu_OtherDir->setObjectName(QStringLiteral("mnu_OtherDir"));
    connect(mnu_OtherDir, &QAction::triggered, this, [this] { mnu_OtherDirClick(); });
    connect(PopSystemDirs, &QMenu::aboutToShow, this, [this] { PopSystemDirsPopup(); });

    MakePathCompletion();
    PlacePathRow();
}

TFrame_Dir::~TFrame_Dir()
{
    // Clearing the tree moves the current node; nothing may answer that any more.
    disconnect(TVDir, nullptr, this, nullptr);
}

void TFrame_Dir::PlacePathRow()
{
    // The row's controls follow its right edge, as anchors would keep them.
    const int w = PnGoPath->width();
    Shape2->setGeometry(0, 0, w, 1);
    bnUserDirs->move(w - 32 - 1, 3);
    bnGotoDir->move(w - 32 - 33 - 2, 3);
    edPath->setGeometry(2, 3, std::max(40, w - 2 - 33 - 32 - 5), 24);
}

void TFrame_Dir::TVDirDragEvent(QDropEvent* event)
{
    // Files dropped on a folder of the tree go into that folder.
    const QTreeWidgetItem* node = TVDir->itemAt(event->position().toPoint());
    const QString folder = node ? GetNodePath(node) : QString();
    const QStringList files = FDragFiles.Over(event->mimeData());
    // A folder that refuses the files leaves the drag to the next one under the cursor.
    const Qt::DropAction action =
        FileDropAction(files, folder, event->modifiers(), event->possibleActions());
    if (!AnswerDrag(event, action) || event->type() != QEvent::Drop)
        return;
    FDragFiles.Forget();
    // The copy runs its own dialogs; the program the files came from is not kept waiting.
    QTimer::singleShot(0, this, [this, files, folder, action] {
        DropFilesInto(files, folder, action, this);
    });
}

bool TFrame_Dir::eventFilter(QObject* watched, QEvent* event)
{
    if (!TVDir)
        return QWidget::eventFilter(watched, event);   // still being built
    if (watched == PnGoPath && event->type() == QEvent::Resize) {
        PlacePathRow();
    } else if ((watched == edPath->lineEdit() || watched == edPath)
               && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            edPathKeyPress();
            return true;   // consumed: no default action follows
        }
    } else if (watched == TVDir && event->type() == QEvent::Resize) {
        // The tree's own size, from the window or a splitter: a scroll bar coming or going
        // changes only the viewport's, and must not take away the rows the user scrolled to.
        // After the tree has taken its new size and scroll range.
        if (!FKeepInViewQueued) {
            FKeepInViewQueued = true;
            QMetaObject::invokeMethod(this, [this] {
                FKeepInViewQueued = false;
                KeepCurrentInView();
            }, Qt::QueuedConnection);
        }
    } else if (watched == TVDir->viewport()
               && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove
                   || event->type() == QEvent::Drop)) {
        if (event->type() == QEvent::DragEnter)
            FDragFiles.Forget();
        TVDirDragEvent(static_cast<QDropEvent*>(event));
        return true;   // files go into a folder; the tree's own rows are never moved
    } else if (watched == TVDir->viewport() && event->type() == QEvent::DragLeave) {
        FDragFiles.Forget();
    } else if (watched == TVDir->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            TVDirMouseDown(mouse->position().toPoint());
            return true;   // the menu leaves the selection alone
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the folder -------------------------------------------------------------------------

void TFrame_Dir::SetDirectory(const QString& value)
{
    const QString path = TidyFolderPath(value);
    if (path.isEmpty() || !IsExistingFolder(path))
        return;
    if (IncludeBackslash(path) == IncludeBackslash(FDirectory))
        return;
    FDirectory = path;
    const QTreeWidgetItem* selected = TVDir->currentItem();
    if ((selected ? GetNodePath(selected) : QString()) != path)
        RebuildTree(path);
}

void TFrame_Dir::ShowNearestExistingFolder(const QString& path)
{
    const QString existing = NearestExistingFolder(path);
    if (existing.isEmpty())
        return;
    FDirectory = existing;
    RebuildTree(existing);
}

QTreeWidgetItem* TFrame_Dir::NewNode(const QString& name, bool hidden) const
{
    auto* node = new QTreeWidgetItem;
    node->setText(0, ShownName(name));
    node->setData(0, NameRole, name);
    SetImage(node, hidden ? imHiddenFolder : imFolder);
    return node;
}

void TFrame_Dir::InsertSorted(QTreeWidgetItem* parent, std::vector<QTreeWidgetItem*>& nodes)
{
    // Sorted once before they go in: one key per name instead of a comparison of texts per
    // step, and one insertion for the whole level.
    std::vector<QString> names;
    names.reserve(nodes.size());
    for (QTreeWidgetItem* node : nodes)
        names.push_back(node->data(0, NameRole).toString());
    QList<QTreeWidgetItem*> sorted;
    sorted.reserve(qsizetype(nodes.size()));
    for (size_t i : NameOrder(std::vector<QStringView>(names.cbegin(), names.cend())))
        sorted.append(nodes[i]);
    parent->addChildren(sorted);
}

void TFrame_Dir::AddSubfolders(const QString& path, QTreeWidgetItem* parent, bool deep)
{
    if (path.isEmpty() || !parent)
        return;
    // Called alone, outside a rebuild or an expansion: a listing pass of its own.
    const bool ownListing = !FListing;
    if (ownListing)
        FListing = std::make_unique<TListing>(MountedVolumes());
    const TSubFolderFilter filter{mnu_ShowHiddenDirs->isChecked(), mnu_ShowSysDirs->isChecked()};
    std::vector<TSubFolder> subfolders;
    // A folder that cannot be read (or is gone) simply has no children. Deep: one level
    // below as well, so that each new node's expand button is exact; the nodes below them
    // show one until they are listed themselves.
    ListSubFolders(path, filter, FListing->System, subfolders, deep);

    std::vector<QTreeWidgetItem*> nodes;
    nodes.reserve(subfolders.size());
    for (const TSubFolder& sub : subfolders) {
        QTreeWidgetItem* node = NewNode(sub.Name, sub.Hidden);
        if (deep) {
            std::vector<QTreeWidgetItem*> grandchildren;
            grandchildren.reserve(sub.Below.size());
            for (const TSubFolder& b : sub.Below) {
                QTreeWidgetItem* grandchild = NewNode(b.Name, b.Hidden);
                grandchild->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                grandchildren.push_back(grandchild);
            }
            if (!grandchildren.empty())
                InsertSorted(node, grandchildren);
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        } else {
            node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        nodes.push_back(node);
    }
    InsertSorted(parent, nodes);
    parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (ownListing)
        FListing.reset();
}

void TFrame_Dir::RebuildTree(const QString& value)
{
    const QString path = TidyFolderPath(value);
    if (path.isEmpty() || !IsExistingFolder(path))
        return;
    FRebuilding = true;
    TVDir->setUpdatesEnabled(false);
    TVDir->clear();

    const std::vector<TVolume> mounted = MountedVolumes();
    FListing = std::make_unique<TListing>(mounted);
    const TVolume volume = VolumeOf(mounted, path);
    FNetworkMode = volume.Kind == TDriveKind::Remote;
    const QString rootPath = volume.MountPoint;

    auto* root = new QTreeWidgetItem;
    root->setText(0, ShownName(rootPath));
    root->setData(0, NameRole, rootPath);
    SetRootImage(root, volume);
    TVDir->addTopLevelItem(root);

    if (PathHasAttribute(path, TFolderAttribute::Hidden) && !mnu_ShowHiddenDirs->isChecked())
        mnu_ShowHiddenDirs->setChecked(true);
    if (PathHasAttribute(path, TFolderAttribute::System) && !mnu_ShowSysDirs->isChecked())
        mnu_ShowSysDirs->setChecked(true);

    FVolumeInfo = FNetworkMode ? QString()
                               : QStringLiteral("( ") + GetVolumeName(rootPath)
                                     + QStringLiteral(", frei: ") + GetDiskFreeText(rootPath)
                                     + QStringLiteral(" )");
    edPath->setEditText(path);

    // The walk from the root down to the folder; each folder on the way is listed again
    // with the level below it.
    const bool deep = !FNetworkMode;
    AddSubfolders(rootPath, root, deep);
    QTreeWidgetItem* target = root;
    QString walked = rootPath;
    const QStringList fields = IsBelow(path, rootPath)
        ? path.mid(rootPath == QLatin1String("/") ? 1 : rootPath.size() + 1).split(u'/')
        : QStringList();
    for (const QString& field : fields) {
        walked = IncludeBackslash(walked) + field;
        QTreeWidgetItem* found = FindNodeByPath(FoldPathCase(walked));
        if (!found) {
            // A parent that can be passed but not read lists nothing; the folder is there all
            // the same (the path exists), so it gets its node.
            found = NewNode(field, field.startsWith(u'.'));
            target->addChild(found);
        }
        qDeleteAll(found->takeChildren());
        AddSubfolders(walked, found, deep);
        target = found;
    }

    for (QTreeWidgetItem* node = target; node; node = node->parent())
        node->setExpanded(true);
    TVDir->setUpdatesEnabled(true);
    TVDir->setCurrentItem(target);
    // In the middle, with the folders around and below it in view.
    TVDir->scrollToItem(target, QAbstractItemView::PositionAtCenter);
    // The tree's left side shows where the folder lies; a long name may run off the right.
    TVDir->horizontalScrollBar()->setValue(0);
    FListing.reset();
    FRebuilding = false;
    if (OnDirSelect)
        OnDirSelect(path);
}

void TFrame_Dir::KeepCurrentInView()
{
    QTreeWidgetItem* current = TVDir->currentItem();
    if (!current || FRebuilding)
        return;
    // The folder shown stays in sight, whatever the window did to the tree's height; the
    // tree's sideways position is the user's.
    const int across = TVDir->horizontalScrollBar()->value();
    TVDir->scrollToItem(current, QAbstractItemView::EnsureVisible);
    TVDir->horizontalScrollBar()->setValue(across);
}

QString TFrame_Dir::GetNodePath(const QTreeWidgetItem* node) const
{
    QStringList names;
    for (; node; node = node->parent())
        names.prepend(node->data(0, NameRole).toString());
    if (names.isEmpty())
        return QString();
    QString path = names.first();
    for (qsizetype i = 1; i < names.size(); ++i)
        path = IncludeBackslash(path) + names.at(i);
    return path;
}

QTreeWidgetItem* TFrame_Dir::FindNodeByPath(const QString& target) const
{
    const QString wanted = FoldPathCase(target);
    if (wanted.isEmpty())
        return nullptr;
    // Depth first in tree order; a node whose path does not lead to the target cannot hold
    // it, so its children are skipped. Whole names only: "Bilder" never finds "Bilder alt".
    std::function<QTreeWidgetItem*(QTreeWidgetItem*, const QString&)> visit =
        [&](QTreeWidgetItem* node, const QString& path) -> QTreeWidgetItem* {
        const QString folded = FoldPathCase(path);
        if (folded == wanted)
            return node;
        if (!IsBelow(wanted, folded))
            return nullptr;
        const QString prefix = IncludeBackslash(path);
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            if (QTreeWidgetItem* hit = visit(child, prefix + child->data(0, NameRole).toString()))
                return hit;
        }
        return nullptr;
    };
    for (int i = 0; i < TVDir->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = TVDir->topLevelItem(i);
        if (QTreeWidgetItem* hit = visit(root, root->data(0, NameRole).toString()))
            return hit;
    }
    return nullptr;
}

bool TFrame_Dir::PathHasAttribute(const QString& value, TFolderAttribute attribute) const
{
    const QString path = TidyFolderPath(value);
    if (path.isEmpty())
        return false;
    const std::vector<TVolume> mounted = MountedVolumes();
    const QString root = VolumeOf(mounted, path).MountPoint;
    const TSystemFolders system(mounted);
    // The folder and its parents, down to but not including the volume's mount point.
    for (QString folder = path; IsBelow(folder, root);) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        const QString name = folder.mid(slash + 1);
        const QString parent = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        const bool has = attribute == TFolderAttribute::Hidden
            ? name.startsWith(u'.')
            : system.IsSystemEntry(EncodeFileName(parent), EncodeFileName(name));
        if (has)
            return true;
        folder = parent;
    }
    return false;
}

void TFrame_Dir::SetRootImage(QTreeWidgetItem* node, const TVolume& volume)
{
    int image = imFolder;
    switch (volume.Kind) {
    case TDriveKind::Floppy: image = imFloppy; break;
    case TDriveKind::Fixed: image = imHardDisk; break;
    case TDriveKind::Removable: image = imRemovable; break;
    case TDriveKind::Remote: image = imNetwork; break;   // a network volume is a share
    case TDriveKind::CDRom: image = imCDRom; break;
    case TDriveKind::RamDisk: image = imFolder; break;
    case TDriveKind::None: image = imFolder; break;
    }
    SetImage(node, image);
}

int TFrame_Dir::NodeImage(const QTreeWidgetItem* node)
{
    return node ? node->data(0, ImageRole).toInt() : -1;
}

// ---- tree events ------------------------------------------------------------------------

void TFrame_Dir::TVDirExpanding(QTreeWidgetItem* node)
{
    if (isHidden() || FRebuilding || FRelisting || !node)
        return;
    // The children are made again and the current node may be among them: it is looked up
    // by its path afterwards, so that the folder shown does not change under the user.
    const QTreeWidgetItem* current = TVDir->currentItem();
    const QString currentPath = current ? GetNodePath(current) : QString();
    FRelisting = true;
    TVDir->setUpdatesEnabled(false);
    try {
        FListing = std::make_unique<TListing>(MountedVolumes());
        qDeleteAll(node->takeChildren());
        AddSubfolders(GetNodePath(node), node, !FNetworkMode);
    } catch (...) {
        // A folder that cannot be listed keeps what was added before the error.
    }
    FListing.reset();
    bool lost = false;
    const QTreeWidgetItem* now = TVDir->currentItem();
    if (!currentPath.isEmpty() && (!now || GetNodePath(now) != currentPath)) {
        QTreeWidgetItem* again = FindNodeByPath(currentPath);
        lost = !again;
        TVDir->setCurrentItem(again ? again : node);
    }
    TVDir->setUpdatesEnabled(true);
    FRelisting = false;
    // The current folder lay deeper than one level below: the expanded node takes its place,
    // as a collapse would have moved the selection there.
    if (lost)
        TVDirChange();
}

void TFrame_Dir::TVDirChange()
{
    if (isHidden() || FChanging || FRelisting)
        return;
    const QTreeWidgetItem* node = TVDir->currentItem();
    if (!node)
        return;
    const QString path = GetNodePath(node);
    if (PathIsGone(path)) {
        // Removed since it was listed. The rebuild deletes the node the tree is making
        // current, so it waits until the tree is done with it.
        QMetaObject::invokeMethod(
            this, [this, path] { ShowNearestExistingFolder(path); }, Qt::QueuedConnection);
        return;
    }
    FChanging = true;
    QPointer<TFrame_Dir> self(this);
    SetDirectory(path);
    if (self)
        FChanging = false;
}

void TFrame_Dir::TVDirMouseDown(const QPoint& pos)
{
    PopDirMenu->popup(TVDir->viewport()->mapToGlobal(pos));
}

// ---- path row ---------------------------------------------------------------------------

QString TFrame_Dir::TypedFolder() const
{
    return AbsoluteFolderPath(edPath->currentText(), FDirectory);
}

void TFrame_Dir::GoToTypedFolder()
{
    const QString folder = TidyFolderPath(TypedFolder());
    if (edPath->currentText().isEmpty())
        return;
    if (folder.isEmpty() || !IsExistingFolder(folder)) {
        // Said where the user looks, without a window to close; the next edit takes it back.
        FPathMark->Mark(QStringLiteral("Das Verzeichnis „%1“ gibt es nicht.")
                            .arg(edPath->currentText()));
        return;
    }
    SetDirectory(folder);
    // Also where nothing was rebuilt (the folder shown, typed as "." or "~"): the box reads
    // the folder it stands for.
    if (edPath->currentText() != FDirectory)
        edPath->setEditText(FDirectory);
}

bool TFrame_Dir::PathMissing() const
{
    return FPathMark->Marked();
}

void TFrame_Dir::PathEdited()
{
    FPathMark->Clear();
}

void TFrame_Dir::edPathKeyPress()
{
    GoToTypedFolder();
}

void TFrame_Dir::edPathClick()
{
    GoToTypedFolder();
}

void TFrame_Dir::edPathDropDown()
{
    if (isHidden())
        return;
    const QFontMetrics metrics(TVDir->font());
    int widest = 0;
    for (int i = 0; i < edPath->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(edPath->itemText(i)));
    edPath->view()->setMinimumWidth(std::max(widest, 250) + 30);
}

void TFrame_Dir::bnGotoDirClick()
{
    GoToTypedFolder();
}

// ---- user folders -----------------------------------------------------------------------

void TFrame_Dir::bnUserDirsClick()
{
    PopupUnderButton(bnUserDirs, PopSystemDirs);
}

void TFrame_Dir::PopSystemDirsPopup()
{
    const QString documents = GetSpecialFolderPath(TSpecialFolder::Personal);
    const QString desktop = GetSpecialFolderPath(TSpecialFolder::Desktop);
    QString pictures;
    QString music;
    if (IsModernOSName(OSName)) {
        ed->setText(QStringLiteral("Dokumente"));
        eb->setText(QStringLiteral("Bilder"));
        em->setText(QStringLiteral("Musik"));
        pictures = GetSpecialFolderPath(TSpecialFolder::Pictures);
        music = GetSpecialFolderPath(TSpecialFolder::Music);
    } else {
        pictures = documents.isEmpty() ? QString()
                                       : IncludeBackslash(documents) + QStringLiteral("Eigene Bilder");
        music = documents.isEmpty() ? QString()
                                    : IncludeBackslash(documents) + QStringLiteral("Eigene Musik");
    }
    const std::pair<QAction*, QString> entries[] = {
        {ed, documents}, {eb, pictures}, {em, music}, {Desktop1, IncludeBackslash(desktop)}};
    for (const auto& [entry, folder] : entries) {
        entry->setData(folder);
        entry->setToolTip(folder);
        entry->setStatusTip(folder);
    }
}

void TFrame_Dir::edClick(QAction* entry)
{
    if (!entry)
        return;
    const QString folder = entry->data().toString();
    if (folder.isEmpty() || !IsExistingFolder(TidyFolderPath(folder)))
        return;
    edPath->setEditText(folder);
    SetDirectory(folder);
}

void TFrame_Dir::mnu_OtherDirClick()
{
    const QString chosen = BrowseForFolder(edPath->currentText(), TSpecialFolder::Desktop,
                                           QStringLiteral("Wählen Sie ein Verzeichnis aus:"));
    if (chosen.isEmpty() || !IsExistingFolder(TidyFolderPath(chosen)))
        return;
    edPath->setEditText(chosen);
    SetDirectory(chosen);
}

// ---- recent folders ---------------------------------------------------------------------

void TFrame_Dir::AddRecentDir(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QString folded = FoldPathCase(folder);
    int at = edPath->count();
    for (int i = 0; i < edPath->count(); ++i) {
        const QString entry = edPath->itemText(i);
        if (FoldPathCase(entry) == folded)
            return;
        if (at == edPath->count() && NameCollator().Less(folder, entry))
            at = i;
    }
    // Inserting changes the edit text of a combo box that had none; the typed text stays.
    const QString text = edPath->currentText();
    edPath->insertItem(at, folder);
    edPath->setEditText(text);
}

QStringList TFrame_Dir::RecentDirs() const
{
    QStringList dirs;
    for (int i = 0; i < edPath->count(); ++i)
        dirs << edPath->itemText(i);
    return dirs;
}

void TFrame_Dir::LoadRecentDirs(TIniFile* settings)
{
    std::unique_ptr<TIniFile> own;
    settings = SettingsOrOwn(settings, own);
    const QString value = settings->ReadString(GetFrameKey(this) + QStringLiteral("Dialog-Listen"),
                                               QStringLiteral("Filedirs"), QString());
    const int count = CountTokens(u'^', value);
    for (int i = 1; i <= count; ++i)
        AddRecentDir(FoldPathCase(GetToken(u'^', value, i)));
}

void TFrame_Dir::SaveRecentDirs(TIniFile* settings)
{
    std::unique_ptr<TIniFile> own;
    settings = SettingsOrOwn(settings, own);
    QString value;
    for (int i = 0; i < edPath->count(); ++i) {
        const QString entry = edPath->itemText(i);
        if (StorableRecentDir(entry))
            AppendDelimited(u'^', value, entry);
    }
    settings->WriteString(GetFrameKey(this) + QStringLiteral("Dialog-Listen"),
                          QStringLiteral("Filedirs"), value);
}
