// How pack stores one file's bytes: plainly, or LZU-packed by the authoring
// kit, as the --compress setting and the contents ask.
#ifndef XOLT_TOOLS_XOLT_PACK_CODEC_H_
#define XOLT_TOOLS_XOLT_PACK_CODEC_H_

#include <optional>
#include <string>

namespace xolt::cli {

// compress is "auto" (pack where it saves bytes), "none" or "all". Returns
// the bytes to store, or nullopt with *error set.
std::optional<std::string> EncodeForVolume(const std::string& bytes, const std::string& compress,
                                           std::string* error);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_CODEC_H_
