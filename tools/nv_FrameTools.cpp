#include "tools/nv_FrameTools.h"
