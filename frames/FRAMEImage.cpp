#include "frames/FRAMEImage.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

QImage& PreviewBitmap()
{
    static QImage bitmap;
    return bitmap;
}

TFrame_Image::TFrame_Image(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrImage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FPnPic = new QWidget(this);
    FPnPic->setObjectName(QStringLiteral("pnPic"));
    layout->addWidget(FPnPic);
    auto* inner = new QVBoxLayout(FPnPic);
    inner->setContentsMargins(0, 0, 0, 0);
    FPaintBoxPic = new QWidget(FPnPic);
    FPaintBoxPic->setObjectName(QStringLiteral("PaintBoxPic"));
    inner->addWidget(FPaintBoxPic, 1);
    FPnPicOptions = new QWidget(FPnPic);
    FPnPicOptions->setObjectName(QStringLiteral("PnPicOptions"));
    FPnPicOptions->setFixedHeight(31);
    inner->addWidget(FPnPicOptions);
    FLbPixelInfo = new QLabel(QStringLiteral("Pixel"), FPnPicOptions);
    FLbPixelInfo->setObjectName(QStringLiteral("lbPixelInfo"));
    FCbPicPreview = new QCheckBox(QStringLiteral("Grafikvorschau"), FPnPicOptions);
    FCbPicPreview->setObjectName(QStringLiteral("cbPicPreview"));
    FCbPicPreview->setChecked(true);
    resize(305, 273);
}

TFrame_Image::~TFrame_Image() = default;

// Stub until the preview lands.
void TFrame_Image::ShowPicture(const QString& fileName)
{
    (void)fileName;
}

void TFrame_Image::PaintBoxPicPaint(QPainter& canvas)
{
    (void)canvas;
}
