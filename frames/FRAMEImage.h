#pragma once
// TFrame_Image: a small panel that shows the picture file chosen in a file list, scaled down
// to fit and centred, with its size in pixels and, for bitmaps, its colour depth.

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QFontMetrics;
class QTimer;
class QLabel;
struct TPicture;

// The one picture every preview panel of the program paints from; a null image while nothing
// is shown. It holds the picture as decoded for the largest preview panel on screen, not at
// full size: a photo of 12 megapixels is decoded to what a panel can show in a fraction of
// the time and memory. A panel that is shown, or grows, beyond what it holds gets the picture
// decoded anew for its size once its size has rested a short while, on a thread of the
// panel's own (a dragged edge never waits for a decode), so no panel goes on showing it
// enlarged and blurred.
// The picture's own size is PreviewPictureSize() (and the text of lbPixelInfo). An image
// put here by other code is painted at its own size.
QImage& PreviewBitmap();
// The own size of the picture PreviewBitmap holds; its size when other code put it there.
QSize PreviewPictureSize();

// The colour-depth name of a bitmap's depth in bits (1, 4, 8, 15, 16, 24, 32): "2F", "16F",
// "256F", "" (15 bits), "16k", "16M", "16M+"; empty for any other (a custom format).
QString ColourDepthName(int bits);

// The pixel text as shown in `width` pixels: whole, or shortened so that no number is cut
// (a cut "4000 x 300…" would read as another size): first without " Pixel", then without
// the colour depth, then by whole words ending in "…"; empty when not even "…" fits.
QString FitPixelText(const QString& text, const QFontMetrics& metrics, int width);

// The row a key that moved a list's caret from `from` to `to` brings next, when pressed
// again: as far beyond `to` as `to` is from `from` (a row, a grid line, a page). -1 when the
// caret did not move or that row is not among the list's `count` rows.
int RowAhead(int from, int to, int count);

class TFrame_Image : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_Image(QWidget* parent = nullptr);
    ~TFrame_Image() override;

    // Shows `fileName`, or clears the preview when it is no picture. When it returns, the
    // picture is decoded into PreviewBitmap, painted, and its text is in lbPixelInfo, however
    // long the decode takes; a file that cannot be loaded leaves both empty. While
    // cbPicPreview is unchecked a picture leaves the preview as it is. A request of
    // RequestPicture still under way is dropped.
    void ShowPicture(const QString& fileName);

    // As ShowPicture, for a list the user moves through: the picture is decoded on a thread
    // of the panel's own and the last request wins. A request made while an earlier one is
    // decoding replaces it: the earlier decode stops part-way and its result is dropped, so
    // a held arrow key never queues up decodes, and the picture of the row the key stopped
    // on is not kept waiting for the one before it. When nothing was decoding, it waits a
    // short while (SyncWaitMs) for its picture and returns with it shown; a picture that
    // takes longer appears when it is ready, and until then the preview shows nothing rather
    // than the picture of another file. A file that is no picture is cleared at once.
    void RequestPicture(const QString& fileName);
    // The same, for a list that has a thumbnail of the file at hand: while the picture is
    // decoded the preview shows `thumbnail` at once, enlarged to where the picture will be,
    // and without waiting; the picture takes its place when it comes. In either form the
    // pixel text is there at once where the file's header tells it (JPEGs, bitmaps), else it
    // comes with the picture. A null `thumbnail` is the form above.
    void RequestPicture(const QString& fileName, const QImage& thumbnail);
    // The same, for a list moved by a key: `next` names the file the same key would bring
    // next (RowAhead's row). It is decoded alongside, on a second thread of the panel's own,
    // for the same size: when the next request names it, and the file is still as it was,
    // that decode (or its result) is taken over instead of starting anew, so the picture has
    // had the time between two key presses already. One such read-ahead at most; any request
    // that does not take it, ShowPicture and a cleared preview stop it part-way, and its
    // picture never shows for another request. An empty `next` reads nothing ahead.
    void RequestPicture(const QString& fileName, const QImage& thumbnail, const QString& next);
    // The key that moved the list is up for good (not a repeat): no request follows soon.
    // While the picture asked for last is still decoded, the read-ahead waits, so that it
    // takes no processor time from it; it goes on once that picture is shown, ready for the
    // key pressed again.
    void KeyReleased();

    // Lets events run until the picture asked for last is shown (or failed to load), at most
    // `timeoutMs`. True when it is shown, also when nothing was asked for. The picture
    // decoded anew for a grown panel counts as asked for once its decode has begun.
    bool WaitForPicture(int timeoutMs = 10000);
    // Whether a picture asked for by RequestPicture, or decoded anew for a grown panel, is
    // still being decoded.
    bool PicturePending() const;

    // How long RequestPicture waits for a picture when nothing else was decoding.
    static constexpr int SyncWaitMs = 50;
    // How many pictures the panels have decoded on the thread that shows them (ShowPicture's),
    // since the program started. Tests read it: resizing a panel must add none.
    static int ForegroundDecodes();
    // How many decodes of the panels' threads a newer request (or the preview cleared or
    // shown otherwise) stopped part-way, since the program started. Tests read it.
    static int StoppedDecodes();
    // How many files were read ahead (see RequestPicture's `next`), and how many of those
    // decodes a request took over, since the program started. Tests and the benchmark read
    // them.
    static int ReadAheadDecodes();
    static int ReadAheadsTaken();

    QWidget* pnPic() const { return FPnPic; }
    QWidget* PaintBoxPic() const { return FPaintBoxPic; }
    QWidget* PnPicOptions() const { return FPnPicOptions; }
    // text() is always the whole line; where the bar has no room for it beside the check
    // box, it is shown shortened by FitPixelText (whole in its tooltip), never over the
    // check box.
    QLabel* lbPixelInfo() const { return FLbPixelInfo; }
    QCheckBox* cbPicPreview() const { return FCbPicPreview; }

    // The paint handler of PaintBoxPic.
    void PaintBoxPicPaint(QPainter& canvas);
    // Where PaintBoxPicPaint puts the picture in the paint box; empty while none is shown.
    // In logical pixels, rounded; the picture itself is placed on the screen's device pixels.
    QRect PictureRect() const;
    // The same in the paint box's device pixels, exact: what the picture covers on screen.
    QRect DevicePictureRect() const;

protected:
    void customEvent(QEvent* event) override;

private:
    struct TLoader;
    class TPaintBox;
    friend class TPaintBox;

    // A file that is no picture clears the preview (false); a picture is to be shown unless
    // cbPicPreview is unchecked.
    bool WantsPicture(const QString& fileName);
    // Drops a request of RequestPicture that is still under way, and the read-ahead.
    void Supersede();
    // Makes the read-ahead's decode of `fileName` at `shrink` the request numbered `serial`;
    // false when there is none of it, or the file changed since it began.
    bool TakeOverReadAhead(const QString& fileName, int shrink, quint64 serial);
    // Reads `next` ahead at `shrink` (nothing when empty or no picture), stopping whatever
    // else the read-ahead thread decodes.
    void ReadAhead(const QString& next, int shrink);
    void ShowCleared();
    // What is shown of `fileName` while its picture is decoded: `thumbnail` (or nothing) and
    // the header's pixel text.
    void ShowProvisional(const QString& fileName, const QImage& thumbnail);
    void ShowLoaded(const QString& fileName, int shrink, const TPicture& picture);
    void RepaintAll();
    bool TakeResult();
    // A panel shown or resized: once its size has rested a while, the picture shown is
    // decoded anew on the panel's thread if a panel on screen needs it larger.
    void ScheduleSharpen();
    void Sharpen();
    // Puts the picture decoded anew in place of the one it sharpens, if that is still shown.
    void ShowSharper(qint64 refines, const TPicture& picture);

    QWidget* FPnPic = nullptr;
    QWidget* FPaintBoxPic = nullptr;
    QWidget* FPnPicOptions = nullptr;
    QLabel* FLbPixelInfo = nullptr;
    QCheckBox* FCbPicPreview = nullptr;

    std::shared_ptr<TLoader> FLoader;
    // The read-ahead's thread; made at the first hint. The two change places when a request
    // takes the read-ahead over.
    std::shared_ptr<TLoader> FAhead;
    QTimer* FSharpen = nullptr;
    quint64 FSerial = 0;       // the last request's number
    quint64 FShownSerial = 0;  // the number of the request whose result is shown
    // The picture scaled for the box, made once per picture and box size.
    QImage FScaled;
    qint64 FScaledKey = 0;
};
