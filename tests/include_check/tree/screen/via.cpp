// A low-layer source including a header listed by no library.
#include "screen/loose_up.h"
