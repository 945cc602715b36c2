// Numbers as a spreadsheet's CSV save writes them: "$1,234.56", " 6.5% ".
#pragma once

#include <string>
#include <string_view>

namespace qv::batch {

enum class NumberForm {
  Amount,  // an optional "$" before the digits (after a minus sign, or before it), thousands commas
  Rate,    // an optional "%" after the number
};

// The plain number `text` stands for, into `plain` ("1234.56", "6.5"), for the strict reader to
// read; false when `text` is not a number of that form. Spaces around the whole, and between
// "$" and the digits or the number and "%", are allowed. Text without "$", "," or "%" is
// passed on as it is, so every strict number stays one. Thousands commas must group the whole
// digits by three.
bool spreadsheet_number(std::string_view text, NumberForm form, std::string& plain);

}  // namespace qv::batch
