// A checking LZU decoder for verify: it decodes a packed file's stream with
// every length and distance tested, and says whether the stream would also
// unpack in place the way the library unpacks a file whole.
#ifndef XOLT_TOOLS_XOLT_LZU_CHECK_H_
#define XOLT_TOOLS_XOLT_LZU_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

namespace xolt::cli {

// data is the file's stored bytes, head included. Returns the problems found
// (empty when sound); *unpacked receives the decoded bytes when not null.
std::vector<std::string> CheckLzu(std::string_view data, std::string* unpacked = nullptr);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_LZU_CHECK_H_
