// Disc images for tests: a small ISO 9660 writer (primary descriptor, and a
// Joliet one on request) that lays out folders and files, can split a file
// into several extents and place file data far into the image (a sparse
// file past 4 GiB), and tells where each record lies so that a test can
// damage it on purpose.
#ifndef XOLT_TESTS_SUPPORT_ISO_BUILDER_H_
#define XOLT_TESTS_SUPPORT_ISO_BUILDER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xolt::test {

class IsoBuilder {
 public:
  IsoBuilder& Label(std::string label);
  IsoBuilder& Joliet(bool on = true);
  // Data of files from this sector on (the folders stay in front), so an
  // image can hold its files beyond 4 GiB without 4 GiB of bytes.
  IsoBuilder& DataFromSector(uint64_t sector);
  // A file at a path of '/'-separated names, as the primary tree spells
  // them; with extents > 1 its bytes are recorded as that many extents.
  IsoBuilder& File(std::string path, std::string content, int extents = 1);
  IsoBuilder& Folder(std::string path);

  struct Built {
    uint64_t size = 0;  // the image's length
    // The image's bytes by where they go; what lies between is zero.
    std::map<uint64_t, std::vector<uint8_t>> chunks;
    // Where the (first) directory record of each path lies, in the primary
    // tree; the root's is that of the primary descriptor.
    std::map<std::string, uint64_t> record_at;
    // The bytes of the whole image (for images without a far data sector).
    std::vector<uint8_t> Flat() const;
    // Writes the image to a file, leaving holes where it is zero.
    void WriteTo(const std::string& unix_path) const;
    // Changes bytes at an offset, in whichever chunk holds them.
    void Patch(uint64_t offset, std::string_view bytes);
  };
  Built Build() const;

 private:
  struct Node {
    bool directory = true;
    std::string content;
    int extents = 1;
    std::map<std::string, Node> children;  // sorted as ISO 9660 sorts names
  };
  Node& Place(std::string_view path, bool directory);

  std::string label_ = "XOLTCD1";
  bool joliet_ = false;
  uint64_t data_sector_ = 0;
  Node root_;
};

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_ISO_BUILDER_H_
