// The many-loan month loop for processors with AVX2 and FMA: four lanes to a vector. The file is
// built for any x86-64 and only the loop, inside its region, for AVX2.
#include "analysis/engine_lanes_target.h"

#define QV_LANE_WIDTH 4
#define QV_LANE_NAMESPACE avx2
#define QV_LANE_BEGIN QV_AVX2_BEGIN
#define QV_LANE_END QV_AVX2_END
#include "analysis/engine_lanes_loop.inc"
