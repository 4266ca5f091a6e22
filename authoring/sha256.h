// SHA-256 (FIPS 180-4), for the manifests that pack writes beside a volume
// and verify checks: the volume format holds no checksum of its own.
// Standalone: it links nothing of the library and never throws.
#ifndef XOLT_AUTHORING_SHA256_H_
#define XOLT_AUTHORING_SHA256_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace xolt::authoring {

class Sha256 {
 public:
  Sha256();
  Sha256& Update(std::string_view bytes);
  // The digest of everything passed to Update; the object is spent after.
  std::array<uint8_t, 32> Finish();
  // The same as 64 lower-case hexadecimal digits.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t total_ = 0;
};

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_SHA256_H_
