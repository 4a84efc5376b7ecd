// Picture preview speed, on photo-like 12-megapixel JPEGs (4000 x 3000) made at run time:
//   (i)  click to painted: a mouse click on a row of a list in a shown window, whose row
//        change calls RequestPicture (as the file dialog's list does), until the paint box
//        has painted that picture;
//   (ii) a held arrow key: key presses with auto-repeat every 33 ms for at most two seconds
//        in a list of such photos, let go one row before its end, then the time from the
//        key's release to the preview showing the current row's picture, and how many
//        pictures were shown while the key was held; the median also as a ratio against the
//        decode alone (0) of the same run: about 1 when the last row's picture waits for no
//        decode of a row passed over, 2 when it waits for a whole one, below 1 when it was
//        read ahead. The list hands the row beyond as the dialog's list does; how many of
//        those read-ahead decodes a row's request took over is printed;
//   (iii) a host's ShowPicture, which returns with the picture decoded, painted and its text
//        set: the time of the call.
//
//   bench_preview [--folder DIR] [--count N] [--box WxH]
//
// The photos are made once in DIR (default: a folder in the temporary folder) and reused.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QRandomGenerator>
#include <QHBoxLayout>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>

#include "frames/FRAMEImage.h"
#include "platform/Jpeg.h"
#include "platform/PictureLoader.h"

namespace {

// Smooth colour fields with grain, so the file has about the bytes of a camera picture.
QImage PhotoLike(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    const int cx = int(rng.bounded(w)), cy = int(rng.bounded(h));
    const int r0 = int(rng.bounded(256)), g0 = int(rng.bounded(256)), b0 = int(rng.bounded(256));
    quint32 noise = rng.generate();
    for (int y = 0; y < h; ++y) {
        auto* o = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int((noise >> 24) & 31) - 16;
            const int d = (std::abs(x - cx) + std::abs(y - cy)) / 16;
            o[x] = qRgb(std::clamp((r0 + d + grain) & 255, 0, 255),
                        std::clamp((g0 + x / 20 + grain) & 255, 0, 255),
                        std::clamp((b0 + y / 15 + grain) & 255, 0, 255));
        }
    }
    return image;
}

QStringList MakePhotos(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("foto_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path)) {
            std::printf("making %s ...\n", qPrintable(path));
            std::fflush(stdout);
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)
                || f.write(Jpeg::Encode(PhotoLike(4000, 3000, quint32(i + 1)))) <= 0)
                return {};
        }
        files << path;
    }
    return files;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Counts the paint box's paints and remembers the time of the last one.
class TPaintWatch : public QObject
{
public:
    QElapsedTimer Clock;
    qint64 LastPaint = -1;
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++Paints;
            LastPaint = Clock.nsecsElapsed();
        }
        return QObject::eventFilter(watched, event);
    }
};

// A list that remembers, while a key press moves its caret, the row the caret left: as the
// dialog's list, it hands the row beyond to the preview to read ahead.
class TKeyList : public QListWidget
{
public:
    using QListWidget::QListWidget;
    int KeyStartRow = -1;
    std::function<void()> OnKeyReleased;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        KeyStartRow = currentRow();
        QListWidget::keyPressEvent(event);
        KeyStartRow = -1;
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (!event->isAutoRepeat() && OnKeyReleased)
            OnKeyReleased();
        QListWidget::keyReleaseEvent(event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString folder = QDir::tempPath() + QStringLiteral("/fileframes-preview-photos/");
    int count = 30;
    QSize box(299, 185);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--folder") && i + 1 < args.size())
            folder = QDir(args[++i]).absolutePath() + QLatin1Char('/');
        else if (args[i] == QLatin1String("--count") && i + 1 < args.size())
            count = std::max(2, args[++i].toInt());
        else if (args[i] == QLatin1String("--box") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            if (wh.size() == 2)
                box = QSize(wh[0].toInt(), wh[1].toInt());
        } else {
            std::fprintf(stderr, "usage: bench_preview [--folder DIR] [--count N] [--box WxH]\n");
            return 2;
        }
    }
    const QStringList photos = MakePhotos(folder, count);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "could not make the photos in %s\n", qPrintable(folder));
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& p : photos)
        bytes += QFileInfo(p).size();
    std::printf("%lld photos of 4000 x 3000 in %s, %.2f MB each on average; paint box %d x %d\n",
                static_cast<long long>(photos.size()), qPrintable(folder),
                double(bytes) / photos.size() / 1e6, box.width(), box.height());
    // Every file read once, so that the figures are the decoder's, not the disk's.
    for (const QString& p : photos) {
        QFile f(p);
        if (f.open(QIODevice::ReadOnly))
            f.readAll();
    }

    // (0) the decode alone, on this thread, shrunk as the preview asks: the wall clock and the
    // processor time of the thread, which tells a busy machine from a slow decoder.
    double decodeAlone = 0;
    {
        std::vector<double> wall, cpu;
        const int shrink = (std::max(box.width(), box.height()) + 1) / 2;
        for (const QString& p : photos) {
            timespec t0{}, t1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
            QElapsedTimer clock;
            clock.start();
            const TPicture picture = LoadPictureFile(p, shrink);
            wall.push_back(clock.nsecsElapsed() / 1e6);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
            cpu.push_back((t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
            if (picture.Image.isNull())
                std::printf("  %s did not decode\n", qPrintable(p));
        }
        decodeAlone = Median(wall);
        std::printf("(0) decode alone, shrunk for the box: median %.1f ms of the clock, %.1f ms of "
                    "the processor\n",
                    decodeAlone, Median(cpu));
    }

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* list = new TKeyList(&window);
    for (const QString& p : photos)
        list->addItem(QFileInfo(p).fileName());
    auto* frame = new TFrame_Image(&window);
    layout->addWidget(list);
    layout->addWidget(frame);
    QObject::connect(list, &QListWidget::currentRowChanged, frame,
                     [&](int row) {
                         const int ahead = RowAhead(list->KeyStartRow, row, list->count());
                         frame->RequestPicture(photos.value(row), QImage(), photos.value(ahead));
                     });
    list->OnKeyReleased = [frame] { frame->KeyReleased(); };
    window.resize(700, 400);
    window.show();
    QApplication::processEvents();
    // The paint box to the size asked for.
    const QSize extra = frame->size() - frame->PaintBoxPic()->size();
    frame->setFixedSize(box + extra);
    QApplication::processEvents();
    TPaintWatch watch;
    frame->PaintBoxPic()->installEventFilter(&watch);

    // (i) click to painted.
    std::vector<double> clicks;
    for (int round = 0; round < std::min<int>(photos.size(), 20); ++round) {
        const int row = round % photos.size();
        if (list->currentRow() == row)
            list->setCurrentRow(-1);
        QApplication::processEvents();
        frame->WaitForPicture();
        const QRect rect = list->visualItemRect(list->item(row));
        watch.Clock.start();
        watch.LastPaint = -1;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        frame->WaitForPicture();
        QApplication::processEvents();
        if (watch.LastPaint < 0 || frame->PictureRect().isEmpty()) {
            std::printf("  click on row %d: no picture painted\n", row);
            continue;
        }
        clicks.push_back(watch.LastPaint / 1e6);
    }
    std::sort(clicks.begin(), clicks.end());
    std::printf("(i) click to painted, 12 MP JPEG: median %.1f ms, fastest %.1f ms, slowest %.1f ms "
                "(%zu clicks; goal 60 ms)\n",
                Median(clicks), clicks.empty() ? 0 : clicks.front(),
                clicks.empty() ? 0 : clicks.back(), clicks.size());
    std::printf("    decoded to %d x %d for the box\n", PreviewBitmap().width(),
                PreviewBitmap().height());

    // (ii) the held arrow key. Key presses are posted as the window system delivers them, so
    // that a handler that blocks lets them queue up as they would for a user.
    std::vector<double> releases;
    const int stoppedBefore = TFrame_Image::StoppedDecodes();
    const int aheadBefore = TFrame_Image::ReadAheadDecodes();
    const int takenBefore = TFrame_Image::ReadAheadsTaken();
    for (int round = 0; round < 3; ++round) {
        list->setCurrentRow(0);
        frame->WaitForPicture();
        list->setFocus();
        QApplication::processEvents();
        const int paintsBefore = watch.Paints;
        QElapsedTimer hold;
        hold.start();
        int presses = 0;
        qint64 nextPress = 0;
        // The key is let go one row before the end, as in the middle of a long folder: the
        // row beyond is still being read ahead when the last row's picture is wanted.
        while (hold.elapsed() < 2000 && list->currentRow() < list->count() - 2) {
            if (hold.elapsed() >= nextPress) {
                QApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down,
                                                            Qt::NoModifier, QString(), presses > 0));
                ++presses;
                nextPress += 33;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const qint64 held = hold.elapsed();
        // The release: what is still queued is delivered, then the right picture must come.
        QApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down,
                                                    Qt::NoModifier));
        QElapsedTimer release;
        release.start();
        QApplication::processEvents();
        frame->WaitForPicture();
        const double ms = release.nsecsElapsed() / 1e6;
        const bool right = !frame->PicturePending()
                           && frame->lbPixelInfo()->text() == QLatin1String("4000 x 3000 Pixel");
        releases.push_back(ms);
        std::printf("(ii) held arrow key, round %d: %d presses in %lld ms reached row %d; %d paints "
                    "meanwhile; release to the right picture %.1f ms%s\n",
                    round + 1, presses, static_cast<long long>(held), list->currentRow(),
                    watch.Paints - paintsBefore, ms, right ? "" : " (WRONG PICTURE)");
    }
    std::printf("(ii) release to the right picture: median %.1f ms, slowest %.1f ms, %.2f x the "
                "decode alone (goal: 60 ms); %d decodes stopped part-way by a newer row; %d of "
                "%d rows read ahead taken over\n",
                Median(releases), *std::max_element(releases.begin(), releases.end()),
                decodeAlone > 0 ? Median(releases) / decodeAlone : 0.0,
                TFrame_Image::StoppedDecodes() - stoppedBefore,
                TFrame_Image::ReadAheadsTaken() - takenBefore,
                TFrame_Image::ReadAheadDecodes() - aheadBefore);

    // (iii) the host's call.
    std::vector<double> calls;
    for (const QString& p : photos) {
        QElapsedTimer clock;
        clock.start();
        frame->ShowPicture(p);
        calls.push_back(clock.nsecsElapsed() / 1e6);
        if (frame->lbPixelInfo()->text() != QLatin1String("4000 x 3000 Pixel"))
            std::printf("  ShowPicture(%s) returned without the picture\n", qPrintable(p));
    }
    std::printf("(iii) ShowPicture, returning with the picture shown: median %.1f ms, slowest %.1f ms\n",
                Median(calls), *std::max_element(calls.begin(), calls.end()));
    return 0;
}
