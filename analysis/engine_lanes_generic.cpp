// The many-loan month loop for any x86-64: two lanes to a vector.
#define QV_LANE_WIDTH 2
#define QV_LANE_NAMESPACE generic
#define QV_LANE_BEGIN
#define QV_LANE_END
#include "analysis/engine_lanes_loop.inc"
