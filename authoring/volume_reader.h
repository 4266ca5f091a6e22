// The authoring kit's volume reader: parses the bytes of a volume file into a
// tree and checks its structure fully, for `xolt verify`, `xolt stat` and
// tests. Standalone: it links nothing of the library and never throws.
//
// The checks: the file holds the signature and the whole header; the
// signature is exact; EntrySize is 80; every group starts and ends inside the
// file and ends with an entry whose last-entry bit is set; no directory's
// child index leads back into a group already read (an ancestor's, which
// would make the walk endless, or another directory's); every file's data
// lies inside the file. A problem stops reading the group it is found in;
// what was read before stays in the tree.
#ifndef XOLT_AUTHORING_VOLUME_READER_H_
#define XOLT_AUTHORING_VOLUME_READER_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/catalogue/volume_layout.h"

namespace xolt::authoring {

struct VolumeEntry {
  std::string name;      // the stored name without its trailing blanks
  std::string raw_name;  // all 64 stored bytes
  bool is_dir = false;
  uint32_t offset = 0;  // file: data offset; directory: child index as stored
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t index = 0;                 // catalogue index of this entry
  std::vector<VolumeEntry> children;  // a directory's group, in catalogue order
};

struct VolumeTree {
  bool is_volume = false;   // the 16 signature bytes are right
  bool has_header = false;  // the whole 28-byte header is present
  VolumeHeader header;
  uint64_t file_size = 0;
  std::vector<VolumeEntry> root;  // the root's group, in catalogue order
  uint32_t entries_read = 0;      // catalogue entries read in all groups
  uint32_t files = 0;
  uint32_t directories = 0;
  uint64_t data_bytes = 0;            // sum of the files' sizes
  std::vector<std::string> problems;  // one text a problem; empty for a sound volume
  bool ok() const { return problems.empty(); }
};

// Reads count bytes of a volume from offset into out; false when they can't
// all be read. Reading through one of these holds only a small buffer, however
// large the volume.
using ReadAt = std::function<bool(uint64_t offset, size_t count, char* out)>;

// A reader of bytes held in memory.
ReadAt MemoryReader(std::string_view bytes);
// A reader of a file entry's stored bytes (offset 0 is the file's first
// byte) through a reader of its volume; reads past the entry's size fail.
ReadAt EntryReader(const ReadAt& volume, const VolumeEntry& entry);

// Parses a volume held in memory.
VolumeTree ReadVolume(std::string_view bytes);
// Parses a volume of size bytes that read reaches, reading only its header
// and catalogue. A read that fails is a problem in the tree.
VolumeTree ReadVolume(const ReadAt& read, uint64_t size);
// Reads a file's header and catalogue and parses them. false (and *error
// set) when the file can't be opened; a file that is read but damaged gives
// true and problems in the tree.
bool ReadVolumeFile(const std::string& path, VolumeTree* tree, std::string* error);
// The stored bytes of a file entry, cut at the end of the volume.
std::string_view EntryData(std::string_view bytes, const VolumeEntry& entry);

// A volume file opened for reading at offsets. Only a regular file is
// opened: a FIFO or a device named where a volume is expected would block
// the open or the reads for ever (is_open() is then false).
class VolumeFile {
 public:
  explicit VolumeFile(const std::string& path);
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  ~VolumeFile();
  bool is_open() const;
  uint64_t size() const { return size_; }
  // A reader of this file; valid while the file is.
  ReadAt Reader();

 private:
#if defined(_WIN32)
  std::ifstream in_;
#else
  int fd_ = -1;
#endif
  uint64_t size_ = 0;
};

// Hands the stored bytes of a file entry (cut at the end of the volume) to
// each in pieces of at most piece bytes; false when a read fails.
bool ForEachPiece(const ReadAt& read, uint64_t volume_size, const VolumeEntry& entry,
                  const std::function<void(std::string_view)>& each, size_t piece = 64 << 10);
// Finds an entry by a path of stored names ("DATA\\A.WAV"), comparing names
// exactly; a directory wins over a file of the same name except in the last
// component, where want_dir decides. nullptr when absent.
const VolumeEntry* FindEntry(const VolumeTree& tree, std::string_view path, bool want_dir = false);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_VOLUME_READER_H_
