// Writes the branch's defaults the package ships: the built-in settings with an empty letterhead,
// so no sample lender's name reaches a client report from a fresh installation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/records.h"
#include "app/settings_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  qv::g_setup = qv::make_builtin_setup();
  for (auto& line : qv::g_setup.letterhead) std::memset(line, 0, sizeof line);
  const qv::SettingsResult saved = qv::save_settings_to(std::string(argv[1]) + "/QUORVANT.CFG");
  if (!saved.ok) {
    std::fprintf(stderr, "%s/QUORVANT.CFG: %s\n", argv[1], saved.error_text());
    return 1;
  }
  return 0;
}
