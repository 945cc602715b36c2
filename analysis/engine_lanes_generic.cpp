// The many-loan month loop for any x86-64: two lanes to a vector.
#define QV_LANE_WIDTH 2
#define QV_LANE_ENTRY run_generic
#define QV_DERIVE_ENTRY derive_generic
#include "analysis/engine_lanes_loop.inc"
