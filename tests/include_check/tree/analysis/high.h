// A high-layer header.
#pragma once
#include "screen/low.h"
