// An AVX2 region built as the month loop's is that breaks its rule: at -O0 it calls a shared
// inline function, whose weak copy the object then defines. The symbol check must reject it.
#include "analysis/cents.h"
#include "analysis/engine_lanes_target.h"

QV_AVX2_BEGIN
namespace qv::lanes::probe {

double run(double x) {
  return cents::round(x);
}

}  // namespace qv::lanes::probe
QV_AVX2_END
