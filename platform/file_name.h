// A client's name as part of a file name, by the one rule every program follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// The most bytes client_file_name returns: room is left within a file name's 255 for what a
// program puts around it (a line number, the report and time, "-999", ".pdf").
inline constexpr std::size_t kClientFileNameBytes = 128;
// The name given when nothing of the client's name can be kept.
inline constexpr const char* kClientFileNameFallback = "client";

// `client_name`, UTF-8, as a file name part: its letters (any script, as UTF-8), combining
// marks and digits in order, every run of anything else (spaces, punctuation, '/', '\\', '.',
// control bytes, NUL, bytes that are not UTF-8) as one '-', never at either end. At most
// kClientFileNameBytes bytes, ended before a character that would not fit whole;
// kClientFileNameFallback when nothing is kept. So the result never starts with '.' or '-'
// and never holds a path separator. A name in code page 437 is given as cp437_to_utf8 of it.
std::string client_file_name(std::string_view client_name);

}  // namespace qv::platform
