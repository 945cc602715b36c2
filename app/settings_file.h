// The settings file: the lender settings on disk, letterhead lines scrambled.
#pragma once

#include <string>

namespace qv {

struct SetupRecord;

inline constexpr const char* kSettingsFileName = "QUORVANT.CFG";

// The program's own scrambling key; files written with it read on every installation.
inline constexpr char kBuiltinSettingsKey[] = "Qv7";
// The key in force: QUORVANT_CONFIG_KEY when it holds exactly three characters below 0x80,
// else the built-in key.
const char* settings_key();

// byte = NOT(byte XOR key character) over `length` bytes, the key taken in turn. Nothing is
// done for an empty key, a length of 0 or less, or a line whose first byte is 0. Applying
// it twice gives the line back.
void scramble_line(char* line, int length, const char* key);

// What a load or a save of the settings did.
struct SettingsResult {
  bool ok = false;  // the file was opened (a load, complete or not) or written whole (a save)
  int error = 0;    // when not ok, the system's error number; 0 otherwise
  // The fields whose values were replaced by the built-in ones, each name followed by a
  // space; empty when none.
  std::string replaced;

  // Why the file could not be opened or saved, in a few words ("Permission denied"); "" when
  // it was.
  const char* error_text() const;
};

// Reads the file in the current folder over g_setup; when it cannot be opened, g_setup keeps
// its values.
SettingsResult load_settings();
// The same for the file at `path` and the given record, touching nothing else. A value read
// that its settings field could neither show nor take when typed (not finite, too many
// digits, a page wider than 255 columns or more than 99 top lines, a form feed other than 'y'
// or 'n') is replaced by the built-in one and named in `replaced`.
SettingsResult read_settings_file(const char* path, SetupRecord& setup);
// What the officer is told when a load or a save replaced any.
inline constexpr const char* kReplacedSettingsMessage =
    "Unusable settings were replaced by the built-in values.";

// Writes g_setup to the file in the current folder. Values a load would replace are replaced
// in g_setup first, so the file reads back as saved. The new settings go to a temporary file
// that replaces the old one only once it is whole on disk, so a failed save leaves the
// settings already saved as they were.
SettingsResult save_settings();

}  // namespace qv
