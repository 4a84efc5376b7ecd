// The path box completes what the user types from the subfolders of the folder typed so far.
// The folder is read on a thread of the pool, so a folder of thousands of subfolders (or one
// on a slow medium) never holds up the keys; each keystroke in a folder already read only
// filters the names held.
#include "frames/FRAMEDir.h"

#include <QAbstractListModel>
#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QTreeWidget>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Collation.h"
#include "platform/Paths.h"
#include "platform/SubFolders.h"
#include "platform/Volumes.h"

namespace {

constexpr int MaxShownRows = 12;
constexpr int MinPopupWidth = 250;

// The subfolders offered: those of the folder read whose names begin with the text typed
// after the last '/', case aside. A row shows the name; its completion is the text typed up
// to that '/', the name and a '/', so that the user can type on into the folder chosen.
class TFolderNames : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // Filters the names held (only the short names are compared, so a keystroke in a folder
    // of ten thousand costs little); the same names and text again change nothing.
    void Set(const QString& typedFolder, const QString& begun,
             std::shared_ptr<const std::vector<QString>> names)
    {
        if (names == FNames && typedFolder == FTypedFolder && begun == FBegun)
            return;
        std::vector<int> rows;
        if (names) {
            rows.reserve(names->size());
            for (size_t i = 0; i < names->size(); ++i)
                if (QStringView((*names)[i]).startsWith(begun, Qt::CaseInsensitive))
                    rows.push_back(int(i));
        }
        beginResetModel();
        FTypedFolder = typedFolder;
        FBegun = begun;
        FNames = std::move(names);
        FRows = std::move(rows);
        endResetModel();
    }
    void Clear() { Set(QString(), QString(), nullptr); }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(FRows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!FNames || index.row() < 0 || size_t(index.row()) >= FRows.size())
            return {};
        const QString& name = (*FNames)[size_t(FRows[size_t(index.row())])];
        if (role == Qt::DisplayRole)
            return name;
        if (role == Qt::EditRole)
            return FTypedFolder + name + u'/';
        return {};
    }

private:
    QString FTypedFolder;
    QString FBegun;
    std::shared_ptr<const std::vector<QString>> FNames;
    std::vector<int> FRows;   // indexes into FNames
};

// What a listing thread hands back to; emptied when the panel goes, so that a thread still
// reading posts nothing.
struct TMailbox
{
    QMutex Lock;
    QObject* Receiver = nullptr;
};

struct TListingKey
{
    QString Folder;
    bool Hidden = false;
    bool System = false;

    bool operator==(const TListingKey& other) const
    {
        return Folder == other.Folder && Hidden == other.Hidden && System == other.System;
    }
};

// The subfolders of `key.Folder` in the order names are shown.
std::vector<QString> ReadSubfolderNames(const TListingKey& key, const TSystemFolders& system)
{
    std::vector<TSubFolder> found;
    ListSubFolders(key.Folder, TSubFolderFilter{key.Hidden, key.System}, system, found);
    std::vector<QStringView> views;
    views.reserve(found.size());
    for (const TSubFolder& sub : found)
        views.emplace_back(sub.Name);
    std::vector<QString> names;
    names.reserve(found.size());
    for (const size_t i : NameOrder(views))
        names.push_back(std::move(found[i].Name));
    return names;
}

} // namespace

class TFrame_Dir::TPathCompletion : public QObject
{
public:
    explicit TPathCompletion(TFrame_Dir* panel)
        : QObject(panel), FPanel(panel), FMailbox(std::make_shared<TMailbox>())
    {
        FMailbox->Receiver = this;
        FModel = new TFolderNames(this);
        FCompleter = new QCompleter(this);
        FCompleter->setObjectName(QStringLiteral("PathCompleter"));
        FCompleter->setModel(FModel);
        // The model holds only the folders that match: the completer filters nothing.
        FCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        FCompleter->setMaxVisibleItems(MaxShownRows);
        auto* popup = new QListView;
        popup->setObjectName(QStringLiteral("PathCompletions"));
        // A folder of thousands of subfolders is laid out without measuring every row.
        popup->setUniformItemSizes(true);
        popup->setFont(panel->TVDir->font());
        FCompleter->setPopup(popup);
        // After the completer's own filter, so it sees Enter first.
        popup->installEventFilter(this);

        // Not the line edit's completer: the line edit would complete at every key with
        // names of the folder read last, and lay the list out anew at its own width. A
        // completer given to the line edit, by a host, is asked instead.
        QLineEdit* line = panel->edPath->lineEdit();
        line->setCompleter(nullptr);
        FCompleter->setWidget(line);
        connect(line, &QLineEdit::textEdited, this, [this](const QString& text) { Typed(text); });
        // The arrows write the row chosen into the box, as typing it would; past the first
        // row the box has the text typed again.
        connect(FCompleter, qOverload<const QModelIndex&>(&QCompleter::highlighted), this,
                [this](const QModelIndex& row) {
                    FPanel->edPath->lineEdit()->setText(
                        row.isValid() ? row.data(Qt::EditRole).toString() : FTyped);
                });
        connect(FCompleter, qOverload<const QString&>(&QCompleter::activated), this,
                [this](const QString& text) {
                    FPanel->edPath->lineEdit()->setText(text);
                    GoThere();
                });
    }

    ~TPathCompletion() override
    {
        QMutexLocker lock(&FMailbox->Lock);
        FMailbox->Receiver = nullptr;
    }

    QCompleter* Completer() const { return FCompleter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched == FCompleter->popup()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The row chosen with the arrows, else the text as typed.
                const QModelIndex current = FCompleter->popup()->currentIndex();
                if (current.isValid())
                    FPanel->edPath->lineEdit()->setText(current.data(Qt::EditRole).toString());
                GoThere();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool Ours() const { return !FPanel->edPath->lineEdit()->completer(); }

    TListingKey KeyFor(const QString& typedFolder) const
    {
        const QString folder = QDir::cleanPath(AbsoluteFolderPath(
            typedFolder.isEmpty() ? QStringLiteral(".") : typedFolder, FPanel->Directory()));
        return {folder, FPanel->mnu_ShowHiddenDirs->isChecked(),
                FPanel->mnu_ShowSysDirs->isChecked()};
    }

    void Typed(const QString& text)
    {
        if (!Ours())
            return;
        FTyped = text;
        const QString typedFolder = text.left(text.lastIndexOf(u'/') + 1);
        const TListingKey key = KeyFor(typedFolder);
        if (key.Folder.isEmpty() || text.isEmpty()) {
            Hide();
            return;
        }
        if (FListed && FListedKey == key) {
            FModel->Set(typedFolder, text.mid(typedFolder.size()), FListed);
            Show();
            return;
        }
        // Names of another folder must not be offered meanwhile.
        Hide();
        FModel->Clear();
        if (FRequested && FRequestedKey == key)
            return;
        FRequested = true;
        FRequestedKey = key;
        // The mounts are looked up here: the table they come from belongs to this thread.
        QThreadPool::globalInstance()->start([mailbox = FMailbox, key, system = TSystemFolders()] {
            auto names =
                std::make_shared<const std::vector<QString>>(ReadSubfolderNames(key, system));
            QMutexLocker lock(&mailbox->Lock);
            if (!mailbox->Receiver)
                return;
            auto* receiver = static_cast<TPathCompletion*>(mailbox->Receiver);
            QMetaObject::invokeMethod(
                receiver, [receiver, key, names] { receiver->Listed(key, names); },
                Qt::QueuedConnection);
        });
    }

    void Listed(const TListingKey& key, std::shared_ptr<const std::vector<QString>> names)
    {
        // A folder typed past since (the reads of two folders may end in either order).
        if (!FRequested || !(FRequestedKey == key))
            return;
        FRequested = false;
        FListedKey = key;
        FListed = std::move(names);
        // Completed only while the user is still typing in that folder.
        QLineEdit* line = FPanel->edPath->lineEdit();
        if (line->hasFocus() || FPanel->edPath->hasFocus())
            Typed(line->text());
    }

    void Show()
    {
        if (FModel->rowCount() == 0) {
            Hide();
            return;
        }
        // Wide enough for long names where the box is narrow.
        QLineEdit* line = FPanel->edPath->lineEdit();
        const int width = std::max(FPanel->edPath->width(), MinPopupWidth);
        FCompleter->popup()->setMinimumWidth(width);
        FCompleter->complete(QRect(line->mapFrom(FPanel->edPath, QPoint(0, 0)).x(), 0, width,
                                   line->height()));
        // Nothing chosen until the user chooses: Enter goes where the text says.
        FCompleter->popup()->setCurrentIndex(QModelIndex());
    }

    void Hide()
    {
        if (FCompleter->popup()->isVisible())
            FCompleter->popup()->hide();
    }

    void GoThere()
    {
        Hide();
        // Read anew the next time: the user may come back after the folder has changed.
        FListed.reset();
        FPanel->GoToTypedFolder();
    }

    TFrame_Dir* FPanel;
    QString FTyped;   // the text as the user typed it
    TFolderNames* FModel = nullptr;
    QCompleter* FCompleter = nullptr;
    std::shared_ptr<TMailbox> FMailbox;
    TListingKey FListedKey;
    std::shared_ptr<const std::vector<QString>> FListed;
    bool FRequested = false;
    TListingKey FRequestedKey;
};

void TFrame_Dir::MakePathCompletion()
{
    FPathCompletion = new TPathCompletion(this);
}

QCompleter* TFrame_Dir::PathCompleter() const
{
    return FPathCompletion ? FPathCompletion->Completer() : nullptr;
}
