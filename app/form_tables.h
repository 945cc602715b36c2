// The field table of the three forms, their key tables and their exit-key lists.
#pragma once

#include "forms/form.h"

namespace qv {

// Entries 0-9 the entry form (screen 1), 10-19 the settings form (screen 4), 20-23 the
// letterhead form (screen 6); each points into g_loan or g_setup.
inline constexpr int kFormFieldCount = 24;
extern const FieldDesc form_fields[kFormFieldCount];

inline constexpr int kEntryFirst = 0;
inline constexpr int kEntryLast = 9;
inline constexpr int kSettingsFirst = 10;
inline constexpr int kSettingsLast = 19;
inline constexpr int kLetterheadFirst = 20;
inline constexpr int kLetterheadLast = 23;

// The entry and letterhead forms share one copy; the settings form has its own, alike.
extern const KeyTable kEntryKeyTable;
extern const KeyTable kSettingsKeyTable;

// Each ends with 0.
extern const KeyCode kEntryExitKeys[5];
extern const KeyCode kSettingsExitKeys[2];
extern const KeyCode kLetterheadExitKeys[2];

}  // namespace qv
