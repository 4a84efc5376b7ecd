/*
 * Builds and runs the "open with" dialog: a list of applications split under headings into those
 * that declare the file's type and the rest, plus a line for a typed command. The constructor
 * fills the list, and the row and text edits keep the Open button enabled only while something can
 * be run. A typed command always wins over the selected row: ChosenAppId returns empty while the
 * command line holds text. ShowOpenWithDialog runs the dialog modally, copies the choice out
 * before deleting it, then starts either the command or the application.
 */
#include "platform/OpenWithDialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/FileOps.h"
#include "platform/ShellIcons.h"

namespace {

constexpr int AppIdRole = Qt::UserRole;

// An absolute path is loaded as an icon file, any other non-empty name through the icon theme. If
// that fails, the theme's "-symbolic" variant and then a generic executable icon are tried.
QIcon AppIcon(const QString& name)
{
    EnsureIconTheme();
    QIcon icon;
    if (name.startsWith(u'/'))
        icon = QIcon(name);
    else if (!name.isEmpty())
        icon = QIcon::fromTheme(name);
    // For an empty name the first alternative is just "-symbolic", which the leading-dash test
    // skips.
    for (const QString& alternative :
         {name + QStringLiteral("-symbolic"), QStringLiteral("application-x-executable")})
        if (icon.isNull() && !alternative.startsWith(u'-'))
            icon = QIcon::fromTheme(alternative);
    // A bare session's theme may have none of them: every row still gets a picture.
    if (icon.isNull())
        icon = IconAtEveryRatio([](qreal ratio) { return FileTypeIcon(QStringLiteral("Programm"), true, ratio); });
    return icon;
}

// With no flags the row can be neither selected nor activated; the double-click handler and the
// initial selection test ItemIsSelectable to tell headings from applications.
void AddHeading(QListWidget* list, const QString& text)
{
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::NoItemFlags);
    QFont font = list->font();
    font.setBold(true);
    item->setFont(font);
}

} // namespace

TOpenWithDialog::TOpenWithDialog(QWidget* owner, const QString& fileName,
                                 const std::vector<TAppEntry>& apps)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("OpenWithDialog"));
    setWindowTitle(QStringLiteral("Öffnen mit"));
    resize(420, 460);

    lbFile = new QLabel(QStringLiteral("Wählen Sie das Programm, mit dem \u201E%1\u201C geöffnet "
                                       "werden soll:")
                            .arg(DisplayFileName(fileName.mid(fileName.lastIndexOf(u'/') + 1))),
                        this);
    lbFile->setObjectName(QStringLiteral("lbFile"));
    lbFile->setWordWrap(true);

    lbApps = new QListWidget(this);
    lbApps->setObjectName(QStringLiteral("lbApps"));
    lbApps->setIconSize(QSize(24, 24));
    bool headed = false;
    bool othersHeaded = false;
    // Each heading is added only once, just before the first entry of its kind, so the entries'
    // order decides where both headings land.
    for (const TAppEntry& app : apps) {
        if (app.ForType && !headed) {
            AddHeading(lbApps, QStringLiteral("Empfohlene Programme"));
            headed = true;
        }
        if (!app.ForType && !othersHeaded) {
            AddHeading(lbApps, QStringLiteral("Andere Programme"));
            othersHeaded = true;
        }
        auto* item = new QListWidgetItem(AppIcon(app.IconName), app.Name, lbApps);
        item->setData(AppIdRole, app.Id);
        item->setToolTip(app.Id);
    }

    auto* commandLabel = new QLabel(QStringLiteral("Eigener Befehl:"), this);
    edCommand = new QLineEdit(this);
    edCommand->setObjectName(QStringLiteral("edCommand"));
    edCommand->setPlaceholderText(QStringLiteral("Programm und Argumente, %f für die Datei"));
    commandLabel->setBuddy(edCommand);

    bnOpen = new QPushButton(QStringLiteral("Öffnen"), this);
    bnOpen->setObjectName(QStringLiteral("bnOpen"));
    bnOpen->setDefault(true);
    bnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bnOpen);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbFile);
    layout->addWidget(lbApps, 1);
    layout->addWidget(commandLabel);
    layout->addWidget(edCommand);
    layout->addLayout(buttons);

    connect(bnOpen, &QPushButton::clicked, this, &QDialog::accept);
    connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Clearing the command first makes ChosenAppId report the clicked row instead of any typed
    // text. Heading rows are ignored.
    connect(lbApps, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item->flags() & Qt::ItemIsSelectable) {
            edCommand->clear();
            accept();
        }
    });
    connect(lbApps, &QListWidget::currentItemChanged, this, [this] { UpdateOpenButton(); });
    connect(edCommand, &QLineEdit::textChanged, this, [this] { UpdateOpenButton(); });

    // The first application that declares the type is the likely choice.
    for (int i = 0; i < lbApps->count(); ++i)
        if (lbApps->item(i)->flags() & Qt::ItemIsSelectable) {
            // Only when the first entry declares the type is a row preselected; otherwise the list
            // starts with no current row.
            if (apps.front().ForType)
                lbApps->setCurrentRow(i);
            break;
        }
    UpdateOpenButton();
    // Focus goes to the command line unless a row was preselected, in which case the list takes
    // it.
    edCommand->setFocus();
    if (lbApps->currentItem())
        lbApps->setFocus();
}

bool TOpenWithDialog::SelectApp(const QString& appId)
{
    for (int i = 0; i < lbApps->count(); ++i)
        if (lbApps->item(i)->data(AppIdRole).toString() == appId && !appId.isEmpty()) {
            lbApps->setCurrentRow(i);
            return true;
        }
    return false;
}

QString TOpenWithDialog::ChosenCommand() const
{
    return edCommand->text().trimmed();
}

QString TOpenWithDialog::ChosenAppId() const
{
    if (!ChosenCommand().isEmpty())
        return {};
    const QListWidgetItem* item = lbApps->currentItem();
    return item ? item->data(AppIdRole).toString() : QString();
}

void TOpenWithDialog::UpdateOpenButton()
{
    // Enabled when a command is typed or an application row with a non-empty id is current.
    bnOpen->setEnabled(!ChosenCommand().isEmpty() || !ChosenAppId().isEmpty());
}

TOpenWithResult ShowOpenWithDialog(QWidget* owner, const QString& path, QString* error)
{
    // On the heap: its owner may be destroyed while the dialog's own loop runs, and would
    // take the dialog with it.
    QPointer<TOpenWithDialog> dialog =
        new TOpenWithDialog(owner, path, ApplicationsForType(FileContentType(path)));
    const int result = dialog->exec();
    // The QPointer is null when the dialog was destroyed along with its owner during exec.
    if (!dialog)
        return TOpenWithResult::Cancelled;
    // Both choices are read before the delete below, since they come from the dialog's widgets.
    const QString command = dialog->ChosenCommand();
    const QString appId = dialog->ChosenAppId();
    delete dialog;
    if (result != QDialog::Accepted)
        return TOpenWithResult::Cancelled;
    bool started = false;
    // A typed command takes precedence; with neither a command nor an application the accepted
    // dialog still counts as cancelled.
    if (!command.isEmpty())
        started = LaunchCommandLine(command, path, error);
    else if (!appId.isEmpty())
        started = LaunchApplication(appId, path, error);
    else
        return TOpenWithResult::Cancelled;
    return started ? TOpenWithResult::Started : TOpenWithResult::Failed;
}
