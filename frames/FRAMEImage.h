#pragma once
// TFrame_Image: a small panel that shows the picture file chosen in a file list, scaled down
// to fit and centred, with its size in pixels and, for bitmaps, its colour depth.

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QTimer;

// The one picture every preview panel of the program paints from, at full size (or at the
// size it was decoded to for the box); a null image while nothing is shown.
QImage& PreviewBitmap();

// The colour-depth name of a bitmap's depth in bits (1, 4, 8, 15, 16, 24, 32): "2F", "16F",
// "256F", "" (15 bits), "16k", "16M", "16M+"; empty for any other (a custom format).
QString ColourDepthName(int bits);

class TFrame_Image : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_Image(QWidget* parent = nullptr);
    ~TFrame_Image() override;

    // Shows `fileName`, or clears the preview when it is no picture. While cbPicPreview is
    // unchecked a picture leaves the preview as it is.
    //
    // Pictures are decoded on a thread of the panel's own, shrunk on load to what the paint
    // box shows, and the last request wins: a request made while an earlier one is decoding
    // replaces it, and the results of superseded requests are dropped, so a held arrow key
    // never queues up decodes. When nothing was decoding, ShowPicture waits a short while
    // (SyncWaitMs) for its picture and returns with it shown; a picture that takes longer
    // appears when it is ready. Hosts and tests that need it shown call WaitForPicture().
    // A file that is no picture is cleared at once.
    void ShowPicture(const QString& fileName);

    // Lets events run until the picture asked for last is shown (or failed to load), at most
    // `timeoutMs`. True when it is shown, also when nothing was asked for.
    bool WaitForPicture(int timeoutMs = 10000);
    // Whether a picture asked for is still being decoded.
    bool PicturePending() const;

    // How long ShowPicture waits for a picture when nothing else was decoding.
    static constexpr int SyncWaitMs = 50;

    QWidget* pnPic() const { return FPnPic; }
    QWidget* PaintBoxPic() const { return FPaintBoxPic; }
    QWidget* PnPicOptions() const { return FPnPicOptions; }
    QLabel* lbPixelInfo() const { return FLbPixelInfo; }
    QCheckBox* cbPicPreview() const { return FCbPicPreview; }

    // The paint handler of PaintBoxPic.
    void PaintBoxPicPaint(QPainter& canvas);
    // Where PaintBoxPicPaint puts the picture in the paint box; empty while none is shown.
    QRect PictureRect() const;

protected:
    void customEvent(QEvent* event) override;

private:
    struct TLoader;
    class TPaintBox;
    friend class TPaintBox;

    void Request(const QString& fileName, bool wait);
    bool TakeResult();
    void PaintBoxResized();
    int ShrinkSide() const;

    QWidget* FPnPic = nullptr;
    QWidget* FPaintBoxPic = nullptr;
    QWidget* FPnPicOptions = nullptr;
    QLabel* FLbPixelInfo = nullptr;
    QCheckBox* FCbPicPreview = nullptr;

    std::shared_ptr<TLoader> FLoader;
    quint64 FSerial = 0;       // the last request's number
    quint64 FShownSerial = 0;  // the number of the request whose result is shown
    QString FShownFile;        // the file shown, for decoding it anew when the box grows
    int FShownShrink = 0;      // the shrink it was decoded with (0: full size)
    QTimer* FRefine = nullptr;
    // The picture scaled for the box, made once per picture and box size.
    QImage FScaled;
    qint64 FScaledKey = 0;
};
