// The authoring kit's volume writer: builds the bytes of a volume file from a
// tree of directories and files, plus damaged variants for tests.
//
// Layout of what Build() writes:
//   0..255    leading area, zero bytes
//   256..271  "ZUNKAR_V2.00" 0A 0D 0A 0D
//   272..299  header: Spare0, FileCount, Timestamp, Spare12, CatalogOffset,
//             EntrySize (80), Spare24
//   300..     file data, in the order the files were added, back to back
//   then      the catalogue, 80 bytes an entry, up to the end of the file
// The catalogue comes last so that damage to it (cut short, a group without
// its last-entry bit) runs into the end of the file and nothing else.
// Groups are placed breadth first: the root's group at index 0, then the
// groups of its subdirectories in catalogue order, and so on.
//
// Standalone: it links nothing of the library and never throws.
#ifndef XOLT_AUTHORING_VOLUME_WRITER_H_
#define XOLT_AUTHORING_VOLUME_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/catalogue/volume_layout.h"

namespace xolt::authoring {

inline constexpr size_t kVolumeDataStart = 300;  // where Build() puts the first file's data

// Header words by their offset inside the 28-byte header, for OverrideHeader.
enum class HeaderField : size_t {
  kSpare0 = 0,
  kFileCount = 4,
  kTimestamp = 8,
  kSpare12 = 12,
  kCatalogOffset = 16,
  kEntrySize = 20,
  kSpare24 = 24,
};

// Order of the entries inside each group of the catalogue.
enum class Order {
  kAsAdded,   // the order of AddFile/AddDirectory calls
  kSorted,    // by unsigned bytes of the 64-byte names, directories and files mixed
  kReversed,  // the reverse of kAsAdded
  kShuffled,  // a fixed permutation drawn from the seed given to SetOrder
};

// Damage that Build() applies to the volume it writes. Several may be combined.
enum class Damage {
  kWrongSignatureByte,     // "ZUNKAR_V2.01": one version digit differs
  kSignatureOrder0D0A,     // closing bytes 0D 0A 0D 0A instead of 0A 0D 0A 0D
  kZeroInSignature,        // a zero byte in place of the '_'
  kHeaderCutShort,         // the file ends 14 bytes into the header
  kSignatureCutShort,      // the file ends 8 bytes into the signature
  kCatalogCutShort,        // the file ends 40 bytes into the last catalogue entry
  kGroupWithoutLastBit,    // the group placed last loses its last-entry bit, so it runs to EOF
  kChildPointsAtAncestor,  // the first directory entry's child index is 0, the root's group
  kChildPointsAtItself,    // the first directory entry's child index is its own group
  kChildOutsideCatalog,    // the first directory entry's child index is 65535
  kChildJustPastCatalog,   // the first directory entry's child index is the entry count
  kEntrySizeNot80,         // EntrySize 84 in the header
  kFileDataPastEnd,        // the first file's Offset lies 16 bytes past the end of the file
  kFileSizePastEnd,        // the first file's Size reaches one byte past the end of the file
  kCatalogOffsetPastEnd,   // CatalogOffset lies 1000 bytes past the end of the file
  kNoiseInSpareFields,     // Spare words, Spare76 and unused Type bits filled with 0xA5 patterns
};

// One catalogue entry exactly as stored, for SetRawCatalog.
struct RawEntry {
  std::string name;  // stored as given, cut or padded with pad to 64 bytes
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t spare76 = 0;
  char pad = ' ';
};

class VolumeWriter {
 public:
  explicit VolumeWriter(int32_t timestamp = 0);
  VolumeWriter(const VolumeWriter&);
  VolumeWriter& operator=(const VolumeWriter&);
  VolumeWriter(VolumeWriter&&) noexcept;
  VolumeWriter& operator=(VolumeWriter&&) noexcept;
  ~VolumeWriter();

  VolumeWriter& SetTimestamp(int32_t timestamp);

  // Paths use "\" between components; an empty component (as in "A\\\\B") is
  // an empty name. Names are stored byte for byte: nothing is upper-cased, and
  // a component longer than 64 bytes is cut to 64.
  //
  // Makes a directory and its parents; an existing directory of that name is
  // reused (the first one, if raw entries made several).
  VolumeWriter& AddDirectory(const std::string& path);
  // Adds a file with these stored bytes (pack them first for an LZU file);
  // parent directories are made as AddDirectory makes them. A file is always
  // a new entry, so adding the same path twice puts two entries of that name
  // in one group. A file and a directory may share a name.
  VolumeWriter& AddFile(const std::string& path, std::string bytes);
  // For writers that put the data into the volume file themselves, so that no
  // volume needs to fit in memory: a file entry whose size bytes lie at offset
  // of the volume file. Several entries may name the same bytes.
  VolumeWriter& AddFileAt(const std::string& path, uint32_t offset, uint32_t size);
  // Adds a file whose stored name is exactly raw_name (zero bytes, blanks,
  // anything), padded to 64 bytes with pad. parent is a path as above ("" is
  // the root).
  VolumeWriter& AddFileRaw(const std::string& parent, std::string raw_name, std::string bytes,
                           char pad = ' ');
  // Adds a new directory entry with a raw name, even when one of that name
  // exists already (two directories of one name in one group). Its children,
  // files of (name, bytes), are given here, since a raw name can't be reached
  // by a path.
  VolumeWriter& AddDirectoryRaw(const std::string& parent, std::string raw_name,
                                std::vector<std::pair<std::string, std::string>> files,
                                char pad = ' ');

  VolumeWriter& SetOrder(Order order, uint32_t seed = 0);
  VolumeWriter& Damage(xolt::authoring::Damage kind);
  // Overwrites one header word after everything else, damage included.
  VolumeWriter& OverrideHeader(HeaderField field, uint32_t value);
  // Replaces the tree by a catalogue given entry by entry, stored after data
  // (placed at kVolumeDataStart, so a file's Offset is kVolumeDataStart plus
  // its position in data). Damage and header overrides still apply.
  VolumeWriter& SetRawCatalog(std::vector<RawEntry> entries, std::string data = {});

  // The bytes of the volume file. A directory with no children can't be
  // stored (every group holds at least one entry): Build() then returns an
  // empty string. A volume with no entries at all has an empty catalogue at
  // the end of the file, where no reader finds a root group.
  std::string Build() const;
  // For a tree of AddFileAt files: the volume file's first kVolumeDataStart
  // bytes (leading area, signature, header) followed by the catalogue, which
  // belongs at data_end, where the caller's data ends, and runs to the end of
  // the file. Empty (and LastError set) when a file was added with its bytes.
  std::string BuildAround(uint32_t data_end) const;
  // Writes Build() to a file (replacing it); false when it could not be
  // written or Build() failed.
  bool WriteTo(const std::string& path) const;

  // What the last Build() call could not do, or "" after a success.
  const std::string& LastError() const { return last_error_; }

 private:
  struct Node;
  Node* FindOrMakeDirectory(const std::string& path);
  std::string Assemble(std::optional<uint32_t> data_end) const;

  std::unique_ptr<Node> root_;
  Node* last_file_ = nullptr;  // the one AddFile made last
  int32_t timestamp_;
  Order order_ = Order::kAsAdded;
  uint32_t seed_ = 0;
  std::vector<xolt::authoring::Damage> damage_;
  std::vector<std::pair<HeaderField, uint32_t>> overrides_;
  bool raw_ = false;
  std::vector<RawEntry> raw_entries_;
  std::string raw_data_;
  mutable std::string last_error_;
};

// The text of a configuration file: "[XOLT]", the lines, "[END]", each
// followed by CR LF.
std::string ConfigText(const std::vector<std::string>& volume_lines);

// Writes bytes to a file, replacing it as one step (the library's crash-safe
// writer: a temporary file renamed over the name); false on failure, with
// the old file (or none) left as it was.
bool WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_VOLUME_WRITER_H_
