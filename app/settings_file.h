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

// Reads the file in the current folder over g_setup. 0 when it was opened (complete or
// not), -1 when it could not be opened; g_setup then keeps its values.
int load_settings();
// The same for the file at `path` and the given record, touching nothing else: 0 when the file
// was opened, -1 when it could not be; `setup` then keeps its values. A value read that its
// settings field could neither show nor take when typed (not finite, too many digits, a
// page wider than 255 columns or more than 99 top lines, a form feed other than 'y' or 'n')
// is replaced by the built-in one; `replaced`, when given, gets the names of those fields,
// each followed by a space.
int read_settings_file(const char* path, SetupRecord& setup, std::string* replaced = nullptr);
// The fields the last load_settings() or save_settings() replaced so, as read_settings_file()
// names them; empty when none.
const std::string& settings_replaced_fields();
// What the officer is told when that is not empty.
inline constexpr const char* kReplacedSettingsMessage =
    "Unusable settings were replaced by the built-in values.";

// Writes g_setup to the file in the current folder: 0 after writing, -1 on failure. Values a
// load would replace are replaced in g_setup first, so the file reads back as saved. The new
// settings go to a temporary file that replaces the old one only once it is whole on disk,
// so a failed save leaves the settings already saved as they were.
int save_settings();
// Why the last failed save failed, in a few words ("Permission denied").
const char* settings_save_error();

}  // namespace qv
