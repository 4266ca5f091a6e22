#include "pack_codec.h"

#include "authoring/lzu_packer.h"
#include "lzu_check.h"

namespace xolt::cli {
namespace {

// The library takes any stored data that begins with "#LZU" and is at least
// 16 bytes long for a packed stream, so such a file can't be stored plainly.
bool LooksPacked(const std::string& bytes) {
  return bytes.size() >= 16 && bytes.compare(0, 4, "#LZU") == 0;
}

std::optional<std::string> Pack(const std::string& bytes) {
  std::string packed = authoring::PackLzu(bytes);
  if (packed.empty()) return std::nullopt;
  return packed;
}

}  // namespace

std::optional<std::string> EncodeForVolume(const std::string& bytes, const std::string& compress,
                                           std::string* error) {
  const bool must_pack = LooksPacked(bytes);
  if (compress == "none" && !must_pack) return bytes;
  std::optional<std::string> packed = Pack(bytes);
  if (packed) {
    // Only a stream that decodes back to the same bytes, also in place, is
    // worth storing.
    std::string round_trip;
    if (!CheckLzu(*packed, &round_trip).empty() || round_trip != bytes) packed.reset();
  }
  if (!packed) {
    if (must_pack) {
      *error = "begins with \"#LZU\", so it must be stored packed, and it can't be packed";
      return std::nullopt;
    }
    if (compress == "all") {
      *error = "can't be packed";
      return std::nullopt;
    }
    return bytes;
  }
  if (compress == "auto" && !must_pack && packed->size() >= bytes.size()) return bytes;
  return packed;
}

}  // namespace xolt::cli
