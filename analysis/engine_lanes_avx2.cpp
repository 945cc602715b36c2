// The many-loan month loop for processors with AVX2 and FMA: four lanes to a vector.
#define QV_LANE_WIDTH 4
#define QV_LANE_ENTRY run_avx2
#define QV_DERIVE_ENTRY derive_avx2
#include "analysis/engine_lanes_loop.inc"
