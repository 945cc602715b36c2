// The page's files, compiled into the program.
#pragma once

#include <string_view>

namespace qv::web {

struct Asset {
  std::string_view name;  // as requested, e.g. "app.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The asset of that name, or null.
const Asset* find_asset(std::string_view name);

}  // namespace qv::web
