#include "platform/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/Errors.h"

namespace {
const QLatin1String TranslatorName("GermanQtTranslations");
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    LoadGermanQtTranslations();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowErrorMessage(ExceptionText(e));
    } catch (...) {
        ShowErrorMessage(QStringLiteral("Unbekannter Fehler"));
    }
    return false;
}

bool LoadGermanQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (app->findChild<QTranslator*>(TranslatorName, Qt::FindDirectChildrenOnly))
        return true;
    // Owned by the application, so it lives exactly as long as the texts it translates.
    auto* translator = new QTranslator(app);
    translator->setObjectName(TranslatorName);
    // qtbase holds every text of the widgets and dialogs we show; the German locale is
    // named outright, since the user's own (C, say, or English) is not the language we speak.
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
