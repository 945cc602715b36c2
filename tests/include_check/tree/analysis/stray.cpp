// A source that includes a header of no library.
#include "analysis/loose.h"
