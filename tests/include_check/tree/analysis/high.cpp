// A high-layer source.
#include "analysis/high.h"
