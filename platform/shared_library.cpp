// Opening a shared library at run time, with a reason a user can act on when it fails.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace qv::platform {

Library open_library(const char* override_variable, const char* name, const char* package,
                     std::string* error) {
  Library library;
  const char* chosen = std::getenv(override_variable);
  library.name = chosen && *chosen ? chosen : name;
  dlerror();
  library.handle = dlopen(library.name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle && error) {
    const char* why = dlerror();
    // The usual case says "cannot open shared object file": the package is not installed.
    const bool absent = !why || std::strstr(why, "cannot open shared object file");
    if (!absent) {
      *error = library.name + " cannot be loaded";
    } else if (library.name == name && package && *package) {
      // The library the program was built against: the package to install says what to do.
      *error = std::string("install the ") + package + " package";
    } else {
      *error = library.name + " is not installed";
    }
  }
  return library;
}

bool find_function(const Library& library, const char* symbol, void** address, std::string* error) {
  dlerror();
  *address = dlsym(library.handle, symbol);
  if (*address) return true;
  if (error) *error = library.name + " lacks " + symbol;
  return false;
}

}  // namespace qv::platform
