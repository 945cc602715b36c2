// The byte stream of a report: its setup string, then its lines centred on the page width.
#include "platform/print_dest.h"

namespace qv::platform {

int centre_indent(int width, std::size_t length) {
  const long indent = static_cast<long>(width / 2) - static_cast<long>(length / 2);
  return indent > 0 ? static_cast<int>(indent) : 0;
}

std::string centred_line(std::string_view text, int width) {
  std::string line(static_cast<std::size_t>(centre_indent(width, text.size())), ' ');
  line += text;
  line += "\r\n";
  return line;
}

std::string report_stream(const ReportText& report) {
  std::string bytes = report.setup;
  for (int i = 0; i < report.top_lines; ++i) bytes += centred_line("", report.width);
  for (const std::string& line : report.lines) bytes += centred_line(line, report.width);
  return bytes;
}

}  // namespace qv::platform
