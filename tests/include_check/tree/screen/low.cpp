// A low-layer source.
#include "screen/low.h"
