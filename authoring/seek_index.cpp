/*
 * Ties a table of restart points to one exact state of a volume file and hands it back only while
 * that state lasts. Writing takes the volume's size and a hash of its head and catalogue, checks
 * the entries against that size, and appends a hash of the whole index. Reading goes the other
 * way: it checks the index's own hash first, then compares the stored identity with a freshly
 * computed one, and only then parses the entries. Both directions apply the same entry and order
 * checks, so the lookup can rely on sorted offsets. The volume must be finished before its index
 * is written.
 */
#include "authoring/seek_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "authoring/volume_writer.h"
#include "src/catalogue/volume_layout.h"
#include "src/util/little_endian.h"

namespace xolt::authoring {
namespace {

// File layout, little-endian:
//   0   8 bytes  signature
//   8   uint64   the volume file's size
//   16  uint64   hash of the volume's signature, header and catalogue bytes
//   24  uint32   entry count
//   28  entries: data_offset, stored_size, unpacked_size, point count, then
//       the points as (unpacked, packed) pairs
//   end uint64   hash of every byte before it
constexpr char kSignature[8] = {'X', 'O', 'L', 'T', 'X', 'S', 'K', '1'};
// Signature, size, hash and count: 8 + 8 + 8 + 4. With the check word behind them, an index
// without entries is 36 bytes, the shortest that is accepted.
constexpr size_t kFixedSize = 28;
constexpr size_t kCheckSize = 8;
constexpr size_t kEntryHeadSize = 16;
constexpr size_t kPointSize = 8;
// An index of any volume that can exist is far smaller: 2 GiB of volume hold
// some 16,384 points of 128 KiB. A larger file is not read at all.
constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;

// The state carries over between calls, so the result depends on the bytes and their order, not on
// how they were split into buffers.
class Hash64 {
 public:
  // FNV-1a: small and good enough to tell a rebuilt volume from its old self.
  void Add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits where
      // char is signed.
      value_ ^= static_cast<uint8_t>(p[i]);
      value_ *= 0x100000001B3ull;
    }
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

void PutLE64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t LoadLE64(const char* p) {
  uint64_t v = 0;
  // Runs from the highest byte down, so the result doesn't depend on the host's byte order.
  for (int i = 8; i-- > 0;) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}
uint32_t Load32(const char* p) { return LoadLE32(reinterpret_cast<const uint8_t*>(p)); }

// Reads at most one buffer past the limit before giving up. On failure *bytes may hold a partial
// file, so callers must look at the result first.
bool ReadFileBytes(const std::string& path, uint64_t limit, std::string* bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    bytes->append(buffer, n);
    if (bytes->size() > limit) ok = false;
    if (n < sizeof buffer || !ok) break;
  }
  // A short read means either the end of the file or an error; only this check tells them apart.
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

struct Identity {
  uint64_t size = 0;
  uint64_t hash = 0;
};

// What ties an index to one state of its volume. The catalogue lies behind
// the data (CatalogOffset to the end of the file), so reading it costs as much
// as a start reading the volume's groups, not its data.
std::optional<Identity> VolumeIdentity(const std::string& volume_path) {
  std::FILE* f = std::fopen(volume_path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  Identity id;
  Hash64 hash;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long end = ok ? std::ftell(f) : -1;
  ok = ok && end >= 0;
  if (ok) {
    id.size = static_cast<uint64_t>(end);
    // One read covers everything from the signature to the end of the header.
    char head[kHeaderOffset + kHeaderSize - kSignatureOffset] = {};
    const size_t want = sizeof head;
    size_t got = 0;
    if (std::fseek(f, static_cast<long>(kSignatureOffset), SEEK_SET) == 0) {
      got = std::fread(head, 1, want, f);
    }
    hash.Add(head, got);
    // A short head or a catalogue offset out of range is not a failure here: the identity then
    // rests on the size and the head bytes alone. The offset must lie behind the header and before
    // the end of the file.
    if (got == want) {
      const uint64_t catalog = LoadLE32(reinterpret_cast<const uint8_t*>(head) +
                                        (kHeaderOffset - kSignatureOffset) + 16);
      if (catalog >= kSignatureOffset + want && catalog < id.size &&
          std::fseek(f, static_cast<long>(catalog), SEEK_SET) == 0) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) hash.Add(buffer, n);
      }
    }
    ok = !std::ferror(f);
  }
  std::fclose(f);
  if (!ok) return std::nullopt;
  id.hash = hash.value();
  return id;
}

bool EntryIsSound(const SeekEntry& e, uint64_t volume_size) {
  // The sum is taken in 64 bits because two 32-bit values could wrap: 0xFFFFFFF0 + 0x20 would
  // become 0x10 and pass. Refusing 16 bytes or fewer also keeps the subtraction of the head below
  // from wrapping.
  if (uint64_t{e.data_offset} + e.stored_size > volume_size || e.stored_size <= 16) return false;
  if (e.points.empty() || e.points.front() != RestartPoint{0, 0}) return false;
  const uint32_t stream = e.stored_size - 16;
  // Both offsets must rise strictly and stay inside their streams. With a stored_size of 1016 the
  // stream has 1000 bytes, so a packed offset of 999 passes and 1000 doesn't. A lone {0, 0} passes
  // whatever the unpacked size.
  for (size_t i = 1; i < e.points.size(); ++i) {
    const RestartPoint& p = e.points[i];
    const RestartPoint& before = e.points[i - 1];
    if (p.unpacked_offset <= before.unpacked_offset || p.packed_offset <= before.packed_offset ||
        p.unpacked_offset >= e.unpacked_size || p.packed_offset >= stream) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A binary search, so the entries must be in ascending order. The pointer refers into the vector
// and lasts only until that is changed or destroyed.
const SeekEntry* SeekIndex::Find(uint32_t data_offset) const {
  auto it =
      std::lower_bound(entries.begin(), entries.end(), data_offset,
                       [](const SeekEntry& e, uint32_t offset) { return e.data_offset < offset; });
  return it != entries.end() && it->data_offset == data_offset ? &*it : nullptr;
}

std::string SeekIndexPath(const std::string& volume_path) { return volume_path + ".XSK"; }

bool WriteSeekIndex(const std::string& volume_path, const SeekIndex& index, std::string* error) {
  const std::optional<Identity> id = VolumeIdentity(volume_path);
  if (!id) {
    *error = "can't read " + volume_path;
    return false;
  }
  // Checked before anything is written, so a refused index leaves an existing file alone. Equal
  // offsets are refused as well as falling ones.
  for (size_t i = 0; i < index.entries.size(); ++i) {
    if (!EntryIsSound(index.entries[i], id->size) ||
        (i > 0 && index.entries[i].data_offset <= index.entries[i - 1].data_offset)) {
      *error = "the seek index entry at offset " + std::to_string(index.entries[i].data_offset) +
               " does not fit the volume";
      return false;
    }
  }
  std::string out(kSignature, sizeof kSignature);
  PutLE64(out, id->size);
  PutLE64(out, id->hash);
  PutLE32(out, static_cast<uint32_t>(index.entries.size()));
  for (const SeekEntry& e : index.entries) {
    PutLE32(out, e.data_offset);
    PutLE32(out, e.stored_size);
    PutLE32(out, e.unpacked_size);
    PutLE32(out, static_cast<uint32_t>(e.points.size()));
    for (const RestartPoint& p : e.points) {
      PutLE32(out, p.unpacked_offset);
      PutLE32(out, p.packed_offset);
    }
  }
  // Must come after the last field and before the check word is appended, since the hash covers
  // everything but itself.
  Hash64 check;
  check.Add(out.data(), out.size());
  PutLE64(out, check.value());

  const std::string path = SeekIndexPath(volume_path);
  if (!WriteBytes(path, out)) {
    *error = "can't write " + path;
    return false;
  }
  return true;
}

std::optional<SeekIndex> ReadSeekIndex(const std::string& volume_path) {
  std::string bytes;
  if (!ReadFileBytes(SeekIndexPath(volume_path), kMaxIndexBytes, &bytes)) return std::nullopt;
  // The length test comes first: the fixed offsets read below, and the subtraction for body,
  // depend on it.
  if (bytes.size() < kFixedSize + kCheckSize ||
      std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
    return std::nullopt;
  }
  const size_t body = bytes.size() - kCheckSize;
  Hash64 check;
  check.Add(bytes.data(), body);
  if (check.value() != LoadLE64(bytes.data() + body)) return std::nullopt;

  const std::optional<Identity> id = VolumeIdentity(volume_path);
  if (!id || id->size != LoadLE64(bytes.data() + 8) || id->hash != LoadLE64(bytes.data() + 16)) {
    return std::nullopt;
  }
  const uint32_t count = Load32(bytes.data() + 24);
  SeekIndex index;
  size_t at = kFixedSize;
  for (uint32_t i = 0; i < count; ++i) {
    // `at` never passes body, so the subtraction can't wrap; a count larger than the file holds
    // ends here.
    if (body - at < kEntryHeadSize) return std::nullopt;
    SeekEntry e;
    e.data_offset = Load32(bytes.data() + at);
    e.stored_size = Load32(bytes.data() + at + 4);
    e.unpacked_size = Load32(bytes.data() + at + 8);
    const uint32_t points = Load32(bytes.data() + at + 12);
    at += kEntryHeadSize;
    // Dividing avoids the overflow that multiplying the count by 8 could cause, and a false count
    // is refused before reserve asks for memory. With 40 bytes left, 5 points pass and 6 don't.
    if ((body - at) / kPointSize < points) return std::nullopt;
    e.points.reserve(points);
    for (uint32_t k = 0; k < points; ++k, at += kPointSize) {
      e.points.push_back({Load32(bytes.data() + at), Load32(bytes.data() + at + 4)});
    }
    if (!EntryIsSound(e, id->size)) return std::nullopt;
    if (!index.entries.empty() && e.data_offset <= index.entries.back().data_offset) {
      return std::nullopt;
    }
    index.entries.push_back(std::move(e));
  }
  // The entries must fill the body exactly; leftover bytes make the index invalid.
  if (at != body) return std::nullopt;
  return index;
}

}  // namespace xolt::authoring
