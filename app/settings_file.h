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

// Where the settings file may be, first found wins: the working folder (QUORVANT_DIR, else the
// current folder), the user's folder ($XDG_CONFIG_HOME/quorvant/, by default
// ~/.config/quorvant/), and the branch's defaults (QUORVANT_DEFAULTS, by default
// /etc/quorvant/QUORVANT.CFG).
struct SettingsPlaces {
  std::string working;  // QUORVANT.CFG in the working folder
  std::string user;     // empty without a home folder
  std::string system;
  bool working_named = false;  // QUORVANT_DIR names the working folder
};
// The places for a working folder (empty: the current one), from the environment.
SettingsPlaces settings_places(const std::string& working_folder);

// The file a load reads, or empty when there is none in any place; and where a save goes: the
// file that was found, but not the branch's defaults, which a save never changes. When there is
// no file of the officer's own, a save goes to the working folder when QUORVANT_DIR names it,
// else to the user's folder (made when missing).
struct SettingsFileChoice {
  std::string read_from;
  std::string save_to;
};
SettingsFileChoice choose_settings_file(const SettingsPlaces& places);

// What a load or a save of the settings did.
struct SettingsResult {
  bool ok = false;  // the file was opened (a load, complete or not) or written whole (a save)
  int error = 0;    // when not ok, the system's error number; 0 otherwise
  // The fields whose values were replaced by the built-in ones, each name followed by a
  // space; empty when none.
  std::string replaced;
  // A load found no settings file in any place: the built-in settings are in force.
  bool none_found = false;

  // Why the file could not be opened or saved, in a few words ("Permission denied"); "" when
  // it was.
  const char* error_text() const;
};

// Reads the settings file (the first found of settings_places("")) over g_setup; when none can
// be opened, g_setup keeps its values.
SettingsResult load_settings();
// The same for the file at `path` and the given record, touching nothing else. A value read
// that its settings field could neither show nor take when typed (not finite, too many
// digits, a page wider than 255 columns or more than 99 top lines, a form feed other than 'y'
// or 'n') is replaced by the built-in one and named in `replaced`.
SettingsResult read_settings_file(const char* path, SetupRecord& setup);
// What the officer is told when a load or a save replaced any.
inline constexpr const char* kReplacedSettingsMessage =
    "Unusable settings were replaced by the built-in values.";

// Writes g_setup to where a save goes (choose_settings_file). Values a load would replace are
// replaced in g_setup first, so the file reads back as saved. The new settings go to a temporary
// file that replaces the old one only once it is whole on disk, so a failed save leaves the
// settings already saved as they were.
SettingsResult save_settings();
// The same, to the file at `target`.
SettingsResult save_settings_to(const std::string& target);

// The settings as a form showed them, to save them without losing another program's save made
// meanwhile (two officers' browser sessions share one file).
struct SettingsSnapshot {
  SetupRecord* shown = nullptr;  // owned: the values the form started from
  std::string file;              // the file's bytes then; empty when there was none
  SettingsSnapshot();
  ~SettingsSnapshot();
  SettingsSnapshot(const SettingsSnapshot&) = delete;
  SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;
};
// Reads the settings file again over g_setup, so the form shows what another program saved,
// and remembers what it shows.
void reread_settings(SettingsSnapshot& snapshot);
// When the file changed since `snapshot`, takes its values into g_setup for every field the form
// left as it showed it (a field changed on both sides keeps g_setup's). True when it did.
bool merge_settings_saved_meanwhile(const SettingsSnapshot& snapshot);
// Field by field: `mine` takes `theirs` wherever it still equals `shown`. True when any changed.
bool merge_settings(SetupRecord& mine, const SetupRecord& shown, const SetupRecord& theirs);
inline constexpr const char* kMergedSettingsMessage = "Another session's save is kept with yours.";
inline constexpr const char* kBuiltinSettingsMessage =
    "No settings file: sample settings in force. F2 sets them up.";

}  // namespace qv
