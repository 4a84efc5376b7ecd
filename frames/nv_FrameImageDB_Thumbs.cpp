#include "frames/nv_FrameImageDB.h"
