#include "platform/ShellIcons.h"
