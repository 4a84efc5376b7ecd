#include "frames/FRAMEImage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHelpEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "frames/nv_FrameImageDB.h"
#include "platform/LockedFile.h"
#include "platform/PictureLoader.h"
#include "tools/nv_FrameTools.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The program-wide preview: the bitmap, and for a picture a panel decoded into it, the
// file, the picture's own size and the shrink it was decoded with. They belong to the bitmap
// they were stored with (Key): a bitmap put in by other code is painted at its own size.
struct TPreviewState
{
    QImage Bitmap;
    QString File;
    QSize FullSize;
    int Shrink = 0;  // 0: full size
    qint64 Key = 0;
    bool StandIn = false;  // a list's thumbnail, shown until the picture is decoded

    bool Ours() const { return Key != 0 && Key == Bitmap.cacheKey(); }
};

TPreviewState& PreviewState()
{
    static TPreviewState state;
    return state;
}

// Every preview panel alive: the bitmap is decoded for the largest one on screen.
std::vector<TFrame_Image*>& Frames()
{
    static std::vector<TFrame_Image*> frames;
    return frames;
}

int ForegroundDecodeCount = 0;
std::atomic<int> StoppedDecodeCount = 0;
std::atomic<int> ReadAheadDecodeCount = 0;
int ReadAheadsTakenCount = 0;

// A decode on the calling (UI) thread, counted.
TPicture DecodeHere(const QString& fileName, int shrink)
{
    ++ForegroundDecodeCount;
    return LoadPictureFile(fileName, shrink);
}

int DevicePixels(const QWidget* widget, int length)
{
    return int(std::ceil(length * widget->devicePixelRatioF()));
}

// The shrink a decode asks for: the decoder brings the longer side to at least twice this,
// and a box's longer side is never less than what the fitted picture needs on either side.
// Taken over every panel on screen and `also`, shown or not; 0 (full size) when none has a
// size yet.
int ShrinkSide(const TFrame_Image* also)
{
    int side = 0;
    for (const TFrame_Image* frame : Frames()) {
        const QWidget* box = frame->PaintBoxPic();
        if (frame == also || box->isVisible())
            side = std::max(side, DevicePixels(box, std::max(box->width(), box->height())));
    }
    return side > 0 ? (side + 1) / 2 : 0;
}

// The shrink to decode the shown picture anew with, when a panel on screen needs more pixels
// than the shrunk picture holds (enlarged, it would show blurred); 0 when none does, or when
// that shrink was tried already: the decoder's steps may give the same picture for a larger
// shrink, and one try per size is enough.
int SharperShrink()
{
    const TPreviewState& state = PreviewState();
    if (!state.Ours() || state.File.isEmpty() || state.Shrink == 0
        || state.Bitmap.size() == state.FullSize)
        return 0;
    bool blurred = false;
    for (const TFrame_Image* frame : Frames()) {
        const QWidget* box = frame->PaintBoxPic();
        if (!box->isVisible())
            continue;
        const QSize need = frame->DevicePictureRect().size();
        if (need.width() > state.Bitmap.width() || need.height() > state.Bitmap.height())
            blurred = true;
    }
    const int shrink = ShrinkSide(nullptr);
    return blurred && shrink > state.Shrink ? shrink : 0;
}

// How long a panel's size must rest before the picture is decoded anew for it: a dragged
// edge would otherwise ask for a decode at every step.
constexpr int SharpenDelayMs = 150;

// The pixel text: right-aligned in whatever room the check box leaves, shortened when that
// is too little. A plain label asks for its whole text and, squeezed, is drawn over the
// check box.
class TPixelInfoLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    QString Shown() const { return FitPixelText(text(), fontMetrics(), contentsRect().width()); }
    void paintEvent(QPaintEvent* event) override
    {
        const QString shown = Shown();
        if (shown == text()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter canvas(this);
        style()->drawItemText(&canvas, contentsRect(),
                              QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shown, foregroundRole());
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (Shown() != text())
                QToolTip::showText(help->globalPos(), text(), this);
            else
                QToolTip::hideText();
            return true;
        }
        return QLabel::event(event);
    }
};

const QEvent::Type PictureReadyEvent = QEvent::Type(QEvent::registerEventType());

// "4000 x 3000 Pixel", for bitmaps with the colour depth before it; empty without a size.
QString PixelText(const TPicture& picture)
{
    const QSize size = picture.FullSize;
    if (!size.isValid())
        return {};
    const QString text = QStringLiteral("%1 x %2 Pixel").arg(size.width()).arg(size.height());
    if (picture.IsBitmap)
        return ColourDepthName(picture.BitmapDepth) + QStringLiteral(", ") + text;
    if (picture.Depth > 0)
        return ColourDepthName(picture.Depth) + QStringLiteral(", ") + text;
    return text;
}

void SetWhite(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

QImage& PreviewBitmap()
{
    return PreviewState().Bitmap;
}

QSize PreviewPictureSize()
{
    const TPreviewState& state = PreviewState();
    return state.Ours() && state.FullSize.isValid() ? state.FullSize : state.Bitmap.size();
}

QString FitPixelText(const QString& text, const QFontMetrics& metrics, int width)
{
    const auto fits = [&](const QString& shown) { return metrics.horizontalAdvance(shown) <= width; };
    if (fits(text))
        return text;
    QString shorter = text;
    if (shorter.endsWith(QLatin1String(" Pixel"))) {
        shorter.chop(6);
        if (fits(shorter))
            return shorter;
    }
    const qsizetype comma = shorter.indexOf(QLatin1String(", "));
    if (comma >= 0) {
        shorter = shorter.mid(comma + 2);
        if (fits(shorter))
            return shorter;
    }
    const QString dots = QStringLiteral("\u2026");
    QStringList words = shorter.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!words.isEmpty()) {
        words.removeLast();
        // "4000 x…" says less than "4000…".
        if (!words.isEmpty() && words.last() != QLatin1String("x")
            && fits(words.join(QLatin1Char(' ')) + dots))
            return words.join(QLatin1Char(' ')) + dots;
    }
    return fits(dots) ? dots : QString();
}

QString ColourDepthName(int bits)
{
    switch (bits) {
    case 1:
        return QStringLiteral("2F");
    case 4:
        return QStringLiteral("16F");
    case 8:
        return QStringLiteral("256F");
    case 16:
        return QStringLiteral("16k");
    case 24:
        return QStringLiteral("16M");
    case 32:
        return QStringLiteral("16M+");
    default:  // 15 bits and custom formats have no name
        return {};
    }
}

// The decoding thread: one request waiting at most, the last one wins. A result is kept only
// when no newer request came in while it was decoded.
struct TFrame_Image::TLoader
{
    struct TRequest
    {
        QString FileName;
        int Shrink = 0;
        quint64 Serial = 0;
        // The shown picture's key when this decodes it anew for a larger panel; 0 for a
        // picture to be shown.
        qint64 Refines = 0;
        // Read ahead for a request yet to come: shown only once a request takes it over, and
        // only when the file is still as Stamp found it before its decode began.
        bool ReadAhead = false;
        TFileStamp Stamp;
    };
    struct TResult
    {
        TRequest Request;
        TPicture Picture;
    };
    static TRequest Ask(const QString& fileName, int shrink, quint64 serial, qint64 refines = 0)
    {
        TRequest request;
        request.FileName = fileName;
        request.Shrink = shrink;
        request.Serial = serial;
        request.Refines = refines;
        return request;
    }

    std::mutex Lock;
    std::condition_variable Wake;  // a request came, or the end
    std::condition_variable Done;  // a result came
    std::optional<TRequest> Pending;
    std::optional<TResult> Result;
    TRequest Current;  // the request being decoded, while Busy; a take-over renumbers it
    bool Busy = false;
    bool BusyRefining = false;  // what it decodes only sharpens the picture shown
    bool Stop = false;
    // Set, under Lock, when the decode under way is no longer wanted: a newer request came,
    // the preview was cleared or shown otherwise, or the panel goes. The decode stops at its
    // next batch of rows, so the newest picture does not wait for an old one to finish.
    std::atomic<bool> Cancel = false;
    // Set, under Lock, while a picture read ahead must give way to the one asked for: the
    // decode waits at its next batch of rows until it is cleared (Wake) or Cancel is set.
    std::atomic<bool> Hold = false;
    QObject* Target = nullptr;
    std::thread Thread;

    explicit TLoader(QObject* target) : Target(target), Thread([this] { Run(); }) {}
    ~TLoader()
    {
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Stop = true;
            Pending.reset();
            Cancel = true;
            Hold = false;
        }
        Wake.notify_all();
        Thread.join();
    }

    // Lets a decode held by Hold go on. Under Lock.
    void Release()
    {
        if (Hold) {
            Hold = false;
            Wake.notify_all();
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Wake.wait(lock, [this] { return Stop || Pending.has_value(); });
            if (Stop)
                return;
            Current = std::move(*Pending);
            Pending.reset();
            Busy = true;
            BusyRefining = Current.Refines != 0;
            Cancel = false;
            const QString fileName = Current.FileName;
            const int shrink = Current.Shrink;
            lock.unlock();
            bool stopped = false;
            TPicture picture = LoadPictureFile(fileName, shrink, [&] {
                if (Hold.load(std::memory_order_relaxed)) {
                    std::unique_lock<std::mutex> held(Lock);
                    Wake.wait(held, [this] { return !Hold || Cancel; });
                }
                stopped = Cancel.load(std::memory_order_relaxed);
                return stopped;
            });
            if (stopped)
                ++StoppedDecodeCount;
            lock.lock();
            Busy = false;
            if (Stop)
                return;
            if (Pending || Cancel)
                continue;  // superseded while it was decoded
            Result = TResult{std::move(Current), std::move(picture)};
            // A picture read ahead waits, unseen, for a request to take it over.
            if (Result->Request.ReadAhead)
                continue;
            Done.notify_all();
            // The panel joins this thread before it goes, so it is there to receive this.
            QCoreApplication::postEvent(Target, new QEvent(PictureReadyEvent));
        }
    }
};

class TFrame_Image::TPaintBox : public QWidget
{
public:
    TPaintBox(TFrame_Image* frame, QWidget* parent) : QWidget(parent), FFrame(frame) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter canvas(this);
        FFrame->PaintBoxPicPaint(canvas);
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (isVisible())
            FFrame->ScheduleSharpen();
    }
    void showEvent(QShowEvent*) override { FFrame->ScheduleSharpen(); }

private:
    TFrame_Image* FFrame;
};

TFrame_Image::TFrame_Image(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrImage"));
    SetWhite(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* pnPic = new QFrame(this);
    pnPic->setObjectName(QStringLiteral("pnPic"));
    pnPic->setFrameStyle(QFrame::Box | QFrame::Plain);
    pnPic->setLineWidth(1);
    SetWhite(pnPic);
    FPnPic = pnPic;
    layout->addWidget(FPnPic);
    auto* inner = new QVBoxLayout(FPnPic);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);

    FPaintBoxPic = new TPaintBox(this, FPnPic);
    FPaintBoxPic->setObjectName(QStringLiteral("PaintBoxPic"));
    FPaintBoxPic->setAccessibleName(QStringLiteral("Vorschaubild"));
    FPaintBoxPic->setAttribute(Qt::WA_OpaquePaintEvent);  // it fills every pixel itself
    inner->addWidget(FPaintBoxPic, 1);

    auto* options = new QFrame(FPnPic);
    options->setObjectName(QStringLiteral("PnPicOptions"));
    options->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    options->setLineWidth(1);
    options->setFixedHeight(31);
    FPnPicOptions = options;
    inner->addWidget(FPnPicOptions);
    auto* bar = new QHBoxLayout(FPnPicOptions);
    bar->setContentsMargins(4, 2, 4, 2);

    FCbPicPreview = new QCheckBox(QStringLiteral("Grafikvorschau"), FPnPicOptions);
    FCbPicPreview->setObjectName(QStringLiteral("cbPicPreview"));
    FCbPicPreview->setChecked(true);
    bar->addWidget(FCbPicPreview, 0, Qt::AlignLeft | Qt::AlignBottom);
    FLbPixelInfo = new TPixelInfoLabel(QStringLiteral("Pixel"), FPnPicOptions);
    FLbPixelInfo->setObjectName(QStringLiteral("lbPixelInfo"));
    FLbPixelInfo->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // No alignment of its own in the bar: with one, the layout gives the label its whole
    // text's width even where the cell is narrower, and it reaches over the check box.
    bar->addWidget(FLbPixelInfo, 1);

    FSharpen = new QTimer(this);
    FSharpen->setSingleShot(true);
    FSharpen->setInterval(SharpenDelayMs);
    connect(FSharpen, &QTimer::timeout, this, [this] { Sharpen(); });

    Frames().push_back(this);
    resize(305, 273);
}

// The loader goes first: its thread may still post to this panel.
TFrame_Image::~TFrame_Image()
{
    FLoader.reset();
    FAhead.reset();
    std::erase(Frames(), this);
}

bool TFrame_Image::WantsPicture(const QString& fileName)
{
    if (!IsPictureFile(fileName)) {
        Supersede();
        ShowCleared();
        return false;
    }
    return FCbPicPreview->isChecked();
}

void TFrame_Image::ShowPicture(const QString& fileName)
{
    if (!WantsPicture(fileName))
        return;
    Supersede();
    const int shrink = ShrinkSide(this);
    ShowLoaded(fileName, shrink, DecodeHere(fileName, shrink));
}

void TFrame_Image::RequestPicture(const QString& fileName)
{
    RequestPicture(fileName, QImage());
}

void TFrame_Image::RequestPicture(const QString& fileName, const QImage& thumbnail)
{
    RequestPicture(fileName, thumbnail, QString());
}

void TFrame_Image::RequestPicture(const QString& fileName, const QImage& thumbnail,
                                  const QString& next)
{
    if (!WantsPicture(fileName)) {
        ReadAhead(QString(), 0);
        return;
    }
    if (!FLoader)
        FLoader = std::make_shared<TLoader>(this);
    const quint64 serial = ++FSerial;
    const int shrink = ShrinkSide(this);
    bool idle = false;
    {
        const std::lock_guard<std::mutex> lock(FLoader->Lock);
        // A picture only sharpened for a larger panel is overtaken like any other, but it
        // is no sign of a user moving through the list.
        idle = (!FLoader->Busy || FLoader->BusyRefining)
               && (!FLoader->Pending || FLoader->Pending->Refines != 0);
        FLoader->Pending.reset();
        FLoader->Result.reset();
        if (FLoader->Busy)
            FLoader->Cancel = true;
    }
    if (FAhead) {
        const std::lock_guard<std::mutex> lock(FAhead->Lock);
        FAhead->Release();
    }
    const bool takenOver = TakeOverReadAhead(fileName, shrink, serial);
    if (takenOver) {
        // The thread that decoded the row before becomes the read-ahead's, its decode
        // stopped above.
        std::swap(FLoader, FAhead);
        ++ReadAheadsTakenCount;
    } else {
        {
            const std::lock_guard<std::mutex> lock(FLoader->Lock);
            FLoader->Pending = TLoader::Ask(fileName, shrink, serial);
        }
        FLoader->Wake.notify_one();
    }
    ReadAhead(next == fileName ? QString() : next, shrink);
    // Without a thumbnail at hand a short wait spares a frame of nothing; with one the click
    // shows it at once, and the sharp picture takes its place when it comes. A picture read
    // ahead and taken over may be here already: then it is shown at once in either case.
    if (thumbnail.isNull() && idle) {
        std::unique_lock<std::mutex> lock(FLoader->Lock);
        FLoader->Done.wait_for(lock, std::chrono::milliseconds(SyncWaitMs), [&] {
            return FLoader->Result && FLoader->Result->Request.Serial == serial;
        });
    }
    if ((thumbnail.isNull() || takenOver) && TakeResult())
        return;
    // Not there yet: the preview shows this file's thumbnail, or nothing, but never the
    // picture of another file.
    ShowProvisional(fileName, thumbnail);
}

bool TFrame_Image::TakeOverReadAhead(const QString& fileName, int shrink, quint64 serial)
{
    if (!FAhead)
        return false;
    // Taken before the look at the thread: a change after it shows at the next request.
    const TFileStamp stamp = FileStampOf(fileName);
    const std::lock_guard<std::mutex> lock(FAhead->Lock);
    const auto takes = [&](TLoader::TRequest& request) {
        if (!request.ReadAhead || request.FileName != fileName || request.Shrink != shrink
            || !(request.Stamp == stamp))
            return false;
        request.ReadAhead = false;
        request.Serial = serial;
        return true;
    };
    if (FAhead->Result && takes(FAhead->Result->Request)) {
        FAhead->Done.notify_all();
        return true;
    }
    // Renumbered, the decode under way (or about to begin) ends as this request's.
    return (FAhead->Busy && !FAhead->Cancel && takes(FAhead->Current))
           || (FAhead->Pending && takes(*FAhead->Pending));
}

void TFrame_Image::ReadAhead(const QString& next, int shrink)
{
    const bool wanted = !next.isEmpty() && IsPictureFile(next);
    if (!wanted && !FAhead)
        return;
    if (!FAhead)
        FAhead = std::make_shared<TLoader>(this);
    const TFileStamp stamp = wanted ? FileStampOf(next) : TFileStamp();
    {
        const std::lock_guard<std::mutex> lock(FAhead->Lock);
        // The file read ahead already, unchanged, goes on; anything else stops.
        const auto same = [&](const TLoader::TRequest& request) {
            return wanted && request.ReadAhead && request.FileName == next
                   && request.Shrink == shrink && request.Stamp == stamp;
        };
        if ((FAhead->Result && same(FAhead->Result->Request))
            || (FAhead->Busy && !FAhead->Cancel && !FAhead->Pending && same(FAhead->Current))
            || (FAhead->Pending && same(*FAhead->Pending)))
            return;
        FAhead->Result.reset();
        FAhead->Pending.reset();
        if (FAhead->Busy) {
            FAhead->Cancel = true;
            FAhead->Wake.notify_all();  // a held decode stops too
        }
        if (!wanted)
            return;
        ++ReadAheadDecodeCount;
        FAhead->Release();
        FAhead->Pending = TLoader::Ask(next, shrink, 0);
        FAhead->Pending->ReadAhead = true;
        FAhead->Pending->Stamp = stamp;
    }
    FAhead->Wake.notify_one();
}

void TFrame_Image::Supersede()
{
    ++FSerial;
    FShownSerial = FSerial;
    ReadAhead(QString(), 0);
    if (!FLoader)
        return;
    // A decode under way stops part-way; what it gives is dropped.
    const std::lock_guard<std::mutex> lock(FLoader->Lock);
    FLoader->Pending.reset();
    FLoader->Result.reset();
    if (FLoader->Busy)
        FLoader->Cancel = true;
}

void TFrame_Image::ShowCleared()
{
    PreviewState() = TPreviewState();
    FLbPixelInfo->setText(QString());
    FPaintBoxPic->repaint();
}

// The shown picture to every panel: this one at once, the others (which paint from the same
// bitmap) with their next paint.
void TFrame_Image::RepaintAll()
{
    FPaintBoxPic->repaint();
    for (TFrame_Image* frame : Frames())
        if (frame != this)
            frame->PaintBoxPic()->update();
}

void TFrame_Image::ShowProvisional(const QString& fileName, const QImage& thumbnail)
{
    TPreviewState& state = PreviewState();
    // The file's own picture, decoded, stays until it comes anew (a row clicked again, a
    // list re-read): its thumbnail would only blur it for a moment.
    if (state.Ours() && !state.StandIn && state.File == fileName)
        return;
    const TPicture header = ReadPictureHeader(fileName);
    state = TPreviewState();
    if (!thumbnail.isNull()) {
        // Laid out as the picture will be, enlarged to the header's size; a picture whose
        // header tells no size is shown at the thumbnail's own size until it comes. No shrink
        // is noted: there is nothing to sharpen before the picture itself is here.
        state.Bitmap = thumbnail;
        state.File = fileName;
        state.FullSize = header.FullSize.isValid() ? header.FullSize : thumbnail.size();
        state.Key = state.Bitmap.cacheKey();
        state.StandIn = true;
    }
    RepaintAll();
    FLbPixelInfo->setText(PixelText(header));
}

void TFrame_Image::ShowLoaded(const QString& fileName, int shrink, const TPicture& picture)
{
    TPreviewState& state = PreviewState();
    state.Bitmap = picture.Image;
    state.File = fileName;
    state.FullSize = picture.FullSize;
    state.Shrink = shrink;
    state.Key = state.Bitmap.isNull() ? 0 : state.Bitmap.cacheKey();
    state.StandIn = false;
    RepaintAll();
    // A file that could not be loaded gets no text: there is no size to tell.
    FLbPixelInfo->setText(picture.Image.isNull() ? QString() : PixelText(picture));
}

void TFrame_Image::KeyReleased()
{
    if (!FAhead || !PicturePending())
        return;
    const std::lock_guard<std::mutex> lock(FAhead->Lock);
    if (FAhead->Busy || FAhead->Pending)
        FAhead->Hold = true;
}

bool TFrame_Image::TakeResult()
{
    if (!FLoader)
        return false;
    std::optional<TLoader::TResult> result;
    {
        const std::lock_guard<std::mutex> lock(FLoader->Lock);
        if (!FLoader->Result)
            return false;
        if (FLoader->Result->Request.Serial == FSerial)
            result = std::move(FLoader->Result);
        FLoader->Result.reset();
    }
    if (!result)
        return false;
    FShownSerial = result->Request.Serial;
    // The picture waited for is here: a read-ahead held for it goes on.
    if (FAhead) {
        const std::lock_guard<std::mutex> lock(FAhead->Lock);
        FAhead->Release();
    }
    if (result->Request.Refines != 0)
        ShowSharper(result->Request.Refines, result->Picture);
    else
        ShowLoaded(result->Request.FileName, result->Request.Shrink, result->Picture);
    // A panel may have grown while the picture was decoded for its old size.
    ScheduleSharpen();
    return true;
}

void TFrame_Image::ScheduleSharpen()
{
    const TPreviewState& state = PreviewState();
    if (state.Ours() && state.Shrink != 0 && state.Bitmap.size() != state.FullSize)
        FSharpen->start();
}

void TFrame_Image::Sharpen()
{
    // A picture on its way is sharpened, if need be, once it is shown.
    if (PicturePending())
        return;
    const int shrink = SharperShrink();
    if (shrink == 0)
        return;
    TPreviewState& state = PreviewState();
    state.Shrink = shrink;
    if (!FLoader)
        FLoader = std::make_shared<TLoader>(this);
    {
        const std::lock_guard<std::mutex> lock(FLoader->Lock);
        FLoader->Pending = TLoader::Ask(state.File, shrink, ++FSerial, state.Key);
        FLoader->Result.reset();
    }
    FLoader->Wake.notify_one();
}

void TFrame_Image::ShowSharper(qint64 refines, const TPicture& picture)
{
    TPreviewState& state = PreviewState();
    // Another picture shown meanwhile, or the file changed or gone: what is shown stays;
    // the file's next ShowPicture tells.
    if (!state.Ours() || state.Key != refines || picture.Image.isNull()
        || picture.FullSize != state.FullSize || picture.Image.width() <= state.Bitmap.width())
        return;
    state.Bitmap = picture.Image;
    state.Key = state.Bitmap.cacheKey();
    for (TFrame_Image* frame : Frames())
        frame->PaintBoxPic()->update();
}

int TFrame_Image::ForegroundDecodes()
{
    return ForegroundDecodeCount;
}

int TFrame_Image::StoppedDecodes()
{
    return StoppedDecodeCount;
}

int TFrame_Image::ReadAheadDecodes()
{
    return ReadAheadDecodeCount;
}

int TFrame_Image::ReadAheadsTaken()
{
    return ReadAheadsTakenCount;
}

int RowAhead(int from, int to, int count)
{
    if (from < 0 || to < 0 || from == to)
        return -1;
    const qint64 ahead = 2 * qint64(to) - from;
    return ahead >= 0 && ahead < count ? int(ahead) : -1;
}

bool TFrame_Image::PicturePending() const
{
    return FShownSerial != FSerial;
}

bool TFrame_Image::WaitForPicture(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (FShownSerial != FSerial) {
        if (TakeResult())
            continue;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        {
            const quint64 serial = FSerial;
            std::unique_lock<std::mutex> lock(FLoader->Lock);
            FLoader->Done.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 20)),
                                   [&] { return FLoader->Result && FLoader->Result->Request.Serial == serial; });
        }
        QCoreApplication::processEvents();
    }
    return true;
}

void TFrame_Image::customEvent(QEvent* event)
{
    if (event->type() == PictureReadyEvent)
        TakeResult();
    else
        QWidget::customEvent(event);
}

// The picture's place in the paint box in device pixels: fitted into the box's device pixels,
// or, where it fits, at its own size there, never enlarged. A picture drawn 1:1 on the screen's
// pixels is as sharp as the file; one enlarged from a logical size would be blurred.
QRect TFrame_Image::DevicePictureRect() const
{
    const QImage& bitmap = PreviewBitmap();
    if (bitmap.isNull() || bitmap.width() == 0)
        return {};
    const QSize full = PreviewPictureSize();
    const int boxWidth = int(std::floor(FPaintBoxPic->width() * FPaintBoxPic->devicePixelRatioF()));
    const int boxHeight = int(std::floor(FPaintBoxPic->height() * FPaintBoxPic->devicePixelRatioF()));
    if (boxWidth <= 0 || boxHeight <= 0)
        return {};
    double w = full.width();
    double h = full.height();
    if (boxWidth < w || boxHeight < h)
        FitToBox(boxWidth, boxHeight, w, h);
    const int width = std::max(1, int(std::lround(w)));
    const int height = std::max(1, int(std::lround(h)));
    return QRect((boxWidth - width) / 2, (boxHeight - height) / 2, width, height);
}

QRect TFrame_Image::PictureRect() const
{
    const QRect pixels = DevicePictureRect();
    if (pixels.isEmpty())
        return {};
    const qreal ratio = FPaintBoxPic->devicePixelRatioF();
    if (ratio == 1.0)
        return pixels;
    const auto logical = [ratio](int length) { return int(std::lround(length / ratio)); };
    return QRect(logical(pixels.x()), logical(pixels.y()), std::max(1, logical(pixels.width())),
                 std::max(1, logical(pixels.height())));
}

void TFrame_Image::PaintBoxPicPaint(QPainter& canvas)
{
    canvas.fillRect(FPaintBoxPic->rect(), FPnPic->palette().color(QPalette::Window));
    const QRect target = DevicePictureRect();
    if (target.isEmpty())
        return;
    const QImage& bitmap = PreviewBitmap();
    // Scaled once per picture and size, with an area-averaging filter: drawing a large
    // picture smaller through the painter's own filter would skip most of its pixels.
    const qreal ratio = FPaintBoxPic->devicePixelRatioF();
    if (FScaledKey != bitmap.cacheKey() || FScaled.size() != target.size()) {
        FScaled = bitmap.size() == target.size()
                      ? bitmap
                      : bitmap.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        FScaledKey = bitmap.cacheKey();
    }
    FScaled.setDevicePixelRatio(ratio);
    // At a fractional ratio the box itself may begin inside a device pixel of the window (a
    // one-pixel border is one and a half there).
    canvas.drawImage(SnapToDevicePixel(canvas, QPointF(target.topLeft()) / ratio), FScaled);
}
