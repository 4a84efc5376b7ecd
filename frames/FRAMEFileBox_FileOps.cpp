// The file menu's own operations: open, open with, rename, delete and properties, the
// menu's keys and F5.
// They work on the rows' names as the file system holds them (see platform/Paths.h), so a
// name that is not UTF-8 is opened, renamed and deleted like any other.

#include "frames/FRAMEFileBox.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "frames/nv_FrameInput.h"
#include "platform/FileOps.h"
#include "platform/FileTransfer.h"
#include "platform/OpenWithDialog.h"
#include "platform/Paths.h"
#include "platform/ShellOpen.h"
#include "tools/nv_FrameTools.h"

namespace {

const QString OpenFailedText =
    QStringLiteral("Konnte Datei nicht öffnen, Datei entweder nicht vorhanden oder Typ unbekannt!");

QString Quoted(const QString& name)
{
    return QStringLiteral("\u201E") + DisplayFileName(name) + QStringLiteral("\u201C");
}

QString NameOf(const QString& fullName)
{
    return fullName.mid(fullName.lastIndexOf(u'/') + 1);
}

// Shows a message box with the given buttons; the index of the one pressed, -1 when the box
// was closed otherwise. The box lives on the heap: the panel that asks may be destroyed
// while it is up (its loop runs every pending event), and would take a box it owns with it.
int Ask(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
        const QStringList& buttons, int escapeButton, const QString& details = {})
{
    QPointer<QMessageBox> box =
        new QMessageBox(icon, title, text, QMessageBox::NoButton, owner);
    box->setObjectName(icon == QMessageBox::Question ? QStringLiteral("FileMenuQuestion")
                                                     : QStringLiteral("FileMenuMessage"));
    QList<QPushButton*> pushButtons;
    for (const QString& caption : buttons)
        pushButtons.append(box->addButton(caption, QMessageBox::ActionRole));
    box->setDefaultButton(pushButtons.front());
    if (escapeButton >= 0)
        box->setEscapeButton(pushButtons[escapeButton]);
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->exec();
    if (!box)
        return -1;
    const int answer = int(pushButtons.indexOf(qobject_cast<QPushButton*>(box->clickedButton())));
    delete box;
    return answer;
}

void Tell(QWidget* owner, QMessageBox::Icon icon, const QString& text,
          const QString& details = {})
{
    Ask(owner, icon, QCoreApplication::applicationName(), text, {QStringLiteral("OK")}, 0,
        details);
}

} // namespace

int TFrame_FileBox::CurrentFileRow() const
{
    if (FFiles->Count() == 0)
        return -1;
    const int i = FFiles->ItemIndex();
    return i < 0 ? 0 : i;
}

QStringList TFrame_FileBox::SelectedFullNames() const
{
    QList<int> rows;
    for (const QModelIndex& index : FFiles->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (const int row : rows)
        names.append(GetFullFileName(row));
    return names;
}

void TFrame_FileBox::lbFilesKeyUp(QKeyEvent* event)
{
    // A held key repeats its releases; the folder is read once, when the key comes up.
    if (event->key() == Qt::Key_F5 && !event->isAutoRepeat())
        ReadDirectory();
}

bool TFrame_FileBox::lbFilesKeyDown(QKeyEvent* event)
{
    // The keypad's Delete is the same key.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    QAction* item = nullptr;
    bool forGood = false;
    if (key == Qt::Key_F2 && modifiers == Qt::NoModifier) {
        item = FRenameFile;
    } else if (key == Qt::Key_Delete
               && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        item = FDeleteFile;
        forGood = modifiers == Qt::ShiftModifier;
    } else if (modifiers == Qt::ControlModifier && key == Qt::Key_C) {
        item = FCopyFile;
    } else if (modifiers == Qt::ControlModifier && key == Qt::Key_V) {
        item = FInsertFile;
    } else {
        return false;
    }
    // A held key would ask its question again at every repeat.
    if (event->isAutoRepeat())
        return true;
    UpdateFileMenu();
    if (!item->isEnabled() || !item->isVisible())
        return true;
    if (item == FDeleteFile)
        DeleteSelectedFiles(forGood);
    else
        item->trigger();
    return true;
}

void TFrame_FileBox::UpdateFileMenu()
{
    const bool changeable = frFileOperations && IsWritableFolder(FDirectory);
    bool filesToPaste = false;
    if (changeable) {
        if (const QClipboard* clipboard = QGuiApplication::clipboard())
            filesToPaste = !FileListFromMimeData(clipboard->mimeData()).isEmpty();
    }
    FInsertFile->setEnabled(changeable && filesToPaste);
    FRenameFile->setEnabled(changeable);
    FDeleteFile->setEnabled(changeable);
}

void TFrame_FileBox::mnu_OpenFileClick()
{
    OpenCurrentFile(false);
}

void TFrame_FileBox::mnu_OpenFileWithClick()
{
    OpenCurrentFile(true);
}

void TFrame_FileBox::OpenCurrentFile(bool pickApplication)
{
    const int row = CurrentFileRow();
    if (row < 0)
        return;
    const QString fileName = GetFullFileName(row);
    if (!EntryExists(fileName)) {
        Tell(this, QMessageBox::Warning, OpenFailedText);
        return;
    }
    QString error;
    if (!pickApplication
        && OpenWithDefaultApplication(fileName, &error) == TLaunchResult::Started)
        return;
    OpenFileWith(fileName);
}

void TFrame_FileBox::OpenFileWith(const QString& fileName)
{
    QPointer<TFrame_FileBox> self(this);
    QString error;
    const TOpenWithResult result = ShowOpenWithDialog(this, fileName, &error);
    if (result == TOpenWithResult::Failed)
        Tell(self, QMessageBox::Warning, OpenFailedText, error);
}

void TFrame_FileBox::mnu_RenameFileClick()
{
    const int row = CurrentFileRow();
    if (row < 0)
        return;
    const TFR_FileInfo* info = FileInfoAt(row);
    const QString folder = IncludeBackslash(info->Path);
    const QString oldName = info->Name;
    const QString source = folder + oldName;
    QPointer<TFrame_FileBox> self(this);

    QString text;
    {
        // No owner: the input window keeps to itself while it is up, whatever happens to
        // the panel meanwhile.
        TFrameInput input;
        input.setWindowTitle(QStringLiteral("Datei umbenennen..."));
        input.lbPrompt->setText(QStringLiteral("Bitte geben Sie einen neuen Namen ein:"));
        input.bnDir->hide();
        input.edInput->setText(oldName);
        if (input.exec() != QDialog::Accepted || !self)
            return;
        text = input.edInput->text();
    }
    if (text.isEmpty() || text == oldName)
        return;
    const QString leaf = NameOf(text);
    if (leaf.isEmpty() || leaf == QStringLiteral(".") || leaf == QStringLiteral("..")) {
        Tell(this, QMessageBox::Warning,
             Quoted(text) + QStringLiteral(" ist kein gültiger Dateiname."));
        return;
    }
    const QString destination = folder + text;

    QString message;
    QString error;
    TRenameResult result = TRenameResult::Failed;
    if (!EntryExists(source)) {
        message = QStringLiteral("Die Datei %1 ist nicht mehr vorhanden.").arg(Quoted(oldName));
    } else {
        // An existing file of the new name is never replaced: a rename that would destroy
        // another file is refused instead.
        result = RenameNoReplace(source, destination, &error);
        if (result == TRenameResult::CrossDevice) {
            // Into a folder on another volume: copied and deleted, with its attributes.
            if (EntryExists(destination))
                result = TRenameResult::Exists;
            else if (MoveFileSafe(source, destination))
                result = TRenameResult::Renamed;
            else
                result = TRenameResult::Failed;
        }
        if (result == TRenameResult::Exists)
            message = QStringLiteral("Es gibt bereits eine Datei namens %1. %2 wurde nicht "
                                     "umbenannt.")
                          .arg(Quoted(text), Quoted(oldName));
        else if (result == TRenameResult::Failed)
            message = QStringLiteral("%1 konnte nicht in %2 umbenannt werden.")
                          .arg(Quoted(oldName), Quoted(text));
    }

    ReadDirectory();
    if (!self)
        return;
    if (result == TRenameResult::Renamed) {
        const QString wanted = QDir::cleanPath(destination);
        for (int i = 0; i < FFiles->Count(); ++i) {
            if (GetFullFileName(i) == wanted) {
                // The host hears of it as of a click on the row: the name box, the preview
                // and the counts show the file under its new name.
                ChooseRow(i);
                break;
            }
        }
        return;
    }
    if (!error.isEmpty() && result == TRenameResult::Failed)
        message += QStringLiteral("\n\n") + error;
    Tell(this, QMessageBox::Warning, message);
}

void TFrame_FileBox::mnu_DeleteFileClick()
{
    DeleteSelectedFiles(QueryModifiers && (QueryModifiers() & Qt::ShiftModifier));
}

void TFrame_FileBox::DeleteSelectedFiles(bool forGood)
{
    if (FFiles->Count() == 0)
        return;
    const QStringList files = SelectedFullNames();
    if (files.isEmpty())
        return;
    QPointer<TFrame_FileBox> self(this);

    QString question;
    if (files.size() == 1)
        question = forGood ? QStringLiteral("Soll die Datei %1 endgültig gelöscht werden?")
                           : QStringLiteral("Soll die Datei %1 in den Papierkorb verschoben "
                                            "werden?");
    else
        question = forGood ? QStringLiteral("Sollen diese %1 Dateien endgültig gelöscht werden?")
                           : QStringLiteral("Sollen diese %1 Dateien in den Papierkorb "
                                            "verschoben werden?");
    question = question.arg(files.size() == 1 ? Quoted(NameOf(files.front()))
                                              : QString::number(files.size()));
    const int answer = Ask(this, QMessageBox::Question, QStringLiteral("Löschen"), question,
                           {QStringLiteral("Ja"), QStringLiteral("Nein")}, 1);
    if (!self)
        return;

    QStringList problems;
    if (answer == 0) {
        bool allForGood = forGood;  // files of a volume without trash: deleted for good
        for (const QString& file : files) {
            const QString name = Quoted(NameOf(file));
            if (!EntryExists(file)) {
                problems.append(name + QStringLiteral(": nicht mehr vorhanden"));
                continue;
            }
            QString error;
            if (!allForGood) {
                const TTrashResult trashed = MoveToTrash(file, &error);
                if (trashed == TTrashResult::Trashed)
                    continue;
                if (trashed == TTrashResult::Failed) {
                    problems.append(name + QStringLiteral(": ") + error);
                    continue;
                }
                const int choice = Ask(
                    this, QMessageBox::Question, QStringLiteral("Löschen"),
                    QStringLiteral("Für %1 gibt es auf diesem Laufwerk keinen Papierkorb. Soll "
                                   "die Datei endgültig gelöscht werden?")
                        .arg(name),
                    {QStringLiteral("Ja"), QStringLiteral("Ja, alle"), QStringLiteral("Nein"),
                     QStringLiteral("Abbrechen")},
                    3);
                if (!self)
                    return;
                if (choice == 2)
                    continue;
                if (choice != 0 && choice != 1)
                    break;
                allForGood = choice == 1;
            }
            if (!RemoveFile(file, &error))
                problems.append(name + QStringLiteral(": ") + error);
        }
    }

    // Also after a "no": whatever happened to the folder meanwhile is shown.
    ReadDirectory();
    if (!self || problems.isEmpty())
        return;
    Tell(this, QMessageBox::Warning,
         (problems.size() == 1 ? QStringLiteral("Eine Datei wurde nicht gelöscht:\n")
                               : QStringLiteral("%1 Dateien wurden nicht gelöscht:\n")
                                     .arg(problems.size()))
             + problems.join(u'\n'));
}

void TFrame_FileBox::mnu_ShowPropertiesClick()
{
    const int row = CurrentFileRow();
    if (row < 0)
        return;
    // No owner: the dialog keeps to itself whatever happens to the panel while it is up.
    ShowFileProperties(nullptr, GetFullFileName(row), QStringLiteral("Info"));
}
