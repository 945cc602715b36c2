// The request to enlarge a terminal too small for the 80 x 25 screen, fitted to its size.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// The lines of the request for a terminal of `cols` x `rows`: the fullest wording whose words
// all fit on that many lines of that width, shorter wordings on smaller terminals. When not
// even the shortest fits whole, it is broken where the width ends and cut at `rows` lines.
// No line is longer than `cols`; nothing at all for a terminal without cells.
std::vector<std::string> enlarge_request_lines(int cols, int rows);

}  // namespace qv::platform
