// The settings file: the lender settings on disk, letterhead lines scrambled.
#include "app/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "app/records.h"
#include "platform/safe_file.h"

namespace qv {

namespace {

constexpr int kLineBytes = kSettingChars + 1;

void scramble_letterhead(uint8_t bytes[kSetupRecordBytes]) {
  for (std::size_t offset : kLetterheadOffsets)
    scramble_line(reinterpret_cast<char*>(bytes + offset), kLineBytes, settings_key());
}

// A read-only file is the lender's way of locking the settings; a rename would replace it
// regardless, so it is refused here (also for a superuser, who may write anything).
bool is_locked(const struct stat& st, const char* path) {
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path, W_OK) != 0;
}

// The branch's defaults, where the package keeps them.
constexpr const char* kSystemSettingsFile = "/etc/quorvant/QUORVANT.CFG";

bool file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The bytes of a settings file as a load reads them, or empty when it cannot be opened.
std::string file_bytes(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[kSetupRecordBytes + 1];
  while (bytes.size() <= kSetupRecordBytes) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

// What the settings form lets the officer type, and what a printer can take: a value outside
// that shows as nothing or nonsense and makes reports no printer can print.
struct DecimalSetting {
  const char* name;
  double SetupRecord::*member;
  int width, before, after;  // the field's columns and its digits before and after the point
};
constexpr DecimalSetting kDecimalSettings[] = {
    {"draft_fee", &SetupRecord::draft_fee, 6, 3, 2},
    {"credit_rate", &SetupRecord::credit_rate, 6, 2, 3},
};
struct CountSetting {
  const char* name;
  int16_t SetupRecord::*member;
  int lowest, highest;  // the three columns' "-99", and what a printer takes
};
constexpr CountSetting kCountSettings[] = {
    {"wide_width", &SetupRecord::wide_width, -99, 255},
    {"wide_top_lines", &SetupRecord::wide_top_lines, -99, 99},
    {"narrow_width", &SetupRecord::narrow_width, -99, 255},
    {"narrow_top_lines", &SetupRecord::narrow_top_lines, -99, 99},
};
constexpr int16_t SetupRecord::*kFormFeedSettings[] = {&SetupRecord::wide_form_feed,
                                                       &SetupRecord::narrow_form_feed};
constexpr const char* kFormFeedNames[] = {"wide_form_feed", "narrow_form_feed"};

// True when `value` is the value of a text the field takes: an optional '-', at most `before`
// digits, and a point with at most `after` digits, all in `width` columns. A value with more
// decimals than the field shows counts by its rounded text.
bool fits_decimal_field(double value, int width, int before, int after) {
  if (!std::isfinite(value)) return false;
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", after, std::fabs(value));
  const char* point = std::strchr(text, '.');
  int whole = point ? static_cast<int>(point - text) : static_cast<int>(std::strlen(text));
  int decimals = point ? static_cast<int>(std::strlen(point + 1)) : 0;
  while (decimals > 0 && point[decimals] == '0') --decimals;
  if (whole == 1 && text[0] == '0') whole = 0;  // typed as ".5"
  const bool negative = std::signbit(value) && (whole > 0 || decimals > 0);
  const int columns = (negative ? 1 : 0) + whole + (decimals > 0 ? 1 + decimals : 0);
  return whole <= before && columns <= width;
}

// Puts the built-in value in place of each value its field could not show or take, and
// returns the names of those fields, each followed by a space.
std::string replace_unusable_values(SetupRecord& setup) {
  const SetupRecord builtin = make_builtin_setup();
  std::string replaced;
  const auto note = [&](const char* name) { replaced += std::string(name) + " "; };
  for (const DecimalSetting& s : kDecimalSettings) {
    if (fits_decimal_field(setup.*s.member, s.width, s.before, s.after)) continue;
    setup.*s.member = builtin.*s.member;
    note(s.name);
  }
  for (const CountSetting& s : kCountSettings) {
    if (setup.*s.member >= s.lowest && setup.*s.member <= s.highest) continue;
    setup.*s.member = builtin.*s.member;
    note(s.name);
  }
  for (std::size_t i = 0; i < std::size(kFormFeedSettings); ++i) {
    const int16_t value = setup.*kFormFeedSettings[i];
    if (value == 'y' || value == 'n') continue;
    setup.*kFormFeedSettings[i] = builtin.*kFormFeedSettings[i];
    note(kFormFeedNames[i]);
  }
  return replaced;
}

}  // namespace

const char* settings_key() {
  const char* key = std::getenv("QUORVANT_CONFIG_KEY");
  if (key == nullptr || std::strlen(key) != 3) return kBuiltinSettingsKey;
  for (int i = 0; i < 3; ++i)
    if (static_cast<unsigned char>(key[i]) >= 0x80) return kBuiltinSettingsKey;
  return key;
}

void scramble_line(char* line, int length, const char* key) {
  if (key == nullptr || key[0] == 0 || length <= 0 || line[0] == 0) return;
  const char* k = key;
  for (int i = 0; i < length; ++i) {
    line[i] = static_cast<char>(~(line[i] ^ *k));
    if (*++k == 0) k = key;
  }
}

const char* SettingsResult::error_text() const {
  return error != 0 ? std::strerror(error) : "";
}

SettingsPlaces settings_places(const std::string& working_folder) {
  SettingsPlaces places;
  places.working = working_folder.empty() || working_folder == "."
                       ? std::string(kSettingsFileName)
                       : (std::filesystem::path(working_folder) / kSettingsFileName).string();
  const char* named = std::getenv("QUORVANT_DIR");
  places.working_named = named != nullptr && *named != '\0';
  // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/')
    places.user = std::string(config) + "/quorvant/" + kSettingsFileName;
  else if (home != nullptr && home[0] == '/')
    places.user = std::string(home) + "/.config/quorvant/" + kSettingsFileName;
  // A branch that keeps its defaults elsewhere (an installation under /usr/local) names them.
  const char* defaults = std::getenv("QUORVANT_DEFAULTS");
  places.system = defaults != nullptr && *defaults != '\0' ? defaults : kSystemSettingsFile;
  return places;
}

SettingsFileChoice choose_settings_file(const SettingsPlaces& places) {
  SettingsFileChoice choice;
  for (const std::string* place : {&places.working, &places.user, &places.system}) {
    if (file_exists(*place)) {
      choice.read_from = *place;
      break;
    }
  }
  if (!choice.read_from.empty() && choice.read_from != places.system)
    choice.save_to = choice.read_from;
  else if (places.working_named || places.user.empty())
    choice.save_to = places.working;
  else
    choice.save_to = places.user;
  return choice;
}

SettingsResult load_settings() {
  const SettingsFileChoice choice = choose_settings_file(settings_places(""));
  if (choice.read_from.empty()) {
    SettingsResult none;
    none.error = ENOENT;
    none.none_found = true;
    return none;
  }
  return read_settings_file(choice.read_from.c_str(), g_setup);
}

SettingsResult read_settings_file(const char* path, SetupRecord& setup) {
  SettingsResult result;
  // Not blocking: a pipe in the file's place must not hold the start waiting for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  uint8_t bytes[kSetupRecordBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // Only a complete record has its lines unscrambled; a short one replaces the start of the
  // settings as it stands.
  if (got == sizeof bytes) scramble_letterhead(bytes);
  setup_from_bytes(setup, bytes, got);
  result.ok = true;
  result.replaced = replace_unusable_values(setup);
  return result;
}

SettingsResult save_settings() {
  return save_settings_to(choose_settings_file(settings_places("")).save_to);
}

SettingsResult save_settings_to(const std::string& target) {
  // What the file gets reads back unchanged: a value a load would replace is replaced here.
  SettingsResult result;
  result.replaced = replace_unusable_values(g_setup);
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(g_setup, bytes);
  scramble_letterhead(bytes);

  struct stat old {};
  const bool had_old = stat(target.c_str(), &old) == 0;
  if (had_old && is_locked(old, target.c_str())) {
    result.error = EACCES;
    return result;
  }

  // The new file keeps the permissions the lender gave the old one; a link to a shared
  // settings file is saved through, so every installation sharing it sees the new settings.
  platform::SafeFileOptions options;
  options.keep_mode = true;
  // A save killed half way leaves its temporary file; this one removes those of programs gone,
  // so they do not pile up beside the settings.
  options.remove_abandoned = true;
  platform::SafeFile file(options);
  if (!had_old) {
    // The user's folder for settings may not exist yet.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  }
  if (!file.open(target.c_str()) || !file.write(bytes, sizeof bytes) || !file.commit()) {
    result.error = file.error_code();
    return result;
  }
  result.ok = true;
  return result;
}

SettingsSnapshot::SettingsSnapshot() : shown(new SetupRecord{}) {}
SettingsSnapshot::~SettingsSnapshot() {
  delete shown;
}

void reread_settings(SettingsSnapshot& snapshot) {
  const std::string path = choose_settings_file(settings_places("")).read_from;
  snapshot.file = path.empty() ? std::string() : file_bytes(path);
  if (!snapshot.file.empty()) read_settings_file(path.c_str(), g_setup);
  *snapshot.shown = g_setup;
}

bool merge_settings(SetupRecord& mine, const SetupRecord& shown, const SetupRecord& theirs) {
  bool taken = false;
  const auto take = [&](auto& field, const auto& before, const auto& other) {
    if (std::memcmp(&field, &before, sizeof field) == 0 &&
        std::memcmp(&field, &other, sizeof field) != 0) {
      std::memcpy(&field, &other, sizeof field);
      taken = true;
    }
  };
  take(mine.draft_fee, shown.draft_fee, theirs.draft_fee);
  take(mine.credit_rate, shown.credit_rate, theirs.credit_rate);
  take(mine.wide_width, shown.wide_width, theirs.wide_width);
  take(mine.wide_top_lines, shown.wide_top_lines, theirs.wide_top_lines);
  take(mine.wide_printer_setup, shown.wide_printer_setup, theirs.wide_printer_setup);
  take(mine.wide_form_feed, shown.wide_form_feed, theirs.wide_form_feed);
  take(mine.narrow_width, shown.narrow_width, theirs.narrow_width);
  take(mine.narrow_top_lines, shown.narrow_top_lines, theirs.narrow_top_lines);
  take(mine.narrow_printer_setup, shown.narrow_printer_setup, theirs.narrow_printer_setup);
  take(mine.narrow_form_feed, shown.narrow_form_feed, theirs.narrow_form_feed);
  for (int i = 0; i < 4; ++i) take(mine.letterhead[i], shown.letterhead[i], theirs.letterhead[i]);
  return taken;
}

bool merge_settings_saved_meanwhile(const SettingsSnapshot& snapshot) {
  const std::string path = choose_settings_file(settings_places("")).read_from;
  if (path.empty()) return false;
  const std::string now = file_bytes(path);
  if (now.empty() || now == snapshot.file) return false;
  SetupRecord theirs = *snapshot.shown;
  read_settings_file(path.c_str(), theirs);
  return merge_settings(g_setup, *snapshot.shown, theirs);
}

}  // namespace qv
