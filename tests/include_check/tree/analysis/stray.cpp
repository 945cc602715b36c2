// A source that includes a header of no library.
#include "forms/loose.h"
