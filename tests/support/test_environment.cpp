// The settings places every test program (and whatever it starts) uses unless a test says
// otherwise: the current folder, and empty branch defaults, never the home folder's settings.
#include <cstdlib>

namespace {

const bool kSet = [] {
  setenv("QUORVANT_DIR", ".", 0);
  setenv("QUORVANT_DEFAULTS", "/dev/null", 0);
  return true;
}();

}  // namespace
