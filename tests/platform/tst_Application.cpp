// The application class: Qt's own texts in German, whatever the locale the program starts in.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTranslator>

#include <memory>

#include "platform/Application.h"
#include "tests/helpers/PickerDriver.h"
#include "tests/helpers/TestDir.h"
#include "tools/nv_FrameTools.h"

namespace {

// What a text box's edit menu offers, mnemonics and shortcuts as shown.
QStringList EditMenuTexts()
{
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

// The edit menu in German, as Qt's own catalog words it.
const QStringList GermanEditMenu = {
    QStringLiteral("&Rückgängig\tStrg+Z"), QStringLiteral("Wieder&herstellen\tStrg+Y"),
    QStringLiteral("&Ausschneiden\tStrg+X"), QStringLiteral("&Kopieren\tStrg+C"),
    QStringLiteral("Einf&ügen\tStrg+V"), QStringLiteral("Löschen"),
    QStringLiteral("Alles auswählen\tStrg+A"),
};

} // namespace

TEST(Application, QtTextsAreGermanInTheCLocale)
{
    ASSERT_TRUE(LoadGermanQtTranslations()) << "Qt's German catalog (qt6-translations-l10n)";
    EXPECT_EQ(EditMenuTexts(), GermanEditMenu);

    // The folder picker of "Anderes Verzeichnis...": every caption and button it shows.
    TestDir dir;
    QStringList shown;
    WhenPickerShows(
        [&](QFileDialog* picker) {
            for (const QLabel* label : picker->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty())
                    shown << label->text();
            for (const QAbstractButton* button : picker->findChildren<QAbstractButton*>())
                if (button->isVisible() && !button->text().isEmpty())
                    shown << button->text();
        },
        /*accept*/ false);
    BrowseForFolder(dir.Path(), TSpecialFolder::Desktop, QStringLiteral("Verzeichnis wählen"));
    for (const char* german : {"Suchen in:", "Verzeichnis:", "&Auswählen", "Abbrechen",
                               "Dateien des Typs:"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(german))) << german << " in " << shown.join(" | ").toStdString();
    for (const QString& text : shown)
        for (const char* english : {"Look in", "Directory", "Choose", "Cancel", "Files of type"})
            EXPECT_FALSE(text.contains(QLatin1String(english))) << text.toStdString();
}

TEST(Application, LoadingTwiceInstallsOneCatalog)
{
    ASSERT_TRUE(LoadGermanQtTranslations());
    ASSERT_TRUE(LoadGermanQtTranslations());
    EXPECT_EQ(qApp->findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(EditMenuTexts(), GermanEditMenu);
}

// A program needs no call of its own: the application class loads the catalog, whatever
// locale the program is started in.
TEST(Application, ProgramsWithTheApplicationClassSpeakGerman)
{
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/probe_application");
    for (const char* locale : {"C.UTF-8", "C", "en_US.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(probe, {});
        ASSERT_TRUE(process.waitForFinished(60000)) << probe.toStdString();
        ASSERT_EQ(process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput())
                                      .split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines, GermanEditMenu);
    }
}
