// Fuzzes the screen file loader and painter: any file, every screen number around its count.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/display.h"
#include "screen/screen_file.h"

namespace {

// The loader reads files by name, so each input goes through one scratch file.
const std::string& scratch_path() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("fuzz-screen-file-" + std::to_string(::getpid()) + ".scn"))
                                      .string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  qv::reset_screen_files();
  qv::platform::display() = qv::platform::TextDisplay();
  const int handle = qv::load_screen_file(path.c_str(), 1);
  if (handle >= 0) {
    const int count = size >= 88 ? data[86] | data[87] << 8 : 0;
    for (int n = 0; n <= 20; ++n) qv::show_screen(handle, n);
    for (int n = count - 2; n <= count + 1; ++n) qv::show_screen(handle, n);
  }
  std::remove(path.c_str());
  return 0;
}
