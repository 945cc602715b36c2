// A low-layer source that reaches up.
#include "analysis/high.h"
