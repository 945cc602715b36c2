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
#include <iterator>
#include <string>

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
bool is_locked(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(kSettingsFileName, W_OK) != 0;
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

SettingsResult load_settings() {
  return read_settings_file(kSettingsFileName, g_setup);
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
  // What the file gets reads back unchanged: a value a load would replace is replaced here.
  SettingsResult result;
  result.replaced = replace_unusable_values(g_setup);
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(g_setup, bytes);
  scramble_letterhead(bytes);

  struct stat old {};
  const bool had_old = stat(kSettingsFileName, &old) == 0;
  if (had_old && is_locked(old)) {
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
  if (!file.open(kSettingsFileName) || !file.write(bytes, sizeof bytes) || !file.commit()) {
    result.error = file.error_code();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace qv
