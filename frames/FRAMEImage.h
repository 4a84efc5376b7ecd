#pragma once
// TFrame_Image: a small panel that shows the picture file chosen in a file list, scaled down
// to fit and centred, with its size in pixels and, for bitmaps, its colour depth.

#include <QImage>
#include <QWidget>

class QCheckBox;
class QLabel;

// The one picture every preview panel of the program paints from, at full size (or at the
// size it was decoded to for the box); a null image while nothing is shown.
QImage& PreviewBitmap();

class TFrame_Image : public QWidget
{
    Q_OBJECT
public:
    explicit TFrame_Image(QWidget* parent = nullptr);
    ~TFrame_Image() override;

    // Shows `fileName`, or clears the preview when it is no picture. While cbPicPreview is
    // unchecked a picture leaves the preview as it is.
    void ShowPicture(const QString& fileName);

    QWidget* pnPic() const { return FPnPic; }
    QWidget* PaintBoxPic() const { return FPaintBoxPic; }
    QWidget* PnPicOptions() const { return FPnPicOptions; }
    QLabel* lbPixelInfo() const { return FLbPixelInfo; }
    QCheckBox* cbPicPreview() const { return FCbPicPreview; }

    // The paint handler of PaintBoxPic.
    void PaintBoxPicPaint(QPainter& canvas);

private:
    QWidget* FPnPic = nullptr;
    QWidget* FPaintBoxPic = nullptr;
    QWidget* FPnPicOptions = nullptr;
    QLabel* FLbPixelInfo = nullptr;
    QCheckBox* FCbPicPreview = nullptr;
};
