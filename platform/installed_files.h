// Where the program finds its files: the working folder, and the data installed beside it.
#pragma once

#include <string>

namespace qv::platform {

// The folder named by QUORVANT_DIR, or empty when it is unset or empty (the current folder).
std::string working_folder_setting();

// `name` in the working folder: QUORVANT_DIR/name, or `name` itself for the current folder.
std::string working_file(const char* name);

// `name` in the data folder installed with the running program (share/quorvant/ beside its
// bin/ folder), found from the executable's own location so that a package unpacked anywhere
// finds its data. Empty when the executable's location cannot be read.
std::string installed_data_file(const char* name);

}  // namespace qv::platform
