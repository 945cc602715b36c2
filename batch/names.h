// A client's name between the UTF-8 of the batch's files and the code page 437 of the record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::batch {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s);

// `text` in code page 437, one byte a character, into `out`: true when every character is one
// that code page has as a printable byte; false, `out` unchanged, when one is not or `text` is
// not UTF-8.
bool utf8_to_cp437(std::string_view text, std::string& out);

// A name as UTF-8: from code page 437 when `in_cp437`, otherwise its bytes with each byte that
// is not part of well-formed UTF-8 replaced by U+FFFD. A plain ASCII name is returned as it is;
// any other is built in `scratch`.
std::string_view name_as_utf8(std::string_view name, bool in_cp437, std::string& scratch);

}  // namespace qv::batch
