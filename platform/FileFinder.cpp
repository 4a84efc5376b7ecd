#include "platform/FileFinder.h"
