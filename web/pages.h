// The pages the server makes itself: from the pieces under web/page/ and the platform's tables.
#pragma once

#include <string>
#include <string_view>

namespace qv::web {

// A plain page saying `text` under the program's name.
std::string message_page(std::string_view text);
// The officers' login form; `failed` adds that the last try was wrong.
std::string login_page(bool failed);
// The script of the two tables the page needs from the platform layer, so that it keeps none of
// its own: the Unicode character of each code page 437 byte and the PC key code of each ASCII
// byte.
std::string tables_js();

}  // namespace qv::web
