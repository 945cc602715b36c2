// A source of a library that does not link the one it includes.
#include "analysis/high.h"
