// Restart points of packed files and the seek index file that records them
// beside a volume, so that a reader can start decoding a packed file near the
// offset it wants instead of at its first byte.
//
// A restart point (U, P) of a packed file: P, counted from the first byte of
// the packed stream (after the 16-byte head), is a control byte, and decoding
// from it with an empty history gives exactly the file's bytes from U on. The
// stream stays plain LZU; the library reads it unchanged.
//
// Standalone: it links nothing of the library and never throws.
#ifndef XOLT_AUTHORING_SEEK_INDEX_H_
#define XOLT_AUTHORING_SEEK_INDEX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xolt::authoring {

struct RestartPoint {
  uint32_t unpacked_offset;  // U
  uint32_t packed_offset;    // P, from the first byte after the 16-byte head
  bool operator==(const RestartPoint&) const = default;
};

struct SeekEntry {
  uint32_t data_offset = 0;    // the entry's offset in the volume (where its "#LZU" head starts)
  uint32_t stored_size = 0;    // bytes stored in the volume (head + stream)
  uint32_t unpacked_size = 0;  //
  std::vector<RestartPoint> points;  // ascending, first is {0, 0}
};

struct SeekIndex {
  // Ascending data_offset; a file stored once and shared by several catalogue
  // entries appears once.
  std::vector<SeekEntry> entries;
  // nullptr if the index holds no entry at that offset.
  const SeekEntry* Find(uint32_t data_offset) const;
};

// The index file beside a volume: the volume's file name with ".XSK" appended
// ("GAME.XOL" -> "GAME.XOL.XSK"). It never ends in ".XOL", so no volume
// wildcard takes it.
std::string SeekIndexPath(const std::string& volume_path);

// Writes the index of the volume file as it is now (its identity is read from
// it): under a temporary name, every write checked, then renamed into place.
// false and *error set on failure; the temporary file is then removed.
bool WriteSeekIndex(const std::string& volume_path, const SeekIndex& index, std::string* error);

// Reads and checks the index beside a volume. nullopt when it is absent,
// damaged (wrong signature or check word, counts beyond the file, entries not
// ascending or outside the volume, points not ascending or beyond the entry's
// sizes, a first point other than {0, 0}) or stale: the identity recorded in
// it (the volume file's size and a 64-bit hash of its signature, header and
// catalogue bytes) does not match the volume file as it is now. A stale index
// is never used.
std::optional<SeekIndex> ReadSeekIndex(const std::string& volume_path);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_SEEK_INDEX_H_
