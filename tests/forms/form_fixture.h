// Test support for the form library: key scripts in brackets, per-key snapshots of one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/form.h"
#include "platform/keycodes.h"
#include "support/headless.h"

namespace qv::testing {

// The table every form of the program installs: no clear key, the first key replaces.
inline KeyTable forms_key_table() {
  KeyTable t = kBuiltinKeyTable;
  t.clear_key = 0;
  t.clear_on_first_key = 1;
  return t;
}

// "AB[L]C" types A and B, presses Left, types C. Named keys: L R UP DOWN BS DEL INS HOME END
// ENTER PLUS ESC TAB F2 F3 F9 BRK (Ctrl+Break, code 0) and #hhhh for any code in hex.
inline std::vector<KeyCode> script(std::string_view s) {
  struct Named {
    std::string_view name;
    KeyCode code;
  };
  static const Named kNames[] = {
      {"L", KEY_LEFT},
      {"R", KEY_RIGHT},
      {"UP", KEY_UP},
      {"DOWN", KEY_DOWN},
      {"BS", KEY_BACKSPACE},
      {"DEL", KEY_DEL},
      {"INS", KEY_INS},
      {"HOME", KEY_HOME},
      {"END", KEY_END},
      {"ENTER", KEY_ENTER},
      {"PLUS", KEY_PAD_PLUS},
      {"ESC", KEY_ESC},
      {"TAB", keys::kTab},
      {"F2", KEY_F2},
      {"F3", KEY_F3},
      {"F9", KEY_F9},
      {"BRK", 0},
  };
  std::vector<KeyCode> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '[') {
      out.push_back(keys::key_for_ascii(static_cast<uint8_t>(s[i])));
      continue;
    }
    const std::size_t close = s.find(']', i);
    const std::string_view name = s.substr(i + 1, close - i - 1);
    i = close;
    if (name[0] == '#') {
      out.push_back(static_cast<KeyCode>(std::stoul(std::string(name.substr(1)), nullptr, 16)));
      continue;
    }
    bool found = false;
    for (const Named& n : kNames) {
      if (n.name == name) {
        out.push_back(n.code);
        found = true;
      }
    }
    if (!found) ADD_FAILURE() << "unknown key name " << name;
  }
  return out;
}

struct Snapshot {
  std::string row;  // the watched row's 80 characters
  std::string attrs;
  int cursor_row;
  int cursor_col;
};

class FormTest : public HeadlessTest {
 protected:
  static constexpr uint8_t kCallerAttr = 0x1B;

  void SetUp() override {
    HeadlessTest::SetUp();
    install_key_table(forms_key_table());
    text_attr = kCallerAttr;
    keys.on_present = [this] {
      snaps.push_back({row(watch_row),
                       platform::row_attrs(screen(), watch_row - 1, 0, platform::kCols),
                       cursor_row(), cursor_col()});
    };
  }

  void push_script(std::string_view s) {
    for (KeyCode k : script(s)) keys.push_key(k);
  }

  // Runs a form of one field until a caller exit key (F9 unless told) and returns that key.
  KeyCode run_one(const FieldDesc& field, std::string_view keys_script,
                  std::vector<KeyCode> exit_list = {KEY_F9, 0}) {
    watch_row = field.row;
    push_script(keys_script);
    int current = 0;
    return run_form(0, 0, current, &field, exit_list.data());
  }

  // The snapshot taken when the last key of the script was awaited.
  const Snapshot& last_wait() const { return snaps.back(); }

  std::vector<Snapshot> snaps;
  int watch_row = 1;
};

}  // namespace qv::testing
