// Fuzzes the settings file: any file loads into settings whose texts stay terminated, and
// what is then saved loads back as the same settings.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/records.h"
#include "app/settings_file.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// load_settings and save_settings work on the current folder, so each input is tried in a
// folder of the fuzzer's own; the fuzzer's current folder (where its corpus may be named
// relative to) is given back after each.
std::string g_folder;

class ScratchFolder {
 public:
  ScratchFolder() {
    if (g_folder.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "fuzz-settings-XXXXXX").string();
      check(mkdtemp(pattern.data()) != nullptr);
      g_folder = pattern;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
      });
    }
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(home_ >= 0 && chdir(g_folder.c_str()) == 0);
  }
  ~ScratchFolder() {
    check(fchdir(home_) == 0);
    close(home_);
  }

 private:
  int home_ = -1;
};

bool texts_terminated(const qv::SetupRecord& s) {
  const char* texts[] = {s.wide_printer_setup, s.narrow_printer_setup, s.letterhead[0],
                         s.letterhead[1],      s.letterhead[2],        s.letterhead[3]};
  for (const char* t : texts)
    if (strnlen(t, qv::kSettingChars + 1) > static_cast<std::size_t>(qv::kSettingChars))
      return false;
  return true;
}

// A line whose first byte scrambles to 0 is stored as if it were empty and cannot come back
// (the file has no room to tell the two apart); printable text never does this.
bool survives_scrambling(const char* line, const char* key) {
  return line[0] == 0 || static_cast<uint8_t>(line[0] ^ key[0]) != 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ScratchFolder scratch;
  // The first byte picks the key: the built-in one, or the next three bytes through the
  // environment (which ignores keys it cannot use).
  if (size > 0 && (data[0] & 1) && size >= 4) {
    const std::string key(reinterpret_cast<const char*>(data + 1), 3);
    setenv("QUORVANT_CONFIG_KEY", key.c_str(), 1);
    data += 4;
    size -= 4;
  } else {
    unsetenv("QUORVANT_CONFIG_KEY");
    if (size > 0) {
      ++data;
      --size;
    }
  }

  std::FILE* f = std::fopen(qv::kSettingsFileName, "wb");
  check(f != nullptr);
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  qv::g_setup = qv::make_builtin_setup();
  check(qv::load_settings().ok);
  check(texts_terminated(qv::g_setup));

  const qv::SetupRecord loaded = qv::g_setup;
  check(qv::save_settings().ok);
  uint8_t saved[qv::kSetupRecordBytes];
  qv::setup_to_bytes(qv::g_setup, saved);
  uint8_t before[qv::kSetupRecordBytes];
  qv::setup_to_bytes(loaded, before);
  // Saving leaves the record in memory as it was.
  check(std::memcmp(saved, before, sizeof saved) == 0);

  qv::g_setup = qv::make_builtin_setup();
  check(qv::load_settings().ok);
  uint8_t reloaded[qv::kSetupRecordBytes];
  qv::setup_to_bytes(qv::g_setup, reloaded);
  const char* key = qv::settings_key();
  for (std::size_t line = 0; line < 4; ++line) {
    if (survives_scrambling(loaded.letterhead[line], key)) continue;
    const std::size_t at = qv::kLetterheadOffsets[line];
    std::memcpy(reloaded + at, before + at, qv::kSettingChars + 1);
  }
  check(std::memcmp(reloaded, before, sizeof before) == 0);
  check(texts_terminated(qv::g_setup));
  std::remove(qv::kSettingsFileName);
  return 0;
}
