/*
 * Walks a volume's catalogue from the root group down and builds a tree of entries, noting
 * structural faults as texts in that tree. Bytes arrive through a ReadAt, so memory and an open
 * file look alike to the parsing code. ReadVolume checks signature, header and catalogue position
 * in that order and only then starts the Parser, whose recursion fills entries, totals and
 * problems in one shared VolumeTree. VolumeFile supplies the reader for a path, built one way for
 * Windows and another for POSIX. The remaining functions use a parsed entry or tree to fetch data
 * or look up a path.
 */
#include "authoring/volume_reader.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "authoring/volume_writer.h"
#include "src/util/little_endian.h"

namespace xolt::authoring {
namespace {

// Deep enough for any tree a person builds, shallow enough for the stack.
constexpr int kMaxDepth = 512;

// Byte offsets in the volume, end excluded; a group in which nothing was read has begin equal to
// end and contains no offset.
struct Range {
  uint64_t begin;
  uint64_t end;
};

class Parser {
 public:
  Parser(const ReadAt& read, uint64_t size, VolumeTree& tree)
      : read_at_(read), size_(size), tree_(tree) {}

  // Reads the group at a catalogue index into out; ancestors_ holds the byte
  // ranges of the groups on the way down.
  void ReadGroup(uint32_t index, std::vector<VolumeEntry>& out, int depth) {
    // The root's group is depth 0, so a group at depth 512 is still read and one at 513 is
    // reported.
    if (depth > kMaxDepth) {
      Problem("directories nested deeper than " + std::to_string(kMaxDepth));
      return;
    }
    // Widened before the multiplication so that it can't wrap at 32 bits. ReadVolume has already
    // made sure that EntrySize equals kCatalogEntrySize, so this stride and the loop's step agree.
    // With CatalogOffset 4096, index 3 starts at 4096 + 3 * 80 = 4336.
    const uint64_t start =
        uint64_t{tree_.header.CatalogOffset} + uint64_t{index} * tree_.header.EntrySize;
    // Tested ahead of read_ so that a loop gets its own message; read_ alone would stop it too,
    // but report it as an overlap.
    for (const Range& r : ancestors_) {
      if (start >= r.begin && start < r.end) {
        Problem("child index " + std::to_string(index) + " points back into an ancestor's group");
        return;
      }
    }
    uint64_t at = start;
    bool last = false;
    while (!last) {
      // When at still equals start, not even the first entry fits, hence the two messages.
      if (at + kCatalogEntrySize > size_) {
        Problem(at == start ? "child index " + std::to_string(index) + " lies outside the catalogue"
                            : "group at index " + std::to_string(index) +
                                  " runs off the end of the file without a last entry");
        break;
      }
      // read_ holds the offset of each entry visited in any group, so no entry is read twice and
      // the walk ends even when two directories share a group. Entries pushed before the clash
      // stay in out.
      if (!read_.insert(at).second) {
        Problem("group at index " + std::to_string(index) + " overlaps another group");
        break;
      }
      char entry[kCatalogEntrySize];
      if (!read_at_(at, sizeof entry, entry)) {
        Problem("group at index " + std::to_string(index) + " can't be read");
        break;
      }
      const auto* raw = reinterpret_cast<const uint8_t*>(entry);
      VolumeEntry e;
      e.raw_name.assign(entry, kCatalogNameSize);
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
        // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 rather than a small
        // number that would pass. The entry is kept either way.
        if (uint64_t{e.offset} + e.size > size_) {
          Problem("data of " + PathOf(e.name) + " lies outside the file");
        }
      }
      out.push_back(std::move(e));
      at += kCatalogEntrySize;
    }
    // Subdirectories wait until their whole group is read, so this range also covers the siblings
    // stored after them. The recursion appends to e.children and never to out, which keeps the
    // references in the loop valid.
    ancestors_.push_back({start, at});
    for (VolumeEntry& e : out) {
      if (!e.is_dir) continue;
      path_.push_back(e.name);
      // Only the low 16 bits lead to the group: a stored 0x00010005 reads index 5, while e.offset
      // keeps the stored value.
      ReadGroup(e.offset & 0xFFFF, e.children, depth + 1);
      path_.pop_back();
    }
    ancestors_.pop_back();
  }

  // Prefixes the text with the directory being read; in the root's group there is no prefix.
  void Problem(std::string text) {
    std::string where = PathOf("");
    tree_.problems.push_back(where.empty() ? text : where + ": " + text);
  }

 private:
  // With path_ holding DATA and SFX, the leaf A.WAV gives DATA\SFX\A.WAV, and an empty leaf gives
  // DATA\SFX without the last backslash.
  std::string PathOf(const std::string& leaf) const {
    std::string path;
    for (const std::string& part : path_) path += part + "\\";
    if (leaf.empty() && !path.empty()) path.pop_back();
    return path + leaf;
  }

  const ReadAt& read_at_;
  const uint64_t size_;
  VolumeTree& tree_;
  std::vector<Range> ancestors_;
  std::set<uint64_t> read_;
  std::vector<std::string> path_;
};

}  // namespace

// The lambda copies the view, not the bytes, so the bytes must outlive the reader. Testing offset
// first keeps the subtraction from wrapping.
ReadAt MemoryReader(std::string_view bytes) {
  return [bytes](uint64_t offset, size_t count, char* out) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, count);
    return true;
  };
}

// volume is captured by reference and must outlive the returned reader; the entry's offset and
// size are copied. For an entry of 100 bytes, ten bytes at 90 are read and eleven are refused.
ReadAt EntryReader(const ReadAt& volume, const VolumeEntry& entry) {
  return [&volume, offset = uint64_t{entry.offset}, size = uint64_t{entry.size}](
             uint64_t at, size_t count, char* out) {
    return at <= size && count <= size - at && volume(offset + at, count, out);
  };
}

VolumeTree ReadVolume(std::string_view bytes) {
  return ReadVolume(MemoryReader(bytes), bytes.size());
}

VolumeTree ReadVolume(const ReadAt& read, uint64_t size) {
  VolumeTree tree;
  tree.file_size = size;
  if (size < kSignatureOffset + 16) {
    tree.problems.push_back("too short to hold the signature");
    return tree;
  }
  char start[kHeaderOffset + kHeaderSize] = {};
  // A file shorter than the header is read as far as it goes, so one with a whole signature still
  // counts as a volume and gets the more exact problem below.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, sizeof start));
  if (!read(0, wanted, start)) {
    tree.problems.push_back("the header can't be read");
    return tree;
  }
  if (std::memcmp(start + kSignatureOffset, kVolumeSignature, 16) != 0) {
    tree.problems.push_back("wrong signature");
    return tree;
  }
  tree.is_volume = true;
  if (size < kHeaderOffset + kHeaderSize) {
    tree.problems.push_back("header cut short");
    return tree;
  }
  tree.has_header = true;
  const auto* h = reinterpret_cast<const uint8_t*>(start + kHeaderOffset);
  tree.header.Spare0 = LoadLE32Signed(h);
  tree.header.FileCount = LoadLE32Signed(h + 4);
  tree.header.Timestamp = LoadLE32Signed(h + 8);
  tree.header.Spare12 = LoadLE32Signed(h + 12);
  tree.header.CatalogOffset = LoadLE32(h + 16);
  tree.header.EntrySize = LoadLE32(h + 20);
  tree.header.Spare24 = LoadLE32Signed(h + 24);
  // Must come before the Parser, which finds groups by EntrySize but steps through them by
  // kCatalogEntrySize.
  if (tree.header.EntrySize != kCatalogEntrySize) {
    tree.problems.push_back("EntrySize is " + std::to_string(tree.header.EntrySize) + ", not 80");
    return tree;
  }
  if (uint64_t{tree.header.CatalogOffset} + kCatalogEntrySize > size) {
    tree.problems.push_back("no catalogue: CatalogOffset " +
                            std::to_string(tree.header.CatalogOffset) + " leaves no entry");
    return tree;
  }
  Parser parser(read, size, tree);
  parser.ReadGroup(0, tree.root, 0);
  return tree;
}

#if defined(_WIN32)
// A device name ("CON", "NUL") is no regular file to the run-time library,
// and is looked at before it is opened.
VolumeFile::VolumeFile(const std::string& path) {
  struct _stat64 st {};
  if (_stat64(path.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return;
  in_.open(path, std::ios::binary);
  if (in_.seekg(0, std::ios::end)) size_ = static_cast<uint64_t>(std::streamoff(in_.tellg()));
}

VolumeFile::~VolumeFile() = default;

// A path the constructor refused leaves the stream unopened; a failed seek to the end counts as
// not open too.
bool VolumeFile::is_open() const { return in_.is_open() && !in_.fail(); }

ReadAt VolumeFile::Reader() {
  return [this](uint64_t offset, size_t count, char* out) {
    // An earlier read past the end leaves the stream failed, and seekg does nothing on a failed
    // stream.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out, static_cast<std::streamsize>(count));
    return in_.gcount() == static_cast<std::streamsize>(count);
  };
}
#else
// Opened without waiting, then asked what it is: an open of a FIFO would
// otherwise wait for a writer that never comes.
VolumeFile::VolumeFile(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) return;
  struct stat st {};
  // Asked of the descriptor, not the path, so the file judged is the one opened. Setting fd_ back
  // to -1 keeps the destructor from closing it twice.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

VolumeFile::~VolumeFile() {
  if (fd_ >= 0) close(fd_);
}

bool VolumeFile::is_open() const { return fd_ >= 0; }

ReadAt VolumeFile::Reader() {
  return [this](uint64_t offset, size_t count, char* out) {
    size_t got = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. Zero
    // means the end of the file and fails the read.
    while (got < count) {
      const ssize_t n = pread(fd_, out + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
}
#endif

// tree must not be null and is left untouched on false; error may be null.
bool ReadVolumeFile(const std::string& path, VolumeTree* tree, std::string* error) {
  VolumeFile file(path);
  if (!file.is_open()) {
    if (error) *error = "can't open " + path;
    return false;
  }
  *tree = ReadVolume(file.Reader(), file.size());
  return true;
}

// A directory, or an entry that starts past the end, hands over nothing and counts as success. In
// a volume of 1000 bytes, an entry at 900 of size 300 has 100 left; with piece 64, each gets 64
// bytes and then 36. The buffer is reused, so a view is good only during its call, and pieces
// handed over before a failed read are not taken back.
bool ForEachPiece(const ReadAt& read, uint64_t volume_size, const VolumeEntry& entry,
                  const std::function<void(std::string_view)>& each, size_t piece) {
  if (entry.is_dir || entry.offset >= volume_size) return true;
  uint64_t left = std::min<uint64_t>(volume_size - entry.offset, entry.size);
  uint64_t at = entry.offset;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(left, piece)), '\0');
  while (left > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!read(at, count, buffer.data())) return false;
    each(std::string_view(buffer.data(), count));
    at += count;
    left -= count;
  }
  return true;
}

// The result points into bytes and lives only as long as they do.
std::string_view EntryData(std::string_view bytes, const VolumeEntry& entry) {
  if (entry.is_dir || entry.offset >= bytes.size()) return {};
  const uint64_t available = bytes.size() - entry.offset;
  return bytes.substr(entry.offset, static_cast<size_t>(std::min<uint64_t>(available, entry.size)));
}

// Takes one component a round, the first match in catalogue order winning. The pointer returned
// points into tree.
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
