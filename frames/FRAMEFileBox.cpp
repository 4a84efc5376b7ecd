#include "frames/FRAMEFileBox.h"
