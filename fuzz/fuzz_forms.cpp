// Fuzzes the form driver and every editor with any key sequence: the program's three forms
// and a table of extreme fields, from ordinary and extreme starting values, headless.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "app/form_tables.h"
#include "app/records.h"
#include "forms/form.h"
#include "platform/display.h"
#include "platform/headless.h"
#include "platform/keycodes.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace {

using qv::FieldDesc;
using qv::KeyCode;
namespace keys = qv::keys;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it still works when
// NDEBUG is defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// Keys beside the printable characters, picked by the input bytes outside 0x20..0x7E.
constexpr KeyCode kOtherKeys[] = {
    keys::kEnter,     keys::kEsc,      keys::kBackspace, keys::kTab,  keys::kLeft,
    keys::kRight,     keys::kUp,       keys::kDown,      keys::kHome, keys::kEnd,
    keys::kPageUp,    keys::kPageDown, keys::kIns,       keys::kDel,  keys::kCtrlLeft,
    keys::kCtrlRight, keys::kCtrlEnd,  keys::kCtrlHome,  keys::kF1,   keys::kF2,
    keys::kF3,        keys::kF8,       keys::kF9,        keys::kF10,  keys::kPadPlus,
    keys::kPadMinus,  keys::kPadStar,  0x0000,           0x2D00,      0x00AE,
    0x00E1,           0x0F00,          0x1C0A,           0x4C35,      0x0E7F,
};
constexpr uint8_t kRawKey = 0xFF;  // the next two bytes are any key code

// Starting values for the numeric fields.
constexpr double kExtremeDoubles[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    99999999.99,
    1e19,
    -1e19,
    9.999e18,
    1e300,
    -1e300,
    5e-324,
    0.005,
    -0.005,
    123.4567,
    1e-7,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};
constexpr int16_t kExtremeInts[] = {0, 1, -1, 999, -999, 32767, -32768, 1000, 360};

// A table of fields at the screen's edges and at the limits of their size numbers.
char g_texts[8][256];
// set_values resets these values before each input, and kExtremeFields points straight into them.
double g_doubles[6];
int16_t g_ints[7];

// The first eight entries use g_texts in index order, and set_values relies on that when it fills
// g_texts[i] to the width of entry i. The widest, 255, just leaves room for the terminator in 256
// bytes. A negative type carries the return mark that ends_the_run looks for.
const FieldDesc kExtremeFields[] = {
    {1, 1, 0, qv::kTextField, 0, 0, g_texts[0]},
    {25, 80, 1, qv::kTextField, 0, 0, g_texts[1]},
    {1, 1, 80, qv::kTextField, 0, 0, g_texts[2]},
    {24, 1, 200, qv::kTextField, 0, 0, g_texts[3]},
    {25, 75, 200, qv::kControlStringField, 80, 0, g_texts[4]},
    {3, 10, 50, qv::kControlStringField, 0, 200, g_texts[5]},
    {4, 79, 1, qv::kControlStringField, 1, 1, g_texts[6]},
    {5, 1, 255, qv::kControlStringField, 100, 99, g_texts[7]},
    {6, 1, 0, qv::kDecimalField, 0, 0, &g_doubles[0]},
    {7, 80, 1, -qv::kDecimalField, 1, 0, &g_doubles[1]},
    {8, 1, 80, qv::kDecimalField, 30, 48, &g_doubles[2]},
    {25, 70, 30, qv::kDecimalField, 19, 15, &g_doubles[3]},
    {9, 1, 11, qv::kDecimalField, 8, 2, &g_doubles[4]},
    {10, 60, 60, qv::kDecimalField, 48, 48, &g_doubles[5]},
    {11, 1, 0, qv::kIntegerField, 0, 0, &g_ints[0]},
    {12, 80, 1, qv::kIntegerField, 0, 0, &g_ints[1]},
    {13, 1, 80, -qv::kIntegerField, 0, 0, &g_ints[2]},
    {25, 61, 30, qv::kIntegerField, 0, 0, &g_ints[3]},
    {14, 2, 0, qv::kYesNoField, 0, 0, &g_ints[4]},
    {25, 80, 0, -qv::kPlanField, 0, 0, &g_ints[5]},
    {15, 70, 0, qv::kPlanField, 0, 0, &g_ints[6]},
};
constexpr int kExtremeCount = static_cast<int>(std::size(kExtremeFields));
// The closing 0 is needed: ends_the_run walks the list until it meets it.
constexpr KeyCode kExtremeExitKeys[] = {keys::kF9, keys::kEsc, keys::kF2, keys::kTab, 0};

// Reads the input byte by byte; 0 once it has run out.
struct Input {
  const uint8_t* data;
  std::size_t size;
  // Running out is no error: a short input picks as if zero bytes followed, so each table gives
  // its first entry.
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// Takes all the input that is left, so the options, the start field and the starting values must
// be read before it.
void queue_keys(Input& in, qv::platform::HeadlessBackend& backend) {
  while (in.size > 0) {
    const uint8_t b = in.byte();
    if (b >= 0x20 && b <= 0x7E) {
      backend.push_key(keys::key_for_ascii(b));
    } else if (b == kRawKey) {
      // The high byte is read in its own statement because C++ does not fix the order in which the
      // operands of | are evaluated. Bytes FF 2D 00 give key 0x2D00; bytes missing at the end
      // count as 0.
      const uint8_t hi = in.byte();
      backend.push_key(static_cast<KeyCode>(hi << 8 | in.byte()));
    } else {
      // Bytes 0x00 to 0x1F reach only the first 32 of the 35 entries; the last three need a higher
      // byte, as 0x89 = 137 gives 137 % 35 = 32, key 0x1C0A.
      backend.push_key(kOtherKeys[b % std::size(kOtherKeys)]);
    }
  }
}

double pick_double(Input& in) {
  return kExtremeDoubles[in.byte() % std::size(kExtremeDoubles)];
}
int16_t pick_int(Input& in) {
  return kExtremeInts[in.byte() % std::size(kExtremeInts)];
}
// About a third of the bytes give each proper value and the rest are stored as they are. Byte 5
// gives 5, no valid choice, but byte 83 gives 'S' itself, so validity must be tested on the value.
int16_t pick_choice(Input& in, int16_t first, int16_t second) {
  const uint8_t b = in.byte();
  return b % 3 == 0 ? first : (b % 3 == 1 ? second : static_cast<int16_t>(b));
}

// The buffer must hold width + 1 bytes. Width 0 gives % 1, so an empty text. The characters run
// from space to '~' and start over: i = 94 gives 0x7E, i = 95 a space again.
void fill_text(Input& in, char* text, int width) {
  const int len = in.byte() % (width + 1);
  for (int i = 0; i < len; ++i) text[i] = static_cast<char>(0x20 + i % 95);
  text[len] = 0;
}

// Starting values: the program's own, or extreme ones picked by the input.
void set_values(bool extreme, Input& in) {
  // These globals outlive a call, so all are set afresh; otherwise a result would depend on the
  // inputs run before.
  qv::g_loan = qv::make_blank_loan();
  qv::g_setup = qv::make_builtin_setup();
  std::memset(g_texts, 0, sizeof g_texts);
  for (double& d : g_doubles) d = 0;
  for (int16_t& i : g_ints) i = 0;
  // Entries 4 to 6 belong to the choice fields. Left at 0 they would hold no valid choice, and
  // check_fields would skip them.
  g_ints[4] = 'y';
  g_ints[5] = 'B';
  g_ints[6] = 'S';
  // No byte has been taken here, so with ordinary values everything after the start field becomes
  // keys.
  if (!extreme) return;
  qv::LoanInput& l = qv::g_loan;
  for (double* d : {&l.original_loan_amount, &l.principal_remaining, &l.annual_rate, &l.pi_payment,
                    &l.impounds, &l.additional_principal})
    *d = pick_double(in);
  l.payments_made = pick_int(in);
  l.original_term = pick_int(in);
  l.plan = pick_choice(in, 'B', 'S');
  fill_text(in, l.client_name, qv::kClientNameChars);
  qv::SetupRecord& s = qv::g_setup;
  s.draft_fee = pick_double(in);
  s.credit_rate = pick_double(in);
  for (int16_t* i : {&s.wide_width, &s.wide_top_lines, &s.narrow_width, &s.narrow_top_lines})
    *i = pick_int(in);
  s.wide_form_feed = pick_choice(in, 'y', 'n');
  s.narrow_form_feed = pick_choice(in, 'y', 'n');
  for (char* t : {s.wide_printer_setup, s.narrow_printer_setup, s.letterhead[0], s.letterhead[3]})
    fill_text(in, t, qv::kSettingChars);
  for (double& d : g_doubles) d = pick_double(in);
  for (int i = 0; i < 4; ++i) g_ints[i] = pick_int(in);
  g_ints[4] = pick_choice(in, 'y', 'n');
  g_ints[5] = pick_choice(in, 'B', 'S');
  g_ints[6] = pick_choice(in, 'S', 'B');
  for (int i = 0; i < 8; ++i) fill_text(in, g_texts[i], kExtremeFields[i].width);
}

// Expects the type without its sign. Any type but kYesNoField is tested as a plan, so callers
// check the type first.
bool is_choice_value(int type, int16_t v) {
  return type == qv::kYesNoField ? (v == 'y' || v == 'n') : (v == 'B' || v == 'S');
}

// Both first and last are included, as indexes into table.
struct Form {
  const FieldDesc* table;
  int first;
  int last;
  const KeyCode* exits;
};

// What every field must hold whatever was typed: texts within their width, and a choice
// that held one of its values still holds one.
void check_fields(const Form& form, const std::vector<bool>& choice_was_valid) {
  for (int i = form.first; i <= form.last; ++i) {
    const FieldDesc& f = form.table[i];
    const int type = std::abs(f.type);
    if (type == qv::kTextField || type == qv::kControlStringField) {
      const auto* text = static_cast<const char*>(f.value);
      // Looking one byte past the width finds a missing terminator without reading on: strnlen
      // then returns width + 1, which fails.
      check(strnlen(text, static_cast<std::size_t>(f.width) + 1) <=
            static_cast<std::size_t>(f.width));
    } else if ((type == qv::kYesNoField || type == qv::kPlanField) && choice_was_valid[i]) {
      check(is_choice_value(type, *static_cast<const int16_t*>(f.value)));
    }
  }
}

// Key 0 can't match the exit list, where 0 is the end, so it counts only through the return mark.
bool ends_the_run(const Form& form, KeyCode key, const FieldDesc& left) {
  for (const KeyCode* k = form.exits; *k; ++k)
    if (*k == key) return true;
  // The return mark ends a run when its field is left forward.
  return left.type < 0 && (key == keys::kEnter || key == keys::kPadPlus || key == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in{data, size};
  const uint8_t setup = in.byte();
  const Form forms[] = {
      {qv::form_fields, qv::kEntryFirst, qv::kEntryLast, qv::kEntryExitKeys},
      {qv::form_fields, qv::kSettingsFirst, qv::kSettingsLast, qv::kSettingsExitKeys},
      {qv::form_fields, qv::kLetterheadFirst, qv::kLetterheadLast, qv::kLetterheadExitKeys},
      {kExtremeFields, 0, kExtremeCount - 1, kExtremeExitKeys},
  };
  // The low two bits pick the form and the higher ones the options: 0x17 gives form 3, the extreme
  // table, with extreme values, insert mode on and the built-in keys off.
  const Form& form = forms[setup & 3];
  const bool extreme_values = setup & 4;
  const bool builtin_keys = setup & 8;
  const uint8_t shift = setup & 0x10 ? 0x80 : 0;  // starts in insert mode
  int current = form.first + in.byte() % (form.last - form.first + 1);
  set_values(extreme_values, in);

  qv::platform::display() = qv::platform::TextDisplay();
  qv::platform::HeadlessBackend backend;
  backend.set_shift_state(shift);
  qv::platform::set_backend(&backend);
  qv::reset_keyboard();
  qv::reset_forms();
  qv::text_attr = 0x1B;
  queue_keys(in, backend);

  // Indexed like the table, so slots below form.first stay unused. It must be filled after
  // set_values and before the first run, while the starting values are untouched.
  std::vector<bool> choice_was_valid(form.last + 1);
  for (int i = form.first; i <= form.last; ++i) {
    const FieldDesc& f = form.table[i];
    const int type = std::abs(f.type);
    choice_was_valid[i] = (type == qv::kYesNoField || type == qv::kPlanField) &&
                          is_choice_value(type, *static_cast<const int16_t*>(f.value));
  }

  if (builtin_keys) {
    qv::install_key_table(qv::kBuiltinKeyTable);
  } else {
    qv::install_key_table(form.table == qv::form_fields && form.first == qv::kSettingsFirst
                              ? qv::kSettingsKeyTable
                              : qv::kEntryKeyTable);
  }
  qv::draw_fields(form.first, form.last, form.table, -1);
  // The forms' loops: run, act on nothing, run again, until the keys run out.
  try {
    for (;;) {
      const KeyCode key = qv::run_form(form.first, form.last, current, form.table, form.exits);
      check(current >= form.first && current <= form.last);
      // The field before current, wrapping from the first to the last. The check below accepts a
      // return mark on that field or on current itself.
      const int left = current == form.first ? form.last : current - 1;
      check(ends_the_run(form, key, form.table[left]) ||
            ends_the_run(form, key, form.table[current]));
      // A run must hand back the text attribute set before the loop.
      check(qv::text_attr == 0x1B);
      check_fields(form, choice_was_valid);
      // choice_was_valid is not worked out again, so a plan that began valid must be valid in the
      // blank loan too.
      if (key == keys::kF3 && form.first == qv::kEntryFirst) {
        qv::g_loan = qv::g_blank_loan;
        qv::draw_fields(form.first, form.last, form.table, -1);
      }
    }
  } catch (const qv::platform::ScriptExhausted&) {
  }
  // The exception leaves run_form in the middle of a run, so the fields are checked once more as
  // the last keys left them.
  check_fields(form, choice_was_valid);
  check(qv::platform::display().cursor_row() <= qv::platform::kRows);
  // The backend is a local object and only its pointer is stored, so it must be cleared before
  // returning.
  qv::platform::set_backend(nullptr);
  return 0;
}
