// Where the program finds its files: the working folder, and the data installed beside it.
#include "platform/installed_files.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv::platform {

std::string working_folder_setting() {
  const char* dir = std::getenv("QUORVANT_DIR");
  return dir != nullptr ? dir : "";
}

std::string working_file(const char* name) {
  const std::string dir = working_folder_setting();
  if (dir.empty()) return name;
  return (std::filesystem::path(dir) / name).string();
}

std::string installed_data_file(const char* name) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return "";
  // The data folder as seen from the folder of the programs, fixed when the build is set up.
  return (exe.parent_path() / QV_DATA_FROM_BIN / name).lexically_normal().string();
}

}  // namespace qv::platform
