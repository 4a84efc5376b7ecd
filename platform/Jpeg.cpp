#include "platform/Jpeg.h"
