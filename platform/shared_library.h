// Libraries that only some destinations need, opened when a job first needs them.
#pragma once

#include <string>

namespace qv::platform {

struct Library {
  void* handle = nullptr;  // kept open for the program's life
  std::string name;        // as it was asked for, for messages
};

// Opens the library named by the environment variable `override_variable` when set, else
// `name`; a null handle with a reason that names the file when it cannot be loaded. The
// variable lets tests and unusual installations point at another file.
Library open_library(const char* override_variable, const char* name, std::string* error);

// Finds `symbol` in `library`; false with a reason when the library lacks it.
bool find_function(const Library& library, const char* symbol, void** address, std::string* error);

// Fills the function pointer `out` with `symbol` from `library`.
template <class Function>
bool find_function(const Library& library, const char* symbol, Function*& out, std::string* error) {
  void* address = nullptr;
  if (!find_function(library, symbol, &address, error)) return false;
  out = reinterpret_cast<Function*>(address);
  return true;
}

}  // namespace qv::platform
