// OpenFileHandle: finds the file in the volumes or on disk, recognises a
// packed head and prepares the slot for whole, window or stream reading.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "fileio/lzu.h"
#include "util/little_endian.h"
#include "util/read_fully.h"

namespace xolt {
namespace {

constexpr size_t kLookupFieldSize = 256;
constexpr int64_t kFreeMemoryReserve = 33554432;  // 32 MiB left to the host
// Whole unpacking places the packed bytes this far behind the output's
// UnpackedSize + 65,536 bytes; the room only helps the decoder stay on its
// fast path near the end, it changes no byte.
constexpr size_t kWholeSlack = 64;

// Reads exactly count bytes from the slot's Src or tells which code the open
// fails with.
int32_t ReadExact(T_FileDesc& slot, void* buffer, int64_t count) {
  bool failed = false;
  const int64_t got = ReadFully(slot.Src.get(), &slot.SrcPos, buffer, count, &failed);
  if (got == count) return 0;
  return failed ? kOsReadFault : kOsHandleEof;
}

}  // namespace

int32_t FileIO::FailOpen(T_FileDesc& slot, std::string_view path, int32_t code) {
  slot.Clear();
  return errors_.ReportError(kErrFileNotFound, {path, code});
}

int32_t FileIO::OpenFileHandle(std::string_view path, int32_t flags) {
  const int32_t handle = AllocFileSlot(path);
  if (handle < 0) return handle;
  T_FileDesc& slot = file_table_[static_cast<size_t>(handle)];
  try {
    return OpenInSlot(slot, handle, path, flags);
  } catch (const std::bad_alloc&) {
    // The same answer as a buffer that can't be had: the slot is freed, and
    // only what the open itself made goes with it.
    return FailOpen(slot, path, kOsNotEnoughMemory);
  }
}

int32_t FileIO::OpenInSlot(T_FileDesc& slot, int32_t handle, std::string_view path, int32_t flags) {
  // The lookup's record is ours and kept, so its path keeps its memory from
  // one open to the next.
  T_XOLTInfo& info = lookup_;
  bool in_volumes = false;
  // Our choice: a path that does not fit the 256-byte lookup field (255
  // characters and the zero) is not looked up in the volumes at all, because
  // looking up a cut path could open a different file. The disk may still
  // hold it.
  if ((flags & OPEN_VOLUME) && path.size() < kLookupFieldSize) {
    in_volumes = catalogue_.LookupFile(info, path) == kLookupFound;
  }
  bool on_disk = false;
  if ((flags & OPEN_DISK) &&
      (!(flags & OPEN_VOLUME) || (flags & OPEN_DISKREQUIRED) || !in_volumes)) {
    const uint32_t attributes = platform_.Attributes(path);
    on_disk = attributes != kNoAttributes && !(attributes & kAttrDirectory);
  }
  if ((flags & OPEN_DISKREQUIRED) && !on_disk) in_volumes = false;
  if (!in_volumes && !on_disk) return FailOpen(slot, path, kNotFoundAnywhere);

  if (in_volumes) {
    if (int32_t rc = OpenFromVolume(slot, info); rc != 0) return FailOpen(slot, path, rc);
  } else {
    int32_t os_error = 0;
    slot.SrcName.assign(path);
    slot.Src = platform_.OpenRead(path, &os_error);
    if (!slot.Src) return FailOpen(slot, path, os_error ? os_error : kOsFileNotFound);
    const int64_t size = slot.Src->Size();
    if (size < 0) return FailOpen(slot, path, kOsReadFault);
    if (size > INT32_MAX) return FailOpen(slot, path, kOsFileTooLarge);
    slot.DataStart = 0;
    slot.StoredSize = slot.Size = static_cast<int32_t>(size);
  }
  slot.Pos = 0;
  slot.Method = kMethodWindow;
  slot.Reader = ReadMode::kWindow;
  slot.Name.assign(path);

  int32_t rc = 0;
  if (slot.Size < static_cast<int32_t>(kLzuHeadSize)) {
    // Never packed; the buffer is the window, and no position leaves it.
    slot.Window.Data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(slot.Size) + 1]);
    if (!slot.Window.Data) return FailOpen(slot, path, kOsNotEnoughMemory);
    rc = ReadExact(slot, slot.Window.Data.get(), slot.Size);
  } else {
    // A file bigger than its window that won't be held whole needs only the
    // head now: its window is filled by the first read (which a large read
    // skips), so reading it costs the transfers that read() alone would.
    const bool whole_if_stored =
        !(flags & OPEN_NOBUFFER) && static_cast<uint32_t>(slot.Size) <= whole_file_limit_;
    const bool head_only = slot.Size > kFileWindowSize && !whole_if_stored;
    if (whole_if_stored && spare_.Holds(static_cast<size_t>(slot.Size))) {
      rc = OpenFromSpare(slot, flags);
      if (rc != 0) return FailOpen(slot, path, rc);
      slot.Mode = flags + 1;
      return handle;
    }
    // A file read in order whose head is all an open above the WholeFileLimit
    // needs may still be unpacked whole: a small one (or one held already)
    // takes its bytes from the read ahead, as under the limit, so the next
    // opens in order take theirs from there too.
    if (head_only && slot.SrcReadAhead) {
      if (const uint8_t* held = read_ahead_.View(slot.Src, &slot.SrcPos, slot.Size)) {
        std::memcpy(slot.Head, held, kLzuHeadSize);
        if (flags & OPEN_RAW) std::memset(slot.Head, 0, sizeof kLzuTag);
        if (std::memcmp(slot.Head, kLzuTag, sizeof kLzuTag) == 0) {
          rc = OpenPacked(slot, held, slot.Size, PackedBytes::kHeld);
        } else if (flags & OPEN_NOBUFFER) {
          rc = OpenStored(slot, flags, nullptr, 0);  // reads go straight to Src
        } else {
          // Stored, above the limit: the held bytes are its first window,
          // with Src right behind them.
          WindowState& window = slot.Window;
          window.Data.reset(new (std::nothrow) uint8_t[kFileWindowSize]);
          if (!window.Data) return FailOpen(slot, path, kOsNotEnoughMemory);
          std::memcpy(window.Data.get(), held, kFileWindowSize);
          window.BufPos = 0;
          window.WindowValid = true;
          slot.SrcPos = int64_t{slot.DataStart} + kFileWindowSize;
        }
        if (rc != 0) return FailOpen(slot, path, rc);
        slot.Mode = flags + 1;
        return handle;
      }
    }
    // One read serves the head and, for a stored file, its first window (or
    // the start of its whole content), so the open costs no seek back.
    std::unique_ptr<uint8_t[]> first(new (std::nothrow) uint8_t[kFileWindowSize]);
    if (!first) return FailOpen(slot, path, kOsNotEnoughMemory);
    const int32_t count =
        head_only ? static_cast<int32_t>(kLzuHeadSize) : std::min(slot.Size, kFileWindowSize);
    // Only bytes already read ahead serve here: for a large file this read
    // may be all the open needs.
    const uint8_t* held =
        slot.SrcReadAhead ? read_ahead_.Held(slot.Src, &slot.SrcPos, count) : nullptr;
    if (held) {
      std::memcpy(first.get(), held, static_cast<size_t>(count));
    } else {
      rc = ReadExact(slot, first.get(), count);
    }
    if (rc == 0) {
      std::memcpy(slot.Head, first.get(), kLzuHeadSize);
      if (flags & OPEN_RAW) std::memset(slot.Head, 0, sizeof kLzuTag);
      rc = std::memcmp(slot.Head, kLzuTag, sizeof kLzuTag) == 0
               ? OpenPacked(slot, first.get(), count, PackedBytes::kFirstRead)
               : OpenStored(slot, flags, std::move(first), count);
    }
  }
  if (rc != 0) return FailOpen(slot, path, rc);
  slot.Mode = flags + 1;
  return handle;
}

int32_t FileIO::OpenFromVolume(T_FileDesc& slot, const T_XOLTInfo& info) {
  // Our choice: a volume file that can't be opened, positioned, or that
  // ends before the entry's data does fails the open with error 2, since a
  // handle on it could only deliver undefined bytes.
  if (info.Offset < 0 || info.Size < 0) return kOsInvalidData;
  // Only a volume on the hard disk is kept open: a disc can be changed or
  // taken out between two opens, so a volume on one is opened every time.
  const bool on_hard_disk = info.VolumeIndex >= 0 && info.VolumeIndex < catalogue_.FdCount() &&
                            OnFixedDisk(catalogue_.Volume(info.VolumeIndex).MediaFlags);
  // The file the table was loaded for. Our choice: only volumes on the hard
  // disk are held to it; a disc's volume is the one of whichever disc of the
  // product is in the drive now, as the disc rules already decide.
  const std::optional<FileIdentity>* recorded =
      on_hard_disk && catalogue_.Volume(info.VolumeIndex).Identity
          ? &catalogue_.Volume(info.VolumeIndex).Identity
          : nullptr;
  const bool keep = on_hard_disk && !platform_.OpenFilesBlockReplacing();
  int64_t volume_size = -1;
  if (keep) {
    slot.Src = CachedVolumeFile(info.VolumePath, recorded != nullptr, &volume_size);
    slot.SrcCached = slot.Src != nullptr;
  }
  std::unique_ptr<File> fresh;
  std::optional<FileIdentity> identity;
  if (!slot.Src) {
    int32_t os_error = 0;
    fresh = platform_.OpenRead(info.VolumePath, &os_error);
    if (!fresh) return os_error ? os_error : kOsFileNotFound;
    volume_size = fresh->Size();
    if (volume_size < 0) return kOsReadFault;
    identity = fresh->Identity();
    // Our choice: a volume on the hard disk that is no longer the file the
    // table was loaded for (replaced, rewritten, cut short) fails the open
    // with error 2 and Windows' ERROR_FILE_INVALID, "the volume for a file
    // has been externally altered", since the table's offsets no longer hold
    // for it.
    if (recorded && identity != *recorded) return kOsFileChanged;
  }
  if (volume_size < int64_t{info.Offset} + info.Size) return kOsHandleEof;
  if (fresh) {
    // Reads name their offsets, but a file that can't be positioned at all
    // (no regular file any more) is refused here, before it is kept.
    if (!fresh->Seek(info.Offset)) return kOsSeekFailed;
    slot.Src = std::move(fresh);
    if (keep) {
      CacheVolumeFile(info.VolumePath, slot.Src, volume_size, identity);
      slot.SrcCached = true;
    }
  }
  slot.SrcReadAhead = keep && recorded != nullptr;
  slot.SrcPos = slot.DataStart = info.Offset;
  slot.SrcName.assign(info.VolumePath);  // a copy, so both keep their memory
  slot.StoredSize = slot.Size = info.Size;
  return 0;
}

void FileIO::AdoptSpare(T_FileDesc& slot, size_t offset) {
  slot.Whole.Data = spare_.Take();
  slot.Whole.DataOffset = offset;
  slot.Method = kMethodWhole;
  slot.Reader = ReadMode::kWhole;
}

// These return 0, or the code that the open fails with.
int32_t FileIO::OpenFromSpare(T_FileDesc& slot, int32_t flags) {
  // The file will be held whole: a stored one fits the WholeFileLimit, and a
  // packed one that turns out to be streamed (only when memory is short)
  // costs this one read of at most kSpareLimit bytes before its stream
  // starts again from its first packed byte.
  const size_t tail = spare_.capacity() - static_cast<size_t>(slot.Size);
  uint8_t* at = spare_.data() + tail;
  const uint8_t* held =
      slot.SrcReadAhead ? read_ahead_.View(slot.Src, &slot.SrcPos, slot.Size) : nullptr;
  if (!held) {
    if (int32_t rc = ReadExact(slot, at, slot.Size); rc != 0) return rc;
  }
  std::memcpy(slot.Head, held ? held : at, kLzuHeadSize);
  if (flags & OPEN_RAW) std::memset(slot.Head, 0, sizeof kLzuTag);
  if (std::memcmp(slot.Head, kLzuTag, sizeof kLzuTag) == 0) {
    return held ? OpenPacked(slot, held, slot.Size, PackedBytes::kHeld)
                : OpenPacked(slot, at, slot.Size, PackedBytes::kInSpare);
  }
  // A stored file outlives the bytes read ahead, so it gets a copy.
  if (held) std::memcpy(at, held, static_cast<size_t>(slot.Size));
  AdoptSpare(slot, tail);
  return 0;
}

int32_t FileIO::OpenPacked(T_FileDesc& slot, const uint8_t* first, int32_t count,
                           PackedBytes where) {
  const int32_t packed_size = LoadLE32Signed(slot.Head + 4);
  const int32_t unpacked_size = LoadLE32Signed(slot.Head + 8);
  // Our choice: a head whose sizes are negative or that claims more packed
  // bytes than the file stores is damaged, and the open fails with error 2
  // and code 13 rather than serve a content the data can't supply.
  if (packed_size < 0 || unpacked_size < 0 ||
      packed_size > int64_t{slot.StoredSize} - static_cast<int64_t>(kLzuHeadSize)) {
    return kOsInvalidData;
  }
  const int64_t need = int64_t{unpacked_size} + kLzuInPlaceRoom;
  slot.Size = unpacked_size;
  // The free memory is compared in 64 bits: a difference that doesn't fit 32
  // bits must not turn a huge file into a whole unpacking.
  const bool whole = int64_t{whole_file_limit_} > need ||
                     int64_t{FreePhysicalMemory()} - need > kFreeMemoryReserve;
  if (whole) {
    const size_t capacity = static_cast<size_t>(need) + kWholeSlack;
    if (static_cast<uint64_t>(need) + kWholeSlack > SIZE_MAX) return kOsNotEnoughMemory;
    // A stream whose packed part can't fit behind its output in place (its
    // packed bytes exceed the unpacked ones by more than 65,536, as
    // literal-only blocks do) is still sound: it is unpacked out of place.
    if (packed_size > need) return UnpackOutOfPlace(slot, capacity);
    if (where == PackedBytes::kFirstRead && spare_.Holds(static_cast<size_t>(slot.StoredSize))) {
      // Only the head was read (the open was above the WholeFileLimit, or
      // without a buffer): the rest goes behind it at the spare's tail, and
      // the file is unpacked from there as an open under the limit does it,
      // without a buffer of its own.
      uint8_t* at = spare_.data() + (spare_.capacity() - static_cast<size_t>(slot.StoredSize));
      std::memcpy(at, first, static_cast<size_t>(count));
      if (int32_t rc = ReadExact(slot, at + count, slot.StoredSize - count); rc != 0) return rc;
      first = at;
      count = slot.StoredSize;
      where = PackedBytes::kInSpare;
    }
    if (where == PackedBytes::kHeld) {
      // Read ahead, apart from the spare: unpacked from where they lie, out
      // of place, into the spare when it has the room (as UnpackFrom decides,
      // without allocating), else into a buffer of their own.
      if (spare_.capacity() < capacity) return UnpackFrom(slot, first + kLzuHeadSize, capacity);
      const int64_t got = UnpackLzu(first + kLzuHeadSize, static_cast<size_t>(packed_size),
                                    spare_.data(), capacity);
      if (got != unpacked_size) return kOsInvalidData;
      AdoptSpare(slot, 0);
      return 0;
    }
    if (where == PackedBytes::kInSpare) {
      // The output goes where it lies to the packed bytes as in a buffer of
      // its own: capacity bytes that end where the packed bytes end, so the
      // decoder meets the same room (and the same damage) either way.
      const uint8_t* packed_end = first + kLzuHeadSize + packed_size;
      const auto end = static_cast<size_t>(packed_end - spare_.data());
      if (end >= capacity) {
        uint8_t* out = spare_.data() + (end - capacity);
        const int64_t got =
            UnpackLzu(first + kLzuHeadSize, static_cast<size_t>(packed_size), out, capacity);
        if (got != unpacked_size) return UnpackOutOfPlace(slot, capacity);
        AdoptSpare(slot, end - capacity);
        return 0;
      }
      // The spare holds the packed bytes but not the output in front of
      // them: they are unpacked from where they lie into a buffer of their
      // own, out of place, which decides as a second attempt would, without
      // copying them or reading them again. The spare stays for later opens.
      return UnpackFrom(slot, first + kLzuHeadSize, capacity);
    }
    ByteBuffer& data = slot.Whole.Data;
    if (!data.Allocate(capacity)) return kOsNotEnoughMemory;
    uint8_t* packed = data.data() + capacity - static_cast<size_t>(packed_size);
    // The first packed bytes came with the head; Src stands behind them.
    const int32_t have = std::min(packed_size, count - static_cast<int32_t>(kLzuHeadSize));
    std::memcpy(packed, first + kLzuHeadSize, static_cast<size_t>(have));
    if (int32_t rc = ReadExact(slot, packed + have, packed_size - have); rc != 0) {
      return rc;
    }
    // The decoder may use the whole buffer: its in-place test keeps the output
    // behind the unread packed bytes, and the room lets the last blocks take
    // its fast path. Output beyond UnpackedSize still fails the open below.
    const int64_t got = UnpackLzu(packed, static_cast<size_t>(packed_size), data.data(), capacity);
    // In place fails on damage, and on a sound stream that would overtake its
    // unread packed bytes half-way (a compressible part followed by a long
    // incompressible one); out of place tells the two apart.
    if (got != unpacked_size) return UnpackOutOfPlace(slot, capacity);
    slot.Method = kMethodWhole;
    slot.Reader = ReadMode::kWhole;
    return 0;
  }
  slot.Method = kMethodLzuStream;
  slot.Reader = ReadMode::kLzuStream;
  LzuStreamState& stream = slot.Stream;
  stream.InBufSize = stream.WinSize = kLzuWindowSize;
  // A stream needs no clean buffers: it reads nothing of them it has not
  // written first (see StartLzuStream), so those a close kept serve as they are.
  stream.Data = std::move(spare_stream_data_);
  stream.InBuf = std::move(spare_stream_input_);
  if (!stream.Data) stream.Data.reset(new (std::nothrow) uint8_t[kLzuBufferCapacity]);
  if (!stream.InBuf) stream.InBuf.reset(new (std::nothrow) uint8_t[kLzuBufferCapacity]);
  if (!stream.Data || !stream.InBuf) return kOsNotEnoughMemory;
  if (!StartLzuStream(slot)) return kOsReadFault;
  return 0;
}

int32_t FileIO::UnpackOutOfPlace(T_FileDesc& slot, size_t capacity) {
  const int32_t packed_size = LoadLE32Signed(slot.Head + 4);
  // An attempt in place has overwritten the packed bytes it consumed, so they
  // are read again, into a buffer of their own that lives for this call.
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[static_cast<size_t>(packed_size)]);
  if (!packed) return kOsNotEnoughMemory;
  slot.SrcPos = int64_t{slot.DataStart} + static_cast<int64_t>(kLzuHeadSize);
  if (int32_t rc = ReadExact(slot, packed.get(), packed_size); rc != 0) return rc;
  return UnpackFrom(slot, packed.get(), capacity);
}

int32_t FileIO::UnpackFrom(T_FileDesc& slot, const uint8_t* packed, size_t capacity) {
  const int32_t packed_size = LoadLE32Signed(slot.Head + 4);
  const int32_t unpacked_size = LoadLE32Signed(slot.Head + 8);
  ByteBuffer& data = slot.Whole.Data;
  if (data.capacity != capacity && !data.Allocate(capacity)) return kOsNotEnoughMemory;
  // Our choice: whole unpacking that meets damage (a bad distance, output
  // beyond UnpackedSize, no end marker within PackedSize) or ends short of
  // UnpackedSize fails the open with error 2 and code 13, so damaged data is
  // never delivered.
  const int64_t got = UnpackLzu(packed, static_cast<size_t>(packed_size), data.data(), capacity);
  if (got != unpacked_size) return kOsInvalidData;
  slot.Whole.DataOffset = 0;
  slot.Method = kMethodWhole;
  slot.Reader = ReadMode::kWhole;
  return 0;
}

int32_t FileIO::OpenStored(T_FileDesc& slot, int32_t flags, std::unique_ptr<uint8_t[]> first,
                           int32_t count) {
  slot.Method = kMethodWindow;
  if (flags & OPEN_NOBUFFER) {
    slot.Reader = ReadMode::kUnbuffered;  // reads go straight to Src
    return 0;
  }
  if (static_cast<uint32_t>(slot.Size) <= whole_file_limit_) {
    ByteBuffer& data = slot.Whole.Data;
    if (!data.Allocate(static_cast<size_t>(slot.Size))) return kOsNotEnoughMemory;
    slot.Method = kMethodWhole;
    slot.Reader = ReadMode::kWhole;
    std::memcpy(data.data(), first.get(), static_cast<size_t>(count));
    return ReadExact(slot, data.data() + count, slot.Size - count);
  }
  slot.Reader = ReadMode::kWindow;
  WindowState& window = slot.Window;
  window.Data = std::move(first);
  if (count < slot.Size) {
    // Only the head was read: the window stands used up in front of the
    // file's first byte, with Src there, so the first read fills it (or goes
    // past it) as any read behind a window does.
    window.BufPos = kFileWindowSize;
    window.WindowValid = false;
    slot.SrcPos = slot.DataStart;
    return 0;
  }
  // A file no longer than the window is read whole into it, and no position
  // ever leaves it.
  std::memset(window.Data.get() + count, 0, static_cast<size_t>(kFileWindowSize - count));
  return 0;
}

}  // namespace xolt
