// A header listed by no library that reaches up.
#pragma once
#include "analysis/high.h"
