#include "tools/nv_FrameVars.h"

const QString PictureMasks = QStringLiteral("*.ico;*.jpg;*.jpeg;*.bmp;*.wmf;*.heic;*.heif;*.avif");
