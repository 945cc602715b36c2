// The command-line style every program keeps, checked on a built or an installed binary.
#pragma once

#include <string>
#include <vector>

namespace qv::packaging {

// The programs of the package, as their names, the web front end included when it is built.
std::vector<std::string> program_names();

// --help, -h, --version, an unknown option, an unknown argument after "--", and --help into a
// full disk: statuses and texts as every program gives them (the help with its options and
// exit statuses, the version with the copyright line, a complaint with the pointer to --help).
// `binary` is the program's path.
void expect_command_line_style(const std::string& binary, const std::string& name);

// Every environment variable read by the program's own code (getenv in the source folders) is
// named by `quorvant --help`.
void expect_help_names_every_variable(const std::string& quorvant_binary);

}  // namespace qv::packaging
