// The settings places every test program (and whatever it starts) uses unless a test says
// otherwise: the current folder, empty branch defaults, and a user's folder of the program's
// own, never the settings of whoever runs the tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& user_config() {
  static std::string folder;
  return folder;
}
pid_t g_owner = 0;  // a forked child leaves the folder to the program that made its name

const bool kSet = [] {
  setenv("QUORVANT_DIR", ".", 0);
  setenv("QUORVANT_DEFAULTS", "/dev/null", 0);
  // Made only by a save that goes there; removed with the test program.
  g_owner = getpid();
  user_config() =
      (std::filesystem::temp_directory_path() / ("qv-test-config-" + std::to_string(getpid())))
          .string();
  setenv("XDG_CONFIG_HOME", user_config().c_str(), 1);
  std::atexit([] {
    if (getpid() != g_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(user_config(), ignored);
  });
  return true;
}();

}  // namespace
