#include "frames/FRDlgFileSelect.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QAbstractItemView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QAbstractSpinBox>
#include <QTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "controls/ListBox.h"
#include "frames/FRAMEDir.h"
#include "frames/FRAMEDrives.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRAMEImage.h"
#include "frames/nv_FrameImageDB.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Screens.h"
#include "tools/nv_FrameTools.h"

namespace {

class TEnterPressesButton : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        static_cast<QAbstractButton*>(watched)->animateClick();
        return true;
    }
};

const QLatin1String PicWidthKey("FileDlgPicwidth");
const QLatin1String PicHeightKey("FileDlgPicHeight");
constexpr int DefaultPicWidth = 280;
constexpr int DefaultPicHeight = 250;
constexpr int MinPreviewHeight = 100;
constexpr int MaxRecentDirs = 20;
constexpr int DesignWidth = 815;
constexpr int DesignHeight = 554;
// lbSelectInfo keeps its distance from the right edge as designed.
constexpr int SelectInfoRight = DesignWidth - (514 + 287);
constexpr int MinFileListWidth = 490;
constexpr int MinLeftWidth = 150;
constexpr int MinTreeHeight = 100;

QWidget* Panel(QWidget* parent, const char* name)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    return panel;
}

QVBoxLayout* FillWith(QWidget* panel, QWidget* child)
{
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    return layout;
}

QSplitter* BevelledSplitter(Qt::Orientation orientation, int thickness, const char* name)
{
    auto* splitter = new QSplitter(orientation);
    splitter->setObjectName(QString::fromLatin1(name));
    splitter->setHandleWidth(thickness);
    splitter->setChildrenCollapsible(false);
    splitter->setStyleSheet(QStringLiteral(
        "QSplitter::handle { background: silver; border: 1px outset #e8e8e8; }"));
    return splitter;
}

constexpr int MaxVisitedFolders = 100;

// Keys that edit text belong to the box that has the focus, however the window uses them.
bool IsTextBox(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
           || qobject_cast<const QTextEdit*>(widget)
           || qobject_cast<const QPlainTextEdit*>(widget)
           || (qobject_cast<const QComboBox*>(widget)
               && static_cast<const QComboBox*>(widget)->isEditable());
}

// A stored size that is no number, or below nothing, counts as missing.
int ReadSize(TIniFile* settings, const QString& key, int def)
{
    const int value = settings->ReadInteger(OptionsSection, key, def);
    return value < 0 ? def : value;
}

} // namespace

TFRDlg_FileSelect::TFRDlg_FileSelect(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FRDlg_FileSelect"));
    setWindowTitle(QStringLiteral("FRDlg_FileSelect"));
    // "MS Sans Serif" does not exist here; the default sans font stands in for it.
    QFont formFont = font();
    formFont.setPixelSize(13);
    setFont(formFont);

    auto* outer = FillWith(this, nullptr);

    // Header band.
    Panel2 = Panel(this, "Panel2");
    Panel2->setFixedHeight(46);
    Panel2->setAutoFillBackground(true);
    QPalette white = Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel2->setPalette(white);
    Panel2->installEventFilter(this);
    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 9, 26, 26);
    const QIcon document = QIcon::fromTheme(
        QStringLiteral("text-x-generic"), QIcon(QStringLiteral(":/fileframes/icons/text-32.png")));
    Image1->setPixmap(document.pixmap(QSize(26, 26)));
    lbActionInfo = new QLabel(QStringLiteral("Eine oder mehrere Dateien auswählen"), Panel2);
    lbActionInfo->setObjectName(QStringLiteral("lbActionInfo"));
    QFont actionFont = formFont;
    actionFont.setPixelSize(17);
    actionFont.setBold(true);
    lbActionInfo->setFont(actionFont);
    QPalette blue = lbActionInfo->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lbActionInfo->setPalette(blue);
    lbActionInfo->move(48, 13);
    lbActionInfo->adjustSize();
    lbSelectInfo = new QLabel(QStringLiteral("Strg-Taste + Mausklick: mehrere Dateien auswählen"),
                              Panel2);
    lbSelectInfo->setObjectName(QStringLiteral("lbSelectInfo"));
    QFont hintFont(QStringLiteral("Arial"));
    hintFont.setPixelSize(12);
    lbSelectInfo->setFont(hintFont);
    lbSelectInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer->addWidget(Panel2);

    // Left column: drive bar, tree, preview.
    pnLeft = Panel(nullptr, "pnLeft");
    auto* leftLayout = FillWith(pnLeft, nullptr);
    FrDrives = new TFrame_Drives(pnLeft);
    FrDrives->setObjectName(QStringLiteral("FrDrives"));
    leftLayout->addWidget(FrDrives);
    Splitter2 = BevelledSplitter(Qt::Vertical, 6, "Splitter2");
    pnOben = Panel(nullptr, "pnOben");
    // A few rows of the tree stay in sight however tall the preview was stored.
    pnOben->setMinimumHeight(MinTreeHeight);
    FrDir = new TFrame_Dir(pnOben);
    FrDir->setObjectName(QStringLiteral("FrDir"));
    FillWith(pnOben, FrDir);
    pnUnten = Panel(nullptr, "pnUnten");
    pnUnten->setMinimumHeight(MinPreviewHeight);
    FrImage = new TFrame_Image(pnUnten);
    FrImage->setObjectName(QStringLiteral("FrImage"));
    FillWith(pnUnten, FrImage);
    Splitter2->addWidget(pnOben);
    Splitter2->addWidget(pnUnten);
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    leftLayout->addWidget(Splitter2, 1);

    // The file list right of Splitter1.
    Splitter1 = BevelledSplitter(Qt::Horizontal, 5, "Splitter1");
    FrFileLB = new TFrame_FileBoxExt2(nullptr);
    FrFileLB->setObjectName(QStringLiteral("FrFileLB"));
    // The strip below the list places its boxes and buttons for at least this width; a
    // splitter or a stored column width never squeezes them on top of each other.
    FrFileLB->setMinimumWidth(MinFileListWidth);
    pnLeft->setMinimumWidth(MinLeftWidth);
    Splitter1->addWidget(pnLeft);
    Splitter1->addWidget(FrFileLB);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    outer->addWidget(Splitter1, 1);

    StatusBarFileInfo = new QStatusBar(this);
    StatusBarFileInfo->setObjectName(QStringLiteral("StatusBarFileInfo"));
    StatusBarFileInfo->setFixedHeight(24);
    const int panelWidths[2] = {150, 400};
    for (int i = 0; i < 2; ++i) {
        auto* panel = new QLabel(StatusBarFileInfo);
        // Its text names what it counts; a change is told to a screen reader as a new name.
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i + 1));
        panel->setFixedWidth(panelWidths[i]);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBarFileInfo->addWidget(panel);
        FStatusPanels[i] = panel;
    }
    outer->addWidget(StatusBarFileInfo);

    // Narrower, the hint in the header band would run into the title.
    setMinimumSize(std::max(MinLeftWidth + 5 + MinFileListWidth,
                            lbActionInfo->geometry().right() + 16 + SelectInfoWidth() + SelectInfoRight),
                   420);
    resize(DesignWidth, DesignHeight);
    OrderTabStops();
    FormCreate();
}

void TFRDlg_FileSelect::OrderTabStops()
{
    // Tab goes through the window as it reads: the drives, the path and the tree, the
    // preview's switch, the view buttons and the list, then the strip below the list.
    QList<QWidget*> stops;
    for (QToolButton* drive : FrDrives->DriveButtons())
        stops.append(drive);
    stops << FrDir->edPath << FrDir->bnGotoDir << FrDir->bnUserDirs << FrDir->TVDir
          << FrImage->cbPicPreview() << FrFileLB->bnDetails() << FrFileLB->bnList()
          << FrFileLB->bnBiglist() << FrFileLB->bnImageList() << FrFileLB->bnSize()
          << FrFileLB->Files() << FrFileLB->edFile() << FrFileLB->cbFilter()
          << FrFileLB->bnFilterAll() << FrFileLB->bnOK() << FrFileLB->bnEsc();
    for (qsizetype i = 1; i < stops.size(); ++i)
        setTabOrder(stops[i - 1], stops[i]);
    // Enter on a button the keyboard came to presses that button, as Space does; the
    // dialog's default button would otherwise take it and close the dialog with whatever
    // happened to be chosen.
    auto* enterPresses = new TEnterPressesButton(this);
    for (QWidget* stop : stops)
        if (qobject_cast<QToolButton*>(stop))
            stop->installEventFilter(enterPresses);
}

TFRDlg_FileSelect::~TFRDlg_FileSelect()
{
    disconnect(qApp, nullptr, this, nullptr);
    FormDestroy();
    // The panels outlive this part of the dialog by a little; none may call back into it
    // (a tree being cleared still moves its current node).
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    FrDrives->OnDriveSelect = nullptr;
    FrDir->OnDirSelect = nullptr;
    FrFileLB->OnFileSelect = nullptr;
    FrFileLB->Files()->OnClick = nullptr;
}

// ---- creation and destruction ---------------------------------------------------------------

void TFRDlg_FileSelect::FormCreate()
{
    setSizeGripEnabled(true);

    FrDrives->OnDriveSelect = [this](const QString& drive) { FrDir->SetDirectory(drive); };
    FrDir->OnDirSelect = [this](const QString& folder) { FrFileLB->SetDirectory(folder); };
    FrFileLB->OnFileSelect = [this] { FilesChanged(); };

    FrFileLB->Files()->OnClick = [this] { FrFileslbFilesClick(); };
    // The panel's own Cancel handling calls reject(), which runs FrFileLBbnEscClick first.
    connect(FrFileLB->bnOK(), &QPushButton::clicked, this, [this] { FrFilesbnOKClick(); });
    QComboBox* filter = FrFileLB->cbFilter();
    disconnect(filter, &QComboBox::activated, FrFileLB, nullptr);
    // An editable combo box also reports a choice when the focus leaves it with a known
    // pattern typed in. The filter applies, but the focus goes where the user sent it
    // instead of being pulled back into the list.
    connect(filter, &QComboBox::activated, this, [this, filter] {
        FrFilescbFilterClick(filter->hasFocus() || filter->view()->isVisible() ? filter : nullptr);
    });
    // A click in the tree moves its selection without a notification; a move by keyboard
    // shows the folder as well, as a user expects.
    connect(FrDir->TVDir, &QTreeWidget::itemClicked, this, [this] { FrDirTVDirClick(); });
    connect(FrDir->TVDir, &QTreeWidget::currentItemChanged, this, [this] {
        if (FrDir->TVDir->hasFocus() && !FrDir->Rebuilding())
            FrDirTVDirClick();
    });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
    MakeKeys();
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { Splitter1Moved(); });
    // The pane beside each fixed one gives way first when the window shrinks; once it can
    // give no more, the fixed one is squeezed.
    for (QWidget* watched : {static_cast<QWidget*>(Splitter1), pnLeft,
                             static_cast<QWidget*>(Splitter2), pnUnten})
        watched->installEventFilter(this);
    FrFileLB->Files()->installEventFilter(this);

    if (SettingsFileName.isEmpty())
        InitSettingsLocation();  // a host that did not do it at its start
    std::unique_ptr<TIniFile> own;
    TIniFile* settings = SettingsOrOwn(nullptr, own);
    FLeftPane.Wanted = ReadSize(settings, PicWidthKey, DefaultPicWidth);
    FPreviewPane.Wanted = std::max(ReadSize(settings, PicHeightKey, DefaultPicHeight), MinPreviewHeight);
    ApplyPanelSizes();
    FrDir->LoadRecentDirs(settings);
    FrFileLB->LoadSettings(settings);
    if (!LoadWindowPos(this, true, settings)) {
        const TScreenFacts screens = CurrentScreenFacts();
        if (screens.WorkArea.isValid())
            move(screens.WorkArea.center() - rect().center());
    }
}

void TFRDlg_FileSelect::FormDestroy()
{
    // Each piece on its own: a settings file that refuses one write refuses them all, and
    // the user hears of it once; what the dialog returned has been read already.
    QString failure;
    const auto attempt = [&failure](const std::function<void()>& step) {
        try {
            step();
        } catch (const EIniFileError& e) {
            if (failure.isEmpty())
                failure = e.Message();
        }
    };
    std::unique_ptr<TIniFile> own;
    TIniFile* settings = SettingsOrOwn(nullptr, own);
    // Saved once at the end: a save per value would make closing wait for a sync each.
    settings->BeginUpdate();
    // The sizes the user gave the panes, not what a small window left of them.
    attempt([&] { settings->WriteInteger(OptionsSection, PicWidthKey, FLeftPane.Wanted); });
    attempt([&] { settings->WriteInteger(OptionsSection, PicHeightKey, FPreviewPane.Wanted); });
    attempt([&] { FrDir->SaveRecentDirs(settings); });
    attempt([&] { FrFileLB->SaveSettings(settings); });
    SaveWindowPos(this, settings);
    attempt([&] { settings->EndUpdate(); });
    // The picture's memory goes; the bitmap itself lives on for the next preview.
    PreviewBitmap() = QImage();
    if (!failure.isEmpty())
        ShowErrorMessageLater(failure);
}

void TFRDlg_FileSelect::ApplyPanelSizes()
{
    const int width = FLeftPane.Wanted;
    const int height = FPreviewPane.Wanted;
    const int total = std::max(Splitter1->width(), DesignWidth);
    Splitter1->setSizes({width, std::max(total - width - Splitter1->handleWidth(), 1)});
    const int column = std::max(Splitter2->height(), height + MinPreviewHeight);
    Splitter2->setSizes({std::max(column - height - Splitter2->handleWidth(), 1), height});
}

namespace {

// The fixed pane is the left one of Splitter1 and the lower one of Splitter2; the other one
// stretches with the window.
struct TSplitterFacts
{
    int Total;  // the splitter's length
    int Size;   // the fixed pane's
    int Spare;  // what the other pane could still give up
};

int Along(const QSplitter* splitter, const QSize& size)
{
    return splitter->orientation() == Qt::Horizontal ? size.width() : size.height();
}

QWidget* FixedPane(const QSplitter* splitter)
{
    return splitter->widget(splitter->orientation() == Qt::Horizontal ? 0 : 1);
}

TSplitterFacts FactsOf(const QSplitter* splitter)
{
    QWidget* fixed = FixedPane(splitter);
    const QWidget* other = splitter->widget(splitter->indexOf(fixed) == 0 ? 1 : 0);
    const int total = Along(splitter, splitter->size());
    const int size = Along(splitter, fixed->size());
    // Reckoned from the splitter: inside its layout the other pane may not have moved yet.
    return {total, size,
            total - splitter->handleWidth() - size - Along(splitter, other->minimumSize())};
}

} // namespace

TFRDlg_FileSelect::TPaneSize& TFRDlg_FileSelect::PaneOf(const QSplitter* splitter)
{
    return splitter == Splitter1 ? FLeftPane : FPreviewPane;
}

void TFRDlg_FileSelect::PaneResized(QSplitter* splitter, const QSize& before)
{
    QWidget* fixed = FixedPane(splitter);
    if (FGivingBack || before.isEmpty() || Along(splitter, before) == Along(splitter, fixed->size()))
        return;
    TPaneSize& pane = PaneOf(splitter);
    const TSplitterFacts facts = FactsOf(splitter);
    // A splitter the window left as it was: the user dragged its handle, or the host set the
    // sizes. Whatever the window does to the pane is looked at once its layout is done.
    if (facts.Total == pane.SplitterExtent)
        pane.Wanted = facts.Size;
}

void TFRDlg_FileSelect::KeepPaneSizeLater(QSplitter* splitter)
{
    TPaneSize& pane = PaneOf(splitter);
    if (pane.Queued)
        return;
    pane.Queued = true;
    // After the splitter has laid out its panes; a resize inside that layout would be undone.
    QMetaObject::invokeMethod(this, [this, splitter] {
        PaneOf(splitter).Queued = false;
        KeepPaneSize(splitter);
    }, Qt::QueuedConnection);
}

void TFRDlg_FileSelect::KeepPaneSize(QSplitter* splitter)
{
    TPaneSize& pane = PaneOf(splitter);
    if (FixedPane(splitter)->isHidden()) {
        // Shown again later, the pane's first size is the splitter's doing, not the user's.
        pane.SplitterExtent = -1;
        return;
    }
    const TSplitterFacts facts = FactsOf(splitter);
    pane.SplitterExtent = facts.Total;
    if (facts.Size >= pane.Wanted || facts.Spare <= 0)
        return;  // as the user wants it, or squeezed by a window too small for it
    // The window grew again: the pane takes back what it lost, as far as the room goes.
    const int back = std::min(pane.Wanted, facts.Size + facts.Spare);
    QList<int> sizes = {back, facts.Total - splitter->handleWidth() - back};
    if (splitter->orientation() == Qt::Vertical)
        std::swap(sizes[0], sizes[1]);
    FGivingBack = true;
    splitter->setSizes(sizes);
    FGivingBack = false;
}

// ---- showing and activation -------------------------------------------------------------

void TFRDlg_FileSelect::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    FormShow();
}

void TFRDlg_FileSelect::FormShow()
{
    if (!FDlgShowPic) {
        // The splitter hides its handle with the last pane: the tree reaches the status bar.
        pnUnten->hide();
    } else {
        pnUnten->show();
    }
    FrImage->setVisible(FDlgShowPic);
    if (!FShown) {
        // The stored sizes are applied against the real size of the laid-out window.
        layout()->activate();
        ApplyPanelSizes();
        KeepPaneSize(Splitter1);
        // The user comes to pick a file: arrows, Ctrl+click and Enter act on the list.
        FrFileLB->Files()->setFocus();
    }
    FShown = true;
    KeepPaneSizeLater(Splitter2);
    FPreviewShown = FPreviewShown || FDlgShowPic;
    // A folder read with this filter already is not read again: on a big folder that would
    // double the wait for the first rows. Changes made since are followed by the list itself.
    const QString filter = FrFileLB->cbFilter()->currentText();
    if (!filter.isEmpty() && filter != FrFileLB->Mask())
        FrFileLB->SetMask(filter);
}

bool TFRDlg_FileSelect::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && !FActivateQueued) {
        // Run after the activation has been delivered: the handler waits while events run,
        // which must not happen inside the window system's activation.
        FActivateQueued = true;
        QTimer::singleShot(0, this, [this] {
            FActivateQueued = false;
            FormActivate();
        });
    }
    return QDialog::event(event);
}

void TFRDlg_FileSelect::FormActivate()
{
    if (FActivating) {
        // An activation during the wait: the running handler goes round once more.
        FActivateAgain = true;
        return;
    }
    FActivating = true;
    QPointer<TFRDlg_FileSelect> self(this);
    do {
        FActivateAgain = false;
        WaitTicks(200);
        if (!self)
            return;
        LeaveVanishedFolder();
        if (!self)
            return;
        if (!FrFileLB->Directory().isEmpty())
            FrDir->SetDirectory(FrFileLB->Directory());
        if (!self)
            return;
        if (!FrDir->Directory().isEmpty() && FrFileLB->Directory().isEmpty())
            FrFileLB->SetDirectory(FrDir->Directory());
        if (!self)
            return;
        // A start folder that does not exist was ignored by both. The tree opens where its
        // path box points (the root, at first), so that the user is shown folders to go to
        // and the tree, the path box and the list agree.
        if (FrDir->Directory().isEmpty() && FrFileLB->Directory().isEmpty())
            FrDir->ShowNearestExistingFolder(FrDir->edPath->currentText());
        if (!self)
            return;
    } while (FActivateAgain);
    FActivating = false;
}

// ---- handlers ---------------------------------------------------------------------------

void TFRDlg_FileSelect::UpdateFileCounts()
{
    FStatusPanels[0]->setText(QStringLiteral(" %1 Dateien.").arg(FrFileLB->Files()->Count()));
    FStatusPanels[1]->setText(
        QStringLiteral(" %1 Dateien ausgewählt.").arg(FrFileLB->Files()->SelCount()));
}

void TFRDlg_FileSelect::FilesChanged()
{
    const QString folder = FrFileLB->Directory();
    // The same folder may come back written with or without its last '/'.
    const bool otherFolder = IncludeBackslash(folder) != IncludeBackslash(FListedFolder);
    if (otherFolder) {
        FListedFolder = folder;
        NoteFolderShown(folder);
    }
    // The picture shown belongs to the folder left, or to a file no longer chosen (deleted,
    // renamed, deselected by a name typed); nothing is chosen in a new folder yet.
    if (otherFolder || FrFileLB->SelectedFileName.isEmpty())
        FrImage->ShowPicture(QString());
    UpdateFileCounts();
    // The list has just been re-read (the folder watcher, F5) and found its folder gone.
    // Called inside the re-read: the move waits until it is over.
    if (!folder.isEmpty() && PathIsGone(folder))
        LeaveVanishedFolderLater();
}

void TFRDlg_FileSelect::LeaveVanishedFolderLater()
{
    if (FLeaveQueued)
        return;
    FLeaveQueued = true;
    QTimer::singleShot(0, this, [this] {
        FLeaveQueued = false;
        LeaveVanishedFolder();
    });
}

void TFRDlg_FileSelect::LeaveVanishedFolder()
{
    QString gone = FrFileLB->Directory();
    if (gone.isEmpty() || !PathIsGone(gone))
        gone = FrDir->Directory();
    if (gone.isEmpty() || !PathIsGone(gone))
        return;
    QPointer<TFRDlg_FileSelect> self(this);
    // The rebuilt tree tells the list its folder.
    FrDir->ShowNearestExistingFolder(gone);
    if (!self)
        return;
    const QString shown = FrDir->Directory();
    if (!shown.isEmpty() && IncludeBackslash(FrFileLB->Directory()) != IncludeBackslash(shown))
        FrFileLB->SetDirectory(shown);
}

// ---- keys and the folders visited -----------------------------------------------------

void TFRDlg_FileSelect::MakeKeys()
{
    const auto key = [this](const QKeySequence& sequence, bool inTextBoxes,
                            const std::function<void()>& action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [inTextBoxes, action] {
            if (inTextBoxes || !IsTextBox(QApplication::focusWidget()))
                action();
        });
    };
    key(QKeySequence(Qt::Key_Backspace), false, [this] { GoToParentFolder(); });
    key(QKeySequence(Qt::ALT | Qt::Key_Up), false, [this] { GoToParentFolder(); });
    key(QKeySequence(Qt::ALT | Qt::Key_Left), false, [this] { GoThroughHistory(-1); });
    key(QKeySequence(Qt::ALT | Qt::Key_Right), false, [this] { GoThroughHistory(1); });
    // Edits nothing, so it works from the name box too: the way to type a folder.
    key(QKeySequence(Qt::CTRL | Qt::Key_L), true, [this] {
        FrDir->edPath->setFocus(Qt::ShortcutFocusReason);
        FrDir->edPath->lineEdit()->selectAll();
    });
}

void TFRDlg_FileSelect::NoteFolderShown(const QString& folder)
{
    if (folder.isEmpty())
        return;
    // Back or forward: the folder gone to is the one the history points at.
    if (FVisitedAt >= 0 && IncludeBackslash(FVisited[FVisitedAt]) == IncludeBackslash(folder))
        return;
    // Anywhere else: what lay ahead is dropped, as in every browser.
    FVisited.erase(FVisited.begin() + FVisitedAt + 1, FVisited.end());
    FVisited.append(folder);
    if (FVisited.size() > MaxVisitedFolders)
        FVisited.removeFirst();
    FVisitedAt = int(FVisited.size()) - 1;
}

void TFRDlg_FileSelect::GoToFolder(const QString& folder)
{
    QPointer<TFRDlg_FileSelect> self(this);
    // The tree rebuilt for the folder tells the list; one whose node was already selected
    // does not, so the list is told here as well.
    FrDir->SetDirectory(folder);
    if (!self)
        return;
    if (IncludeBackslash(FrFileLB->Directory()) != IncludeBackslash(FrDir->Directory()))
        FrFileLB->SetDirectory(FrDir->Directory());
    if (self && !FrDir->Directory().isEmpty())
        FrDir->edPath->setEditText(FrDir->Directory());
}

void TFRDlg_FileSelect::GoToParentFolder()
{
    const QString folder = FrFileLB->Directory();
    if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/"))
        return;
    GoToFolder(QDir::cleanPath(folder + QStringLiteral("/..")));
}

void TFRDlg_FileSelect::GoThroughHistory(int step)
{
    for (int at = FVisitedAt + step; at >= 0 && at < FVisited.size(); at += step) {
        if (!IsExistingFolder(FVisited[at]))
            continue;
        FVisitedAt = at;
        GoToFolder(FVisited[at]);
        return;
    }
}

void TFRDlg_FileSelect::Splitter1Moved()
{
    FrFileLB->Files()->viewport()->update();
}

void TFRDlg_FileSelect::FrDirTVDirClick()
{
    const QString folder = FrDir->Directory();
    if (PathIsGone(folder)) {
        // A click on the node of the folder shown, removed since. Its node goes with the
        // rebuild, which must not run while the tree is still delivering the click.
        LeaveVanishedFolderLater();
        return;
    }
    FrFileLB->SetDirectory(folder);
    FrDir->edPath->setEditText(folder);
}

void TFRDlg_FileSelect::FocusChanged(QWidget* now)
{
    const bool inPath = now && (now == FrDir->edPath || FrDir->edPath->isAncestorOf(now));
    if (inPath == FPathHasFocus)
        return;
    FPathHasFocus = inPath;
    inPath ? FrDiredPathEnter() : frDiredPathExit();
}

void TFRDlg_FileSelect::FrDiredPathEnter()
{
    // Enter in the path box goes to the typed folder; it must not confirm the dialog.
    FrFileLB->bnOK()->setDefault(false);
}

void TFRDlg_FileSelect::frDiredPathExit()
{
    FrFileLB->bnOK()->setDefault(true);
}

void TFRDlg_FileSelect::FrFileslbFilesClick()
{
    QPointer<TFRDlg_FileSelect> self(this);
    FrFileLB->lbFilesClick();
    if (!self)
        return;
    if (!FrImage->isHidden() && FDlgShowPic) {
        // Moved by a key, the list knows where the key goes next if held: that picture is
        // decoded alongside, so the row the key stops on need not start its decode from
        // nothing.
        const TListBox* files = FrFileLB->Files();
        const int ahead = RowAhead(files->KeyStartRow(), files->ItemIndex(), files->Count());
        FrImage->RequestPicture(FrFileLB->SelectedFileName, FrFileLB->SelectedThumbnail(),
                                ahead >= 0 ? FrFileLB->GetFullFileName(ahead) : QString());
    }
    if (!self)
        return;
    FStatusPanels[1]->setText(
        QStringLiteral(" %1 Dateien ausgewählt.").arg(FrFileLB->Files()->SelCount()));
}

void TFRDlg_FileSelect::FrFilescbFilterClick(QObject* sender)
{
    FrFileLB->cbFilterClick(sender);
}

void TFRDlg_FileSelect::FrFilesbnOKClick()
{
    QWidget* focus = QApplication::focusWidget();
    const auto within = [focus](QWidget* box) {
        return focus && (focus == box || box->isAncestorOf(focus));
    };
    if (within(FrFileLB->cbFilter()) || within(FrDir->edPath))
        return;
    // A name typed into the name box is the answer; one of no listed file is refused.
    QPointer<TFRDlg_FileSelect> self(this);
    if (!FrFileLB->ConfirmTypedName() || !self)
        return;
    // Recent folders keep the spelling the file system needs to find them again.
    QComboBox* path = FrDir->edPath;
    const QString text = path->currentText();
    // The folder the files were chosen in, the one the list shows. A path typed but never
    // gone to is not remembered: it may name no folder, or one the user only meant to look at.
    QString folder = FrFileLB->Directory();
    if (folder.isEmpty())
        folder = FrDir->Directory();
    if (!folder.isEmpty())
        FrDir->AddRecentDir(FoldPathCase(QDir::cleanPath(folder)));
    if (path->count() > MaxRecentDirs) {
        path->removeItem(1);
        path->setEditText(text);
    }
    accept();
}

void TFRDlg_FileSelect::FrFileLBbnEscClick()
{
    TPicDBObj* cache = FrFileLB->PicDB();
    if (FrFileLB->ViewType() != QLatin1String("Imagelist") || !cache)
        return;
    cache->CancelRequest = true;
    // A run beneath this handler stops as soon as the handler returns; waiting for it here
    // would only hold up both until the time limit.
    if (FrFileLB->ThumbnailsRunning())
        return;
    QPointer<TFRDlg_FileSelect> self(this);
    QElapsedTimer waited;
    waited.start();
    while (self && cache->Busy && waited.elapsed() <= StopWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (self)
            cache = FrFileLB->PicDB();
        if (!cache)
            break;
    }
}

void TFRDlg_FileSelect::reject()
{
    if (FEscaping)
        return;  // pressed again while the first one waits
    FEscaping = true;
    QPointer<TFRDlg_FileSelect> self(this);
    FrFileLBbnEscClick();
    if (!self)
        return;
    FEscaping = false;
    QDialog::reject();
}

// ---- header band ------------------------------------------------------------------------

bool TFRDlg_FileSelect::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel2 && event->type() == QEvent::Resize)
        PlaceSelectInfo();
    else if ((watched == Splitter1 || watched == Splitter2) && event->type() == QEvent::Resize
             && FShown)
        KeepPaneSizeLater(static_cast<QSplitter*>(watched));
    else if ((watched == pnLeft || watched == pnUnten) && event->type() == QEvent::Resize && FShown)
        PaneResized(watched == pnLeft ? Splitter1 : Splitter2,
                    static_cast<QResizeEvent*>(event)->oldSize());
    else if (event->type() == QEvent::KeyRelease && FrFileLB && watched == FrFileLB->Files()
             && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        FrImage->KeyReleased();
    return QDialog::eventFilter(watched, event);
}

int TFRDlg_FileSelect::SelectInfoWidth() const
{
    // The stand-in font may be wider than the designed 287 pixels: the text grows to the left.
    return std::max(287, lbSelectInfo->fontMetrics().horizontalAdvance(lbSelectInfo->text()) + 4);
}

void TFRDlg_FileSelect::PlaceSelectInfo()
{
    const int width = SelectInfoWidth();
    lbSelectInfo->setGeometry(Panel2->width() - SelectInfoRight - width, 28, width, 15);
}
