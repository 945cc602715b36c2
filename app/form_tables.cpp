// The field table of the three forms, their key tables and their exit-key lists.
#include "app/form_tables.h"

#include "app/records.h"

namespace qv {

const FieldDesc form_fields[kFormFieldCount] = {
    // Entry form.
    {5, 29, 40, kTextField, 0, 0, g_loan.client_name},
    {7, 49, 11, -kDecimalField, 8, 2, &g_loan.original_loan_amount},
    {8, 57, 3, kIntegerField, 3, 0, &g_loan.payments_made},
    {10, 49, 11, kDecimalField, 8, 2, &g_loan.principal_remaining},
    {12, 57, 3, kIntegerField, 3, 0, &g_loan.original_term},
    {13, 54, 6, kDecimalField, 2, 3, &g_loan.annual_rate},
    {15, 51, 9, kDecimalField, 6, 2, &g_loan.pi_payment},
    {16, 51, 9, kDecimalField, 6, 2, &g_loan.impounds},
    {17, 51, 9, kDecimalField, 6, 2, &g_loan.additional_principal},
    {19, 63, 0, kPlanField, 0, 0, &g_loan.plan},
    // Settings form.
    {9, 49, 6, kDecimalField, 3, 2, &g_setup.draft_fee},
    {11, 55, 6, kDecimalField, 2, 3, &g_setup.credit_rate},
    {16, 18, 3, kIntegerField, 3, 0, &g_setup.wide_width},
    {17, 18, 3, kIntegerField, 3, 0, &g_setup.wide_top_lines},
    {18, 18, 50, kControlStringField, 20, 5, g_setup.wide_printer_setup},
    {19, 23, 0, kYesNoField, 0, 0, &g_setup.wide_form_feed},
    {16, 57, 3, kIntegerField, 3, 0, &g_setup.narrow_width},
    {17, 57, 3, kIntegerField, 3, 0, &g_setup.narrow_top_lines},
    {18, 57, 50, kControlStringField, 20, 5, g_setup.narrow_printer_setup},
    {19, 62, 0, kYesNoField, 0, 0, &g_setup.narrow_form_feed},
    // Letterhead form.
    {12, 24, 50, kTextField, 50, 0, g_setup.letterhead[0]},
    {13, 24, 50, kTextField, 50, 0, g_setup.letterhead[1]},
    {14, 24, 50, kTextField, 50, 0, g_setup.letterhead[2]},
    {15, 24, 50, kTextField, 50, 0, g_setup.letterhead[3]},
};

namespace {

// The built-in bindings without a clear key, so Esc stays free for the entry screen and for the
// printer strings, and with the first character typed replacing the field.
constexpr KeyTable form_key_table() {
  KeyTable table = kBuiltinKeyTable;
  table.clear_key = 0;
  table.clear_on_first_key = 1;
  return table;
}

constexpr KeyTable kFormKeys = form_key_table();

}  // namespace

const KeyTable kEntryKeyTable = kFormKeys;
const KeyTable kSettingsKeyTable = kFormKeys;

const KeyCode kEntryExitKeys[5] = {KEY_F2, KEY_F3, KEY_F9, KEY_ESC, 0};
const KeyCode kSettingsExitKeys[2] = {KEY_F9, 0};
const KeyCode kLetterheadExitKeys[2] = {KEY_F9, 0};

}  // namespace qv
