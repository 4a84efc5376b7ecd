// pickmate's end: the time from the close of its last window to the end of its process, at
// several moments of what ran before, against a bare Qt program that shows one window and
// is closed the same way, side by side. The user sees the window go at once; what follows
// (stored settings, threads, freed rows) must not keep the process alive.
//
//   bench_pickmate_exit [--corpus DIR] [--repeat N] [--trace]
//
// The child process is this benchmark again, running pickmate's start and its main window
// as pickmate's main does, with settings of its own in a temporary folder; a timer plays the
// user. DIR is the thumbnail benchmark's corpus (bench/make_corpus.sh makes it); without it,
// small pictures are made. --trace prints, per pass, when each step after the close ended.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchChild.h"
#include "BenchFolders.h"
#include "demos/pickmate/mainprog.h"
#include "frames/FRAMEFileBoxExt2.h"
#include "frames/FRDlgFileSelect.h"
#include "platform/Application.h"
#include "platform/IniFile.h"
#include "platform/Jpeg.h"
#include "tools/nv_FrameTools.h"

namespace {

double Ms(qint64 ns)
{
    return double(ns) / 1e6;
}

struct TMoment
{
    const char* Name;
    const char* What;
    const char* View;
};

const TMoment Moments[] = {
    {"bare", "a bare Qt program, one window closed (reference)", "Details"},
    {"cancelled", "dialog cancelled once shown, Details", "Details"},
    {"run", "dialog cancelled during its first thumbnail run", "Imagelist"},
    {"confirmed", "a picture previewed, confirmed, message closed", "Details"},
    {"many", "dialog confirmed on 100,000 files (rows freed on a worker)", "Details"},
};

// Prints the time since the close of the last window, for --trace.
void Step(const QElapsedTimer& sinceClose, const char* name)
{
    if (sinceClose.isValid())
        std::printf("t %s %.1f\n", name, Ms(sinceClose.nsecsElapsed()));
    std::fflush(stdout);
}

// The child: pickmate as its main runs it, with a timer in the user's place.
int Child(int argc, char** argv, const QString& moment, const QString& folder,
          const QString& settings)
{
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("pickmate"));
    SettingsDir = settings;
    SettingsFileName = settings + QStringLiteral("pickmate.INI");
    OptionsSection = GetComputerNameText() + QStringLiteral("Optionen");
    QDir::setCurrent(folder);
    QElapsedTimer sinceClose;
    int result = 0;
    if (moment == QLatin1String("bare")) {
        QWidget window;
        window.resize(666, 452);
        window.show();
        QTimer::singleShot(300, &window, [&] {
            window.close();
            sinceClose.start();
            std::printf("closed\n");
            Step(sinceClose, "closed");
        });
        result = QApplication::exec();
        Step(sinceClose, "loop-ended");
        return result;
    }
    {
        TForm1 form;
        form.show();
        int stage = 0;
        QElapsedTimer shown;
        QPointer<TFRDlg_FileSelect> opened;
        QTimer user;
        user.setInterval(5);
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TFRDlg_FileSelect*>(QApplication::activeModalWidget());
            if (stage == 0) {
                stage = 1;
                // Runs the dialog's modal loop inside this call; the timer goes on in it.
                QTimer::singleShot(0, &form, [&form] { form.Button1->click(); });
                return;
            }
            if (stage == 1 && dialog && dialog->isVisible()) {
                if (!shown.isValid())
                    shown.start();
                TFrame_FileBoxExt2* list = dialog->FrFileLB;
                int made = 0;
                for (int i = 0; i < list->Files()->Count(); ++i)
                    made += !list->FileInfoAt(i)->Thumbnail.isNull();
                const bool run = moment == QLatin1String("run");
                if ((run && made < 2) || shown.elapsed() < 300)
                    return;
                stage = 2;
                opened = dialog;
                if (run || moment == QLatin1String("cancelled")) {
                    dialog->reject();
                } else {
                    list->Files()->setFocus();
                    if (list->Files()->Count() > 0) {
                        list->Files()->SetItemIndex(0);
                        list->Files()->SetSelected(0, true);
                    }
                    dialog->FrFileslbFilesClick();
                    QTimer::singleShot(200, dialog, [dialog] {
                        dialog->FrFileLB->Files()->setFocus();
                        dialog->FrFileLB->bnOK()->click();
                        // Confirmed as the button would, wherever the focus went meanwhile.
                        if (dialog->isVisible())
                            dialog->accept();
                    });
                }
                return;
            }
            if (stage == 2) {
                // The message naming the chosen files.
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    box->accept();
                    return;
                }
                // Closed once the button's handler has freed the dialog and returned.
                if (opened || QApplication::activeModalWidget())
                    return;
                stage = 3;
                user.stop();
                form.close();
                sinceClose.start();
                std::printf("closed\n");
                Step(sinceClose, "closed");
            }
        });
        user.start();
        result = QApplication::exec();
        Step(sinceClose, "loop-ended");
    }
    Step(sinceClose, "window-freed");
    ClearSettingsLocation();
    Step(sinceClose, "settings-location-cleared");
    return result;
}

// A pass: milliseconds from the child's close to its end, or -1. `trace` gets the steps.
double TimeChild(const QString& self, const TMoment& moment, const QString& folder,
                 QString* trace)
{
    QTemporaryDir settings;
    const QString dir = settings.path() + QLatin1Char('/');
    {
        TIniFile ini(dir + QStringLiteral("pickmate.INI"));
        ini.WriteString(GetComputerNameText() + QStringLiteral("FrFileLB"),
                        QStringLiteral("FileBoxViewType"), QString::fromLatin1(moment.View));
    }
    QByteArray out;
    const double ms = TimeChildEnd(
        self, {QStringLiteral("--child"), QString::fromLatin1(moment.Name), folder, dir}, &out);
    if (trace)
        *trace = QString::fromUtf8(out);
    return ms;
}

void MakeSmallPictures(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QImage image(1600, 1200, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        QPainter(&image).fillRect(100 + i, 100, 400, 300, QColor::fromHsv((i * 91) % 360, 220, 120));
        QFile out(folder + QStringLiteral("foto_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (out.open(QIODevice::WriteOnly))
            out.write(Jpeg::Encode(image));
    }
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     QString::fromLocal8Bit(argv[4]));

    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QString corpus = QDir::tempPath() + QStringLiteral("/fileframes-thumb-corpus");
    int repeat = 5;
    bool trace = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--corpus") && i + 1 < args.size())
            corpus = args[++i];
        else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--trace"))
            trace = true;
    }
    QTemporaryDir scratch;
    QString pictures = QDir(corpus).absolutePath() + QLatin1Char('/');
    if (QDir(pictures).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty()) {
        std::printf("no corpus in %s (bench/make_corpus.sh makes it): 60 pictures of 1600x1200 "
                    "made instead\n", qPrintable(pictures));
        pictures = scratch.path() + QStringLiteral("/fotos/");
        MakeSmallPictures(pictures, 60);
    }
    const QString many = scratch.path() + QStringLiteral("/leer/");
    MakeFolder(many, 100000);

    std::printf("pickmate's end: ms from the close of its last window to the end of its process "
                "(median of %d)\n", repeat);
    double bare = -1;
    double worst = 0;
    for (const TMoment& moment : Moments) {
        const bool isBare = QByteArray(moment.Name) == "bare";
        const QString folder = QByteArray(moment.Name) == "many" ? many : pictures;
        std::vector<double> passes;
        for (int r = 0; r < repeat; ++r) {
            QString steps;
            const double ms =
                TimeChild(app.applicationFilePath(), moment, folder, trace ? &steps : nullptr);
            passes.push_back(ms < 0 ? 1e9 : ms);
            if (trace)
                std::printf("    %s pass %d: %.0f ms; %s\n", moment.Name, r + 1, ms,
                            qPrintable(steps.simplified()));
        }
        const double median = Median(passes);
        if (isBare)
            bare = median;
        else
            worst = std::max(worst, median);
        std::printf("  %-62s %7.0f ms  %5.1f x bare\n", moment.What, median,
                    bare > 0 ? median / bare : 0.0);
    }
    std::printf("longest: %.0f ms  goal < 300 ms: %s\n", worst, worst < 300 ? "met" : "MISSED");
    return 0;
}
