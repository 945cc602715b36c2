// Libraries that only some destinations need, opened when a job first needs them.
#pragma once

#include <mutex>
#include <string>

namespace qv::platform {

struct Library {
  void* handle = nullptr;  // kept open for the program's life
  std::string name;        // as it was asked for, for messages
};

// Opens the library named by the environment variable `override_variable` when set, else
// `name`; a null handle with a reason when it cannot be loaded: "install the <package>
// package" when `name` itself is missing, else one that names the file. The variable lets
// tests and unusual installations point at another file.
Library open_library(const char* override_variable, const char* name, const char* package,
                     std::string* error);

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

// The function table `Table` from the library that `override_variable` or `name` (of the Debian
// package `package`) names, filled
// by `fill(library, table, error)` on the first call and again only when the library found is
// another one; nullptr with the reason when the library or a function is missing. Safe to call
// from several threads: batch runs print on several at once.
template <class Table, class Fill>
const Table* load_functions(const char* override_variable, const char* name, const char* package,
                            Fill fill, std::string* error) {
  static std::mutex guard;
  static Table table;
  static void* loaded_from = nullptr;
  const std::lock_guard<std::mutex> lock(guard);
  const Library library = open_library(override_variable, name, package, error);
  if (!library.handle) return nullptr;
  if (library.handle == loaded_from) return &table;
  Table found;
  if (!fill(library, found, error)) return nullptr;
  table = found;
  loaded_from = library.handle;
  return &table;
}

}  // namespace qv::platform
