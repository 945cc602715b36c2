// Test support: what a shell command writes on its standard output.
#pragma once

#include <cstdio>
#include <string>

namespace qv::testing {

inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace qv::testing
