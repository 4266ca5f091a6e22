/*
 * Builds volume images, sound or deliberately damaged, from a tree of nodes held in memory. The
 * Add calls grow the tree under root_, while the order, damage and header override calls only
 * record wishes. Assemble does the work for both Build and BuildAround: it places the data, lays
 * out the groups, applies damage to the entries, writes head and catalogue, and cuts the result
 * short last. It returns an empty string on failure, with the reason in last_error_. A raw
 * catalogue replaces the tree altogether. WriteTo and WriteBytes then put the bytes on disk.
 */
#include "authoring/volume_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/posix_names.h"
#endif
#include "src/util/little_endian.h"
#include "util/file_tool.h"

namespace xolt::authoring {

// One file or directory of the tree. A directory owns its children, and they stay in the order
// they were added; sorting and shuffling work on lists of pointers made in Assemble.
struct VolumeWriter::Node {
  std::string name;  // stored bytes, at most 64
  char pad = ' ';
  bool is_dir = false;
  bool raw = false;     // made by a raw call: never found again by a path
  bool placed = false;  // data put into the volume file by the caller, at offset
  uint32_t placed_offset = 0;
  uint32_t placed_size = 0;
  std::string data;
  std::vector<std::unique_ptr<Node>> children;

  // Copies the whole subtree, since the children are held by unique_ptr. A field added to Node has
  // to be added here too, or copies of a writer lose it.
  std::unique_ptr<Node> Clone() const {
    auto copy = std::make_unique<Node>();
    copy->name = name;
    copy->pad = pad;
    copy->is_dir = is_dir;
    copy->raw = raw;
    copy->placed = placed;
    copy->placed_offset = placed_offset;
    copy->placed_size = placed_size;
    copy->data = data;
    for (const auto& child : children) copy->children.push_back(child->Clone());
    return copy;
  }
};

namespace {

// Empty components are kept: A\\B gives A, an empty name and B, and an empty path gives one empty
// name.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bs = path.find('\\', start);
    parts.push_back(path.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  return parts;
}

// Lookups cut names the same way, so two directory paths that differ only after byte 64 of a name
// mean the same directory.
std::string CutName(std::string name) {
  if (name.size() > kCatalogNameSize) name.resize(kCatalogNameSize);
  return name;
}

// Fills one 80-byte entry: 64 name bytes, the rest of a short name filled with pad, then four
// little-endian words. out must already reach 80 bytes past at.
void PutEntry(std::string& out, size_t at, const RawEntry& e) {
  char name[kCatalogNameSize];
  std::memset(name, e.pad, sizeof name);
  std::memcpy(name, e.name.data(), std::min(e.name.size(), kCatalogNameSize));
  std::memcpy(out.data() + at, name, sizeof name);
  auto* bytes = reinterpret_cast<uint8_t*>(out.data() + at);
  StoreLE32(bytes + 64, e.offset);
  StoreLE32(bytes + 68, e.size);
  StoreLE32(bytes + 72, e.type);
  StoreLE32(bytes + 76, e.spare76);
}

// The numeric value of field is its byte offset within the header. A word that would not fit in
// out is dropped.
void PutHeaderWord(std::string& out, HeaderField field, uint32_t value) {
  size_t at = kHeaderOffset + static_cast<size_t>(field);
  if (at + 4 <= out.size()) StoreLE32(reinterpret_cast<uint8_t*>(out.data() + at), value);
}

bool Has(const std::vector<Damage>& list, Damage kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

// The 64-byte form a reader compares.
std::string Padded(const std::string& name, char pad) {
  // Comparing padded names differs from comparing the bare strings: AB followed by a byte 0x01
  // sorts before plain AB padded with blanks, because 0x01 is below 0x20.
  std::string key(kCatalogNameSize, pad);
  std::memcpy(key.data(), name.data(), std::min(name.size(), kCatalogNameSize));
  return key;
}

}  // namespace

VolumeWriter::VolumeWriter(int32_t timestamp)
    : root_(std::make_unique<Node>()), timestamp_(timestamp) {
  root_->is_dir = true;
}
// last_file_ is not carried over, as it points into the other writer's tree; AddFileAt sets it
// anew through AddFile before using it.
VolumeWriter::VolumeWriter(const VolumeWriter& other)
    : root_(other.root_->Clone()),
      timestamp_(other.timestamp_),
      order_(other.order_),
      seed_(other.seed_),
      damage_(other.damage_),
      overrides_(other.overrides_),
      raw_(other.raw_),
      raw_entries_(other.raw_entries_),
      raw_data_(other.raw_data_) {}
VolumeWriter& VolumeWriter::operator=(const VolumeWriter& other) {
  // The copy is finished before anything here changes, so an exception while copying leaves this
  // writer as it was.
  if (this != &other) *this = VolumeWriter(other);
  return *this;
}
// Defaulted here, where Node is complete, as destroying a unique_ptr to it requires. A moved-from
// writer has no root and must be assigned to before it is used again.
VolumeWriter::VolumeWriter(VolumeWriter&&) noexcept = default;
VolumeWriter& VolumeWriter::operator=(VolumeWriter&&) noexcept = default;
VolumeWriter::~VolumeWriter() = default;

VolumeWriter& VolumeWriter::SetTimestamp(int32_t timestamp) {
  timestamp_ = timestamp;
  return *this;
}

// Walks down from the root and makes each directory that is missing. A file of the same name is
// passed over, so file and directory can stand side by side, and raw directories are never
// entered.
VolumeWriter::Node* VolumeWriter::FindOrMakeDirectory(const std::string& path) {
  Node* dir = root_.get();
  if (path.empty()) return dir;
  for (const std::string& part : SplitPath(path)) {
    std::string name = CutName(part);
    Node* found = nullptr;
    for (const auto& child : dir->children) {
      if (child->is_dir && !child->raw && child->name == name) {
        found = child.get();
        break;
      }
    }
    if (found == nullptr) {
      auto made = std::make_unique<Node>();
      made->name = name;
      made->is_dir = true;
      found = made.get();
      dir->children.push_back(std::move(made));
    }
    dir = found;
  }
  return dir;
}

VolumeWriter& VolumeWriter::AddDirectory(const std::string& path) {
  FindOrMakeDirectory(path);
  return *this;
}

// Missing parents are made on the way. Nothing looks for an existing file of that name, so adding
// a path twice stores two entries.
VolumeWriter& VolumeWriter::AddFile(const std::string& path, std::string bytes) {
  size_t bs = path.rfind('\\');
  std::string parent = bs == std::string::npos ? std::string() : path.substr(0, bs);
  std::string name = bs == std::string::npos ? path : path.substr(bs + 1);
  Node* dir = FindOrMakeDirectory(parent);
  auto file = std::make_unique<Node>();
  file->name = CutName(name);
  file->data = std::move(bytes);
  // The node lives on the heap, so this pointer stays good when the children vector grows.
  last_file_ = file.get();
  dir->children.push_back(std::move(file));
  return *this;
}

// Stores only where the data lies; the caller answers for offset and size, which go into the entry
// as given. Such files can be built only with BuildAround.
VolumeWriter& VolumeWriter::AddFileAt(const std::string& path, uint32_t offset, uint32_t size) {
  AddFile(path, {});
  last_file_->placed = true;
  last_file_->placed_offset = offset;
  last_file_->placed_size = size;
  return *this;
}

VolumeWriter& VolumeWriter::AddFileRaw(const std::string& parent, std::string raw_name,
                                       std::string bytes, char pad) {
  Node* dir = FindOrMakeDirectory(parent);
  auto file = std::make_unique<Node>();
  file->name = CutName(std::move(raw_name));
  file->pad = pad;
  file->raw = true;
  file->data = std::move(bytes);
  dir->children.push_back(std::move(file));
  return *this;
}

// The files come along in the same call because no later path can reach into a raw directory. With
// no files, the build is refused like that of any other empty directory.
VolumeWriter& VolumeWriter::AddDirectoryRaw(const std::string& parent, std::string raw_name,
                                            std::vector<std::pair<std::string, std::string>> files,
                                            char pad) {
  Node* dir = FindOrMakeDirectory(parent);
  auto made = std::make_unique<Node>();
  made->name = CutName(std::move(raw_name));
  made->pad = pad;
  made->is_dir = true;
  made->raw = true;
  for (auto& [name, bytes] : files) {
    auto file = std::make_unique<Node>();
    file->name = CutName(name);
    file->data = std::move(bytes);
    made->children.push_back(std::move(file));
  }
  dir->children.push_back(std::move(made));
  return *this;
}

// The seed matters only for Order::kShuffled.
VolumeWriter& VolumeWriter::SetOrder(Order order, uint32_t seed) {
  order_ = order;
  seed_ = seed;
  return *this;
}

// Within the class, Damage names this method, so the parameter spells the enum out in full. Kinds
// add up over several calls, and repeating one changes nothing.
VolumeWriter& VolumeWriter::Damage(xolt::authoring::Damage kind) {
  damage_.push_back(kind);
  return *this;
}

// Applied in call order after the damage to the header, so the last override of a field wins. Only
// the stored word changes; the catalogue stays where it is.
VolumeWriter& VolumeWriter::OverrideHeader(HeaderField field, uint32_t value) {
  overrides_.emplace_back(field, value);
  return *this;
}

// From here on the tree and its order are ignored. Entries are stored as given: no offset is
// worked out and no last-entry bit is set for them.
VolumeWriter& VolumeWriter::SetRawCatalog(std::vector<RawEntry> entries, std::string data) {
  raw_ = true;
  raw_entries_ = std::move(entries);
  raw_data_ = std::move(data);
  return *this;
}

std::string VolumeWriter::Build() const { return Assemble(std::nullopt); }

// data_end is where the data already in the volume file stops and the catalogue is to begin. The
// result holds only the head and the catalogue, not the data between them.
std::string VolumeWriter::BuildAround(uint32_t data_end) const { return Assemble(data_end); }

std::string VolumeWriter::Assemble(std::optional<uint32_t> data_end) const {
  last_error_.clear();
  std::vector<RawEntry> entries;
  std::string data;
  uint32_t file_count = 0;

  if (raw_) {
    entries = raw_entries_;
    data = raw_data_;
    for (const RawEntry& e : entries) file_count += (e.type & kCatalogTypeDirectory) ? 0 : 1;
  } else {
    // Data first, in the order the files were added (depth first).
    std::map<const Node*, uint32_t> data_offset;
    std::vector<const Node*> stack{root_.get()};
    std::vector<const Node*> files;
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (!node->is_dir) {
        files.push_back(node);
        continue;
      }
      // Pushed last to first, so the first child is popped first: for a, b, c the stack takes c,
      // b, a and gives back a.
      for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
    }
    for (const Node* file : files) {
      // All or nothing: Build accepts no placed file, and BuildAround accepts no other kind.
      if (file->placed != data_end.has_value()) {
        last_error_ = data_end ? "a file's data is not in the volume file: " + file->name
                               : "a file's data was placed by the caller: " + file->name;
        return {};
      }
      if (file->placed) {
        data_offset[file] = file->placed_offset;
        ++file_count;
        continue;
      }
      // Checked before the data is appended, so the offset below always fits its 32 bits.
      if (kVolumeDataStart + data.size() + file->data.size() > 0x7FFFFFFFu) {
        last_error_ = "the volume would exceed 2 GiB";
        return {};
      }
      data_offset[file] = static_cast<uint32_t>(kVolumeDataStart + data.size());
      data += file->data;
      ++file_count;
    }

    // Groups breadth first; each group's order as asked.
    struct Group {
      const Node* dir;
      std::vector<const Node*> members;
    };
    // Two passes are needed because a directory's entry comes before its own group, whose index
    // isn't known until the queue reaches it. If the root holds directories A and B and one file,
    // and A has two children, the groups start at 0, 3 and 5.
    std::vector<Group> groups;
    std::map<const Node*, uint32_t> group_start;
    std::deque<const Node*> queue{root_.get()};
    uint32_t next = 0;
    while (!queue.empty()) {
      const Node* dir = queue.front();
      queue.pop_front();
      Group group{dir, {}};
      for (const auto& child : dir->children) group.members.push_back(child.get());
      // A group's end is marked on its last entry, so an empty group can't be expressed; its child
      // index would lead to whatever group follows. An empty root is let through and gives a
      // volume without entries.
      if (group.members.empty() && dir != root_.get()) {
        last_error_ = "a directory with no children can't be stored: " + dir->name;
        return {};
      }
      switch (order_) {
        case Order::kAsAdded:
          break;
        case Order::kSorted:
          // Sorts by the padded form, and being stable it keeps entries with equal names in the
          // order they were added.
          std::stable_sort(group.members.begin(), group.members.end(),
                           [](const Node* a, const Node* b) {
                             return Padded(a->name, a->pad) < Padded(b->name, b->pad);
                           });
          break;
        case Order::kReversed:
          std::reverse(group.members.begin(), group.members.end());
          break;
        case Order::kShuffled: {
          // Our own Fisher-Yates on mt19937's raw output, so the order is the
          // same with every standard library.
          std::mt19937 random(seed_ + static_cast<uint32_t>(groups.size()));
          for (size_t i = group.members.size(); i > 1; --i) {
            size_t j = random() % i;
            std::swap(group.members[i - 1], group.members[j]);
          }
          break;
        }
      }
      group_start[dir] = next;
      next += static_cast<uint32_t>(group.members.size());
      // Queued in the arranged order, so the chosen order also decides where the subdirectories'
      // groups land.
      for (const Node* member : group.members) {
        if (member->is_dir) queue.push_back(member);
      }
      groups.push_back(std::move(group));
    }
    for (const Group& group : groups) {
      for (size_t i = 0; i < group.members.size(); ++i) {
        const Node* member = group.members[i];
        RawEntry e;
        e.name = member->name;
        e.pad = member->pad;
        if (member->is_dir) {
          e.offset = group_start[member];
          e.type = kCatalogTypeDirectory;
        } else {
          e.offset = data_offset[member];
          e.size =
              member->placed ? member->placed_size : static_cast<uint32_t>(member->data.size());
        }
        // Only the final member gets the bit; or-ing it in keeps the directory bit of a directory
        // that comes last.
        if (i + 1 == group.members.size()) e.type |= kCatalogTypeLast;
        entries.push_back(std::move(e));
      }
    }
  }

  if (data_end && (raw_ || *data_end < kVolumeDataStart)) {
    last_error_ = "no data can be placed around a raw catalogue or before the data area";
    return {};
  }
  const uint64_t catalog_offset = data_end ? *data_end : kVolumeDataStart + uint64_t{data.size()};
  const uint64_t total = catalog_offset + uint64_t{entries.size()} * kCatalogEntrySize;
  // The earlier limit covers the data alone. This one adds the catalogue, and is the only one that
  // raw and placed data meet.
  if (total > 0x7FFFFFFFu) {
    last_error_ = "the volume would exceed 2 GiB";
    return {};
  }

  // Damage to entries, before they are stored.
  auto first_of = [&entries](bool want_dir) -> RawEntry* {
    for (RawEntry& e : entries) {
      if (((e.type & kCatalogTypeDirectory) != 0) == want_dir) return &e;
    }
    return nullptr;
  };
  if (RawEntry* dir = first_of(true)) {
    // Index 0 is the root's group, an ancestor of every directory. These tests run one after
    // another on the same field, so with several of them set the last one wins.
    if (Has(damage_, Damage::kChildPointsAtAncestor)) dir->offset = 0;
    if (Has(damage_, Damage::kChildPointsAtItself))
      dir->offset = static_cast<uint32_t>(dir - entries.data());
    // The largest index that fits in the 16 bits the reader uses.
    if (Has(damage_, Damage::kChildOutsideCatalog)) dir->offset = 0xFFFF;
    // Indexes run from 0 to size - 1, so with 10 entries the index 10 points exactly at the end of
    // the file.
    if (Has(damage_, Damage::kChildJustPastCatalog))
      dir->offset = static_cast<uint32_t>(entries.size());
  }
  if (RawEntry* file = first_of(false)) {
    if (Has(damage_, Damage::kFileDataPastEnd)) file->offset = static_cast<uint32_t>(total + 16);
    // Makes the data end one byte past the file: with total 5000 and offset 3000 the size becomes
    // 2001, which ends at 5001.
    if (Has(damage_, Damage::kFileSizePastEnd))
      file->size = static_cast<uint32_t>(total - file->offset + 1);
  }
  // The catalogue's very last entry is chosen, so that its group runs off the end of the file
  // instead of into another group.
  if (Has(damage_, Damage::kGroupWithoutLastBit) && !entries.empty()) {
    entries.back().type &= ~kCatalogTypeLast;
  }
  const bool noise = Has(damage_, Damage::kNoiseInSpareFields);
  if (noise) {
    for (RawEntry& e : entries) {
      e.spare76 = 0xA5A5A5A5u;
      // Or-ed in rather than assigned, so directory and last-entry bits that are set stay set.
      e.type |= 0x25A5A5A5u;
    }
  }

  // Placed data stays out of the result: the catalogue follows the head here
  // and belongs at catalog_offset in the file.
  const size_t entries_at = data_end ? kVolumeDataStart : static_cast<size_t>(catalog_offset);
  // Filled with zeros, so bytes that nothing below writes are zero.
  std::string out(entries_at + entries.size() * kCatalogEntrySize, '\0');
  std::memcpy(out.data() + kSignatureOffset, kVolumeSignature, 16);
  if (Has(damage_, Damage::kWrongSignatureByte)) out[kSignatureOffset + 11] = '1';
  if (Has(damage_, Damage::kSignatureOrder0D0A)) {
    std::memcpy(out.data() + kSignatureOffset + 12, "\x0D\x0A\x0D\x0A", 4);
  }
  if (Has(damage_, Damage::kZeroInSignature)) out[kSignatureOffset + 6] = '\0';

  PutHeaderWord(out, HeaderField::kSpare0, noise ? 0xA5A5A5A5u : 0);
  PutHeaderWord(out, HeaderField::kFileCount, file_count);
  PutHeaderWord(out, HeaderField::kTimestamp, static_cast<uint32_t>(timestamp_));
  PutHeaderWord(out, HeaderField::kSpare12, noise ? 0xA5A5A5A5u : 0);
  PutHeaderWord(out, HeaderField::kCatalogOffset,
                Has(damage_, Damage::kCatalogOffsetPastEnd)
                    ? static_cast<uint32_t>(total + 1000)
                    : static_cast<uint32_t>(catalog_offset));
  // Only the header word lies here; the entries below are still 80 bytes apart.
  PutHeaderWord(out, HeaderField::kEntrySize, Has(damage_, Damage::kEntrySizeNot80) ? 84 : 80);
  PutHeaderWord(out, HeaderField::kSpare24, noise ? 0xA5A5A5A5u : 0);
  // After all the regular words, so that an override beats both the computed value and the damage.
  for (const auto& [field, value] : overrides_) PutHeaderWord(out, field, value);

  // With data_end given, data is empty, since each file was placed by the caller, and nothing is
  // copied over the catalogue that starts here.
  std::memcpy(out.data() + kVolumeDataStart, data.data(), data.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    PutEntry(out, entries_at + i * kCatalogEntrySize, entries[i]);
  }

  // Cuts come last, because everything above writes into the full-sized string. Taking 40 bytes
  // leaves half of the last 80-byte entry.
  if (Has(damage_, Damage::kCatalogCutShort) && !entries.empty()) out.resize(out.size() - 40);
  if (Has(damage_, Damage::kHeaderCutShort)) out.resize(kHeaderOffset + 14);
  if (Has(damage_, Damage::kSignatureCutShort)) out.resize(kSignatureOffset + 8);
  return out;
}

// A successful build always holds at least part of the head, so an empty string can only mean
// failure.
bool VolumeWriter::WriteTo(const std::string& path) const {
  std::string bytes = Build();
  if (bytes.empty()) return false;
  return WriteBytes(path, bytes);
}

// Each line ends in CR LF, and the given lines are neither checked nor escaped. An empty list
// leaves just the two bracketed lines.
std::string ConfigText(const std::vector<std::string>& volume_lines) {
  std::string text = "[XOLT]\r\n";
  for (const std::string& line : volume_lines) text += line + "\r\n";
  text += "[END]\r\n";
  return text;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  // The library's own crash-safe writer, on the host's platform, which
  // takes paths in their Windows form.
  static const std::unique_ptr<Platform> host = MakeHostPlatform();
#if defined(_WIN32)
  const std::string& windows = path;
#else
  // The code page's form of the UTF-8 name; one it can't hold is refused
  // rather than written under another name.
  std::string windows = posix::Utf8ToCp1252(path);
  // Converting back and comparing shows whether the code page held the whole name.
  if (posix::Cp1252ToUtf8(windows) != path) return false;
  // A path from the Unix root is one from drive Z:'s root.
  if (!windows.empty() && windows[0] == '/') windows.insert(0, "Z:");
#endif
  // Any outcome other than kReplaced is reported as false.
  return FileTool::WriteWhole(*host, windows, bytes.data(), bytes.size(), std::nullopt) ==
         FileTool::WriteOutcome::kReplaced;
}

}  // namespace xolt::authoring
