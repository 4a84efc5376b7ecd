#include "frames/FRAMEImage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "frames/nv_FrameImageDB.h"
#include "platform/PictureLoader.h"
#include "tools/nv_FrameTools.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The program-wide preview: the bitmap, and the picture's own size when the bitmap holds it
// shrunk on load. The size belongs to the bitmap it was stored with (Key): a bitmap put in
// by other code is painted at its own size.
struct TPreviewState
{
    QImage Bitmap;
    QSize FullSize;
    qint64 Key = 0;
};

TPreviewState& PreviewState()
{
    static TPreviewState state;
    return state;
}

QSize PreviewFullSize()
{
    const TPreviewState& state = PreviewState();
    if (state.Key != 0 && state.Key == state.Bitmap.cacheKey() && state.FullSize.isValid())
        return state.FullSize;
    return state.Bitmap.size();
}

const QEvent::Type PictureReadyEvent = QEvent::Type(QEvent::registerEventType());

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
    };
    struct TResult
    {
        TRequest Request;
        TPicture Picture;
    };

    std::mutex Lock;
    std::condition_variable Wake;  // a request came, or the end
    std::condition_variable Done;  // a result came
    std::optional<TRequest> Pending;
    std::optional<TResult> Result;
    bool Busy = false;
    bool Stop = false;
    QObject* Target = nullptr;
    std::thread Thread;

    explicit TLoader(QObject* target) : Target(target), Thread([this] { Run(); }) {}
    ~TLoader()
    {
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Stop = true;
            Pending.reset();
        }
        Wake.notify_all();
        Thread.join();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            Wake.wait(lock, [this] { return Stop || Pending.has_value(); });
            if (Stop)
                return;
            TRequest request = std::move(*Pending);
            Pending.reset();
            Busy = true;
            lock.unlock();
            TPicture picture = LoadPictureFile(request.FileName, request.Shrink);
            lock.lock();
            Busy = false;
            if (Stop)
                return;
            if (Pending)
                continue;  // superseded while it was decoded
            Result = TResult{std::move(request), std::move(picture)};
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
    void resizeEvent(QResizeEvent*) override { FFrame->PaintBoxResized(); }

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
    bar->addStretch(1);
    FLbPixelInfo = new QLabel(QStringLiteral("Pixel"), FPnPicOptions);
    FLbPixelInfo->setObjectName(QStringLiteral("lbPixelInfo"));
    FLbPixelInfo->setAlignment(Qt::AlignRight | Qt::AlignTop);
    bar->addWidget(FLbPixelInfo, 0, Qt::AlignRight | Qt::AlignTop);

    // A box that grew beyond what the shown picture was decoded for gets it decoded anew,
    // once the resizing has come to rest.
    FRefine = new QTimer(this);
    FRefine->setSingleShot(true);
    FRefine->setInterval(150);
    connect(FRefine, &QTimer::timeout, this, [this] {
        if (!FShownFile.isEmpty() && FSerial == FShownSerial && FShownShrink > 0
            && ShrinkSide() > FShownShrink && PreviewState().Key == PreviewBitmap().cacheKey()
            && PreviewBitmap().size() != PreviewFullSize())
            Request(FShownFile, false);
    });
    resize(305, 273);
}

// The loader goes first: its thread may still post to this panel.
TFrame_Image::~TFrame_Image()
{
    FLoader.reset();
}

void TFrame_Image::ShowPicture(const QString& fileName)
{
    if (!IsPictureFile(fileName)) {
        ++FSerial;
        if (FLoader) {
            const std::lock_guard<std::mutex> lock(FLoader->Lock);
            FLoader->Pending.reset();
        }
        FShownSerial = FSerial;
        FShownFile.clear();
        FShownShrink = 0;
        PreviewBitmap() = QImage();
        FLbPixelInfo->setText(QString());
        FPaintBoxPic->repaint();
        return;
    }
    if (!FCbPicPreview->isChecked())
        return;
    Request(fileName, true);
}

int TFrame_Image::ShrinkSide() const
{
    // The decoder brings the longer side to at least twice this, and the box's longer side
    // is never less than what the fitted picture needs on its longer side.
    const qreal ratio = FPaintBoxPic->devicePixelRatioF();
    const int side = int(std::ceil(std::max(FPaintBoxPic->width(), FPaintBoxPic->height()) * ratio));
    return side > 0 ? (side + 1) / 2 : 0;
}

void TFrame_Image::Request(const QString& fileName, bool shown)
{
    if (!FLoader)
        FLoader = std::make_shared<TLoader>(this);
    const quint64 serial = ++FSerial;
    bool idle = false;
    {
        const std::lock_guard<std::mutex> lock(FLoader->Lock);
        idle = !FLoader->Busy && !FLoader->Pending;
        FLoader->Pending = TLoader::TRequest{fileName, ShrinkSide(), serial};
        FLoader->Result.reset();
    }
    FLoader->Wake.notify_one();
    if (!shown)
        return;
    if (idle) {
        std::unique_lock<std::mutex> lock(FLoader->Lock);
        FLoader->Done.wait_for(lock, std::chrono::milliseconds(SyncWaitMs), [&] {
            return FLoader->Result && FLoader->Result->Request.Serial == serial;
        });
    }
    if (TakeResult())
        return;
    // Not there yet: the preview shows nothing rather than the picture of another file.
    PreviewBitmap() = QImage();
    FLbPixelInfo->setText(QString());
    FPaintBoxPic->repaint();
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
    const TPicture& picture = result->Picture;
    FShownSerial = result->Request.Serial;
    FShownFile = result->Request.FileName;
    FShownShrink = result->Request.Shrink;
    TPreviewState& state = PreviewState();
    state.Bitmap = picture.Image;
    state.FullSize = picture.FullSize;
    state.Key = state.Bitmap.isNull() ? 0 : state.Bitmap.cacheKey();
    FPaintBoxPic->repaint();
    // A file that could not be loaded gets no text: there is no size to tell.
    QString text;
    if (!picture.Image.isNull()) {
        const QSize size = picture.FullSize;
        text = QStringLiteral("%1 x %2 Pixel").arg(size.width()).arg(size.height());
        if (picture.IsBitmap)
            text = ColourDepthName(picture.BitmapDepth) + QStringLiteral(", ") + text;
    }
    FLbPixelInfo->setText(text);
    return true;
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

void TFrame_Image::PaintBoxResized()
{
    if (FShownShrink > 0 && ShrinkSide() > FShownShrink)
        FRefine->start();
}

QRect TFrame_Image::PictureRect() const
{
    const QImage& bitmap = PreviewBitmap();
    if (bitmap.isNull() || bitmap.width() == 0)
        return {};
    const QSize full = PreviewFullSize();
    const int boxWidth = FPaintBoxPic->width();
    const int boxHeight = FPaintBoxPic->height();
    if (boxWidth <= 0 || boxHeight <= 0)
        return {};
    double w = full.width();
    double h = full.height();
    // A picture that fits is shown at its own size, never enlarged.
    if (boxWidth < w || boxHeight < h)
        FitToBox(boxWidth, boxHeight, w, h);
    const int width = int(std::lround(w));
    const int height = int(std::lround(h));
    return QRect((boxWidth - width) / 2, (boxHeight - height) / 2, width, height);
}

void TFrame_Image::PaintBoxPicPaint(QPainter& canvas)
{
    canvas.fillRect(FPaintBoxPic->rect(), FPnPic->palette().color(QPalette::Window));
    const QRect target = PictureRect();
    if (target.isEmpty())
        return;
    const QImage& bitmap = PreviewBitmap();
    // Scaled once per picture and size, with an area-averaging filter: drawing a large
    // picture smaller through the painter's own filter would skip most of its pixels.
    const qreal ratio = FPaintBoxPic->devicePixelRatioF();
    const QSize pixels(int(std::lround(target.width() * ratio)),
                       int(std::lround(target.height() * ratio)));
    if (FScaledKey != bitmap.cacheKey() || FScaled.size() != pixels) {
        FScaled = bitmap.size() == pixels
                      ? bitmap
                      : bitmap.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        FScaledKey = bitmap.cacheKey();
    }
    FScaled.setDevicePixelRatio(ratio);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(target.topLeft(), FScaled);
}
