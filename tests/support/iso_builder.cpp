/*
 * Turns a tree of named nodes into an ISO 9660 image. The setters, File and Folder only record
 * what is wanted; Build does all the layout. It first sizes and places the folders of each tree,
 * then gives the files their sectors, and last writes the folder records and descriptors, which
 * need the addresses found before. With Joliet on, both trees point at one copy of the file data.
 * The result is a sparse map of chunks that Flat, WriteTo and Patch work on.
 */
#include "support/iso_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace xolt::test {
namespace {

constexpr uint64_t kSector = 2048;

void Le32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Be32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + 3 - i] = static_cast<uint8_t>(value >> (8 * i));
}
// ISO 9660 stores such a number twice, little-endian first: 0x12345678 becomes the eight bytes 78
// 56 34 12 12 34 56 78.
void Both32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  Le32(out, at, value);
  Be32(out, at + 4, value);
}
// The 16-bit form takes four bytes: 2048 (0x0800) becomes 00 08 08 00.
void Both16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
  out[at + 2] = static_cast<uint8_t>(value >> 8);
  out[at + 3] = static_cast<uint8_t>(value);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return text;
}

// Latin-1 names as UCS-2, big-endian; enough for the tests' names.
std::string Ucs2(std::string_view name) {
  std::string out;
  for (const char c : name) {
    out += '\0';
    out += c;
  }
  return out;
}

// A directory record has 33 fixed bytes, the identifier, and a zero byte where that is needed to
// make the length even: 7 identifier bytes give 40, and 8 give 42. The length must fit the one
// byte at offset 0, so an identifier can have at most 221 bytes, and a Joliet one spends two on
// each character.
std::vector<uint8_t> Record(std::string_view identifier, uint32_t lba, uint32_t size,
                            uint8_t flags) {
  const size_t length = 33 + identifier.size() + (identifier.size() % 2 == 0 ? 1 : 0);
  std::vector<uint8_t> record(length, 0);
  record[0] = static_cast<uint8_t>(length);
  Both32(record, 2, lba);
  Both32(record, 10, size);
  // 2024-05-06 07:08:09 at UTC+1.
  const uint8_t when[7] = {124, 5, 6, 7, 8, 9, 4};
  std::copy(std::begin(when), std::end(when), record.begin() + 18);
  record[25] = flags;
  Both16(record, 28, 1);
  record[32] = static_cast<uint8_t>(identifier.size());
  std::copy(identifier.begin(), identifier.end(), record.begin() + 33);
  return record;
}

}  // namespace

IsoBuilder& IsoBuilder::Label(std::string label) {
  label_ = std::move(label);
  return *this;
}
IsoBuilder& IsoBuilder::Joliet(bool on) {
  joliet_ = on;
  return *this;
}
IsoBuilder& IsoBuilder::DataFromSector(uint64_t sector) {
  data_sector_ = sector;
  return *this;
}

// Walks the path from the root and creates the nodes that are missing. For "A/B.TXT" it makes A a
// folder, as more path follows, and returns the node B.TXT. A node already there is reused, and
// the last call for it decides whether it is a file or a folder. The reference stays valid because
// a std::map doesn't move its elements.
IsoBuilder::Node& IsoBuilder::Place(std::string_view path, bool directory) {
  Node* node = &root_;
  while (!path.empty()) {
    const size_t end = path.find('/');
    const std::string name(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    Node& child = node->children[name];
    if (!path.empty() || directory) child.directory = true;
    node = &child;
  }
  node->directory = directory;
  return *node;
}

IsoBuilder& IsoBuilder::File(std::string path, std::string content, int extents) {
  Node& node = Place(path, false);
  node.content = std::move(content);
  // At least one extent, since Build divides by this number.
  node.extents = std::max(1, extents);
  return *this;
}
IsoBuilder& IsoBuilder::Folder(std::string path) {
  Place(path, true);
  return *this;
}

IsoBuilder::Built IsoBuilder::Build() const {
  Built built;
  // Tree 0 is the primary one, tree 1 the Joliet one; the index also picks the spelling of names
  // and the descriptor's sector.
  const int trees = joliet_ ? 2 : 1;
  // Sectors: 16 primary, 17 Joliet (if any), then the terminator, then the
  // folders of each tree, then the files' data.
  uint64_t next = 16 + static_cast<uint64_t>(trees) + 1;

  struct Placed {
    const Node* node;
    std::string path;
    uint64_t lba = 0;
    uint32_t size = 0;  // a folder's records
  };
  // Folder sizes depend only on their children's names, so the layout is
  // planned first: every folder of each tree, breadth first.
  std::vector<std::vector<Placed>> folders(trees);
  std::map<const Node*, std::vector<uint64_t>> data_lba;  // a file's extents
  for (int tree = 0; tree < trees; ++tree) {
    folders[tree].push_back(Placed{&root_, ""});
    // The vector grows while it is walked, which gives the breadth-first order. An insertion may
    // move its elements, so the loop goes by index and copies the path instead of holding a
    // reference.
    for (size_t i = 0; i < folders[tree].size(); ++i) {
      const Node* node = folders[tree][i].node;
      const std::string folder_path = folders[tree][i].path;
      std::vector<Placed> subfolders;
      uint64_t used = 34 + 34, sectors = 1;  // "." and ".."
      for (const auto& [name, child] : node->children) {
        const std::string id = tree == 1 ? Ucs2(child.directory ? name : name + ";1")
                                         : Upper(child.directory ? name : name + ";1");
        // This length and the sector rule below must match Record and put, or the records would
        // outgrow the size planned here. With 40-byte records, 49 fit behind the first 68 bytes
        // (2028 used), and the 50th opens a new sector.
        const size_t length = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
        for (int e = 0; e < (child.directory ? 1 : child.extents); ++e) {
          if (used + length > kSector) {
            ++sectors;
            used = 0;
          }
          used += length;
        }
        if (child.directory) subfolders.push_back(Placed{&child, folder_path + name + "/"});
      }
      folders[tree][i].size = static_cast<uint32_t>(sectors * kSector);
      folders[tree].insert(folders[tree].end(), subfolders.begin(), subfolders.end());
    }
    for (Placed& folder : folders[tree]) {
      folder.lba = next;
      next += folder.size / kSector;
    }
  }
  // A requested sector that lies inside the folders has no effect; the data then starts right
  // after them.
  uint64_t data = std::max(next, data_sector_);
  for (const Placed& folder : folders[0]) {
    for (const auto& [name, child] : folder.node->children) {
      if (child.directory) continue;
      // Rounded up, so 10 bytes in 3 extents are split 4, 4, 2. With more extents than bytes the
      // last ones are empty: 3 bytes in 5 extents give 1, 1, 1, 0, 0, and the inner min below
      // keeps the unsigned subtraction from wrapping.
      const uint64_t piece = (child.content.size() + child.extents - 1) / child.extents;
      for (int e = 0; e < child.extents; ++e) {
        data_lba[&child].push_back(data);
        const uint64_t size = std::min<uint64_t>(
            piece, child.content.size() - std::min<uint64_t>(child.content.size(), e * piece));
        // An empty extent still takes a sector, so each extent has an address of its own.
        const uint64_t sectors = std::max<uint64_t>(1, (size + kSector - 1) / kSector);
        if (size > 0) {
          const size_t from = static_cast<size_t>(e * piece);
          built.chunks[data * kSector] = std::vector<uint8_t>(child.content.begin() + from,
                                                              child.content.begin() + from + size);
        }
        data += sectors;
      }
    }
  }
  built.size = data * kSector;

  // The folders' records.
  for (int tree = 0; tree < trees; ++tree) {
    std::map<const Node*, const Placed*> by_node;
    for (const Placed& folder : folders[tree]) by_node[folder.node] = &folder;
    for (size_t i = 0; i < folders[tree].size(); ++i) {
      const Placed& folder = folders[tree][i];
      // The root is its own parent, as ISO 9660 has it; for other folders the tree is searched for
      // the one that holds this node.
      const Placed& parent = i == 0 ? folder : [&]() -> const Placed& {
        for (const Placed& p : folders[tree]) {
          for (const auto& [name, child] : p.node->children) {
            if (&child == folder.node) return p;
          }
        }
        return folder;
      }();
      std::vector<uint8_t> sector_bytes(folder.size, 0);
      size_t at = 0;
      const auto put = [&](const std::vector<uint8_t>& record, const std::string& path) {
        // A record may not cross a sector boundary: at 2028, one of 40 bytes moves to 2048 and the
        // gap stays zero.
        if (at % kSector + record.size() > kSector) at = (at / kSector + 1) * kSector;
        // A file in several extents has a record for each under the same path; only the first is
        // noted. "." and ".." come with an empty path and are left out.
        if (tree == 0 && !path.empty() && !built.record_at.count(path)) {
          built.record_at[path] = folder.lba * kSector + at;
        }
        std::copy(record.begin(), record.end(), sector_bytes.begin() + at);
        at += record.size();
      };
      put(Record(std::string(1, '\0'), static_cast<uint32_t>(folder.lba), folder.size, 0x02), "");
      put(Record(std::string(1, '\1'), static_cast<uint32_t>(parent.lba), parent.size, 0x02), "");
      for (const auto& [name, child] : folder.node->children) {
        const std::string path = folder.path + name;
        if (child.directory) {
          const Placed& sub = *by_node.at(&child);
          const std::string id = tree == 1 ? Ucs2(name) : Upper(name);
          put(Record(id, static_cast<uint32_t>(sub.lba), sub.size, 0x02), path);
          continue;
        }
        const std::string id = tree == 1 ? Ucs2(name + ";1") : Upper(name + ";1");
        const std::vector<uint64_t>& lbas = data_lba.at(&child);
        const uint64_t piece = (child.content.size() + child.extents - 1) / child.extents;
        for (int e = 0; e < child.extents; ++e) {
          const uint64_t size = std::min<uint64_t>(
              piece, child.content.size() - std::min<uint64_t>(child.content.size(), e * piece));
          // 0x80 says that another extent of the same file follows, so the last one goes without
          // it.
          const uint8_t flags = e + 1 < child.extents ? 0x80 : 0x00;
          put(Record(id, static_cast<uint32_t>(lbas[e]), static_cast<uint32_t>(size), flags), path);
        }
      }
      built.chunks[folder.lba * kSector] = std::move(sector_bytes);
    }
  }

  // The descriptors.
  for (int tree = 0; tree < trees; ++tree) {
    std::vector<uint8_t> d(kSector, 0);
    d[0] = tree == 0 ? 1 : 2;
    std::copy_n("CD001", 5, d.begin() + 1);
    d[6] = 1;
    // Two 32-byte text fields padded with blanks; the label goes into the second and is cut at 32
    // characters.
    std::fill(d.begin() + 8, d.begin() + 72, ' ');
    std::copy(label_.begin(), label_.begin() + std::min<size_t>(32, label_.size()), d.begin() + 40);
    Both32(d, 80, static_cast<uint32_t>(data));
    if (tree == 1) {
      // The escape sequence by which readers recognize a Joliet descriptor and its UCS-2 names.
      d[88] = '%';
      d[89] = '/';
      d[90] = 'E';
    }
    Both16(d, 120, 1);
    Both16(d, 124, 1);
    Both16(d, 128, static_cast<uint16_t>(kSector));
    const Placed& root = folders[tree][0];
    const std::vector<uint8_t> record =
        Record(std::string(1, '\0'), static_cast<uint32_t>(root.lba), root.size, 0x02);
    std::copy(record.begin(), record.end(), d.begin() + 156);
    if (tree == 0) built.record_at[""] = 16 * kSector + 156;
    d[881] = 1;
    built.chunks[(16 + tree) * kSector] = std::move(d);
  }
  std::vector<uint8_t> terminator(kSector, 0);
  terminator[0] = 255;
  std::copy_n("CD001", 5, terminator.begin() + 1);
  terminator[6] = 1;
  built.chunks[(16 + trees) * kSector] = std::move(terminator);
  return built;
}

std::vector<uint8_t> IsoBuilder::Built::Flat() const {
  if (size > (256u << 20)) throw std::length_error("image too large to hold in memory");
  std::vector<uint8_t> flat(static_cast<size_t>(size), 0);
  for (const auto& [at, bytes] : chunks) std::copy(bytes.begin(), bytes.end(), flat.begin() + at);
  return flat;
}

void IsoBuilder::Built::WriteTo(const std::string& unix_path) const {
  std::ofstream out(unix_path, std::ios::binary | std::ios::trunc);
  for (const auto& [at, bytes] : chunks) {
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The image ends where its last sector does, also when that is a hole.
  out.seekp(static_cast<std::streamoff>(size - 1));
  const uint64_t last_end =
      chunks.empty() ? 0 : chunks.rbegin()->first + chunks.rbegin()->second.size();
  // The zero byte at size - 1 sets the file's length. A 5-byte file in sector 20 ends at 40965,
  // while the image ends at 43008. If a chunk already reaches the end, the byte is left out, as it
  // would overwrite real data.
  if (last_end < size) out.put('\0');
}

// The whole range must lie in one chunk. Zeros between chunks can't be patched, nor can the
// padding after a file's last byte, because a data chunk is only as long as its content.
void IsoBuilder::Built::Patch(uint64_t offset, std::string_view bytes) {
  for (auto& [at, chunk] : chunks) {
    if (offset >= at && offset + bytes.size() <= at + chunk.size()) {
      std::copy(bytes.begin(), bytes.end(), chunk.begin() + (offset - at));
      return;
    }
  }
  throw std::out_of_range("no chunk holds the patched bytes");
}

}  // namespace xolt::test
