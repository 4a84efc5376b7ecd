/*
 * Defines the picture-type masks: a fixed list, and an extra list hosts may change.
 */
#include "tools/nv_FrameVars.h"

const QString PictureMasks = QStringLiteral("*.ico;*.jpg;*.jpeg;*.bmp;*.wmf");
QString ExtraPictureMasks =
    QStringLiteral("*.png;*.gif;*.webp;*.tif;*.tiff;*.heic;*.heif;*.avif");
