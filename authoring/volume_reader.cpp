#include "authoring/volume_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "authoring/volume_writer.h"
#include "src/util/little_endian.h"

namespace xolt::authoring {
namespace {

// Deep enough for any tree a person builds, shallow enough for the stack.
constexpr int kMaxDepth = 512;

struct Range {
  uint64_t begin;
  uint64_t end;
};

class Parser {
 public:
  Parser(std::string_view bytes, VolumeTree& tree) : bytes_(bytes), tree_(tree) {}

  // Reads the group at a catalogue index into out; ancestors_ holds the byte
  // ranges of the groups on the way down.
  void ReadGroup(uint32_t index, std::vector<VolumeEntry>& out, int depth) {
    if (depth > kMaxDepth) {
      Problem("directories nested deeper than " + std::to_string(kMaxDepth));
      return;
    }
    const uint64_t start =
        uint64_t{tree_.header.CatalogOffset} + uint64_t{index} * tree_.header.EntrySize;
    for (const Range& r : ancestors_) {
      if (start >= r.begin && start < r.end) {
        Problem("child index " + std::to_string(index) + " points back into an ancestor's group");
        return;
      }
    }
    uint64_t at = start;
    bool last = false;
    while (!last) {
      if (at + kCatalogEntrySize > bytes_.size()) {
        Problem(at == start ? "child index " + std::to_string(index) + " lies outside the catalogue"
                            : "group at index " + std::to_string(index) +
                                  " runs off the end of the file without a last entry");
        break;
      }
      if (!read_.insert(at).second) {
        Problem("group at index " + std::to_string(index) + " overlaps another group");
        break;
      }
      const auto* raw = reinterpret_cast<const uint8_t*>(bytes_.data() + at);
      VolumeEntry e;
      e.raw_name.assign(bytes_.data() + at, kCatalogNameSize);
      e.name = e.raw_name;
      while (!e.name.empty() && e.name.back() == ' ') e.name.pop_back();
      e.offset = LoadLE32(raw + 64);
      e.size = LoadLE32(raw + 68);
      e.type = LoadLE32(raw + 72);
      e.is_dir = (e.type & kCatalogTypeDirectory) != 0;
      e.index = static_cast<uint32_t>((at - tree_.header.CatalogOffset) / kCatalogEntrySize);
      last = (e.type & kCatalogTypeLast) != 0;
      ++tree_.entries_read;
      if (e.is_dir) {
        ++tree_.directories;
      } else {
        ++tree_.files;
        tree_.data_bytes += e.size;
        if (uint64_t{e.offset} + e.size > bytes_.size()) {
          Problem("data of " + PathOf(e.name) + " lies outside the file");
        }
      }
      out.push_back(std::move(e));
      at += kCatalogEntrySize;
    }
    ancestors_.push_back({start, at});
    for (VolumeEntry& e : out) {
      if (!e.is_dir) continue;
      path_.push_back(e.name);
      ReadGroup(e.offset & 0xFFFF, e.children, depth + 1);
      path_.pop_back();
    }
    ancestors_.pop_back();
  }

  void Problem(std::string text) {
    std::string where = PathOf("");
    tree_.problems.push_back(where.empty() ? text : where + ": " + text);
  }

 private:
  std::string PathOf(const std::string& leaf) const {
    std::string path;
    for (const std::string& part : path_) path += part + "\\";
    if (leaf.empty() && !path.empty()) path.pop_back();
    return path + leaf;
  }

  std::string_view bytes_;
  VolumeTree& tree_;
  std::vector<Range> ancestors_;
  std::set<uint64_t> read_;
  std::vector<std::string> path_;
};

}  // namespace

VolumeTree ReadVolume(std::string_view bytes) {
  VolumeTree tree;
  tree.file_size = bytes.size();
  if (bytes.size() < kSignatureOffset + 16) {
    tree.problems.push_back("too short to hold the signature");
    return tree;
  }
  if (std::memcmp(bytes.data() + kSignatureOffset, kVolumeSignature, 16) != 0) {
    tree.problems.push_back("wrong signature");
    return tree;
  }
  tree.is_volume = true;
  if (bytes.size() < kHeaderOffset + kHeaderSize) {
    tree.problems.push_back("header cut short");
    return tree;
  }
  tree.has_header = true;
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + kHeaderOffset);
  tree.header.Spare0 = LoadLE32Signed(h);
  tree.header.FileCount = LoadLE32Signed(h + 4);
  tree.header.Timestamp = LoadLE32Signed(h + 8);
  tree.header.Spare12 = LoadLE32Signed(h + 12);
  tree.header.CatalogOffset = LoadLE32(h + 16);
  tree.header.EntrySize = LoadLE32(h + 20);
  tree.header.Spare24 = LoadLE32Signed(h + 24);
  if (tree.header.EntrySize != kCatalogEntrySize) {
    tree.problems.push_back("EntrySize is " + std::to_string(tree.header.EntrySize) + ", not 80");
    return tree;
  }
  if (uint64_t{tree.header.CatalogOffset} + kCatalogEntrySize > bytes.size()) {
    tree.problems.push_back("no catalogue: CatalogOffset " +
                            std::to_string(tree.header.CatalogOffset) + " leaves no entry");
    return tree;
  }
  Parser parser(bytes, tree);
  parser.ReadGroup(0, tree.root, 0);
  return tree;
}

bool ReadVolumeFile(const std::string& path, VolumeTree* tree, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "can't open " + path;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = "can't read " + path;
    return false;
  }
  *tree = ReadVolume(bytes);
  return true;
}

std::string_view EntryData(std::string_view bytes, const VolumeEntry& entry) {
  if (entry.is_dir || entry.offset >= bytes.size()) return {};
  const uint64_t available = bytes.size() - entry.offset;
  return bytes.substr(entry.offset, static_cast<size_t>(std::min<uint64_t>(available, entry.size)));
}

const VolumeEntry* FindEntry(const VolumeTree& tree, std::string_view path, bool want_dir) {
  const std::vector<VolumeEntry>* group = &tree.root;
  for (;;) {
    size_t bs = path.find('\\');
    std::string_view part = path.substr(0, bs);
    bool last = bs == std::string_view::npos;
    const VolumeEntry* found = nullptr;
    for (const VolumeEntry& e : *group) {
      if (e.name == part && e.is_dir == (last ? want_dir : true)) {
        found = &e;
        break;
      }
    }
    if (found == nullptr || last) return found;
    group = &found->children;
    path.remove_prefix(bs + 1);
  }
}

}  // namespace xolt::authoring
