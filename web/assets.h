// The page's files, compiled into the program.
#pragma once

#include <string_view>

namespace qv::web {

struct Asset {
  std::string_view name;  // as requested, e.g. "app.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
  std::string_view etag;  // quoted, from a hash of the body made at build time
};

// The asset of that name, or null.
const Asset* find_asset(std::string_view name);

// A piece of a page the server fills in before sending ("login.html"), never served by its
// name; empty when there is none.
std::string_view page_part(std::string_view name);

}  // namespace qv::web
