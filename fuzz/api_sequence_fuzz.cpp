// The 21 exports driven by a sequence of calls decoded from the input: starts
// and stops, opens with every mode, reads, seeks, queries, closes, listings,
// searches, directory changes and option changes, with valid and invalid
// handles, paths and counts. Each result is checked against a small model of
// the fixture (the files' bytes, positions, sizes, open slots, options, the
// current directory and the error text), so state that builds up between
// calls is checked too. Some calls run with their allocations failing from
// the nth on (or the nth alone): such a call must give its failure result
// for want of memory, or its normal one, and leave the model's state as it
// was. The exports are linked in, on the host platform, in the fuzz folder
// (the process's current directory for one input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "fuzz_folder.h"
#include "support/alloc_faults.h"
#include "xolt32g.h"

namespace {

// Unlike assert, this check stays active in builds that define NDEBUG, and the abort is what makes
// the fuzzer keep the input as a failure.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "api sequence: %s\n", what);
    std::abort();
  }
}

// For an unpacked file both strings hold the same bytes. They differ for a packed one, where the
// open mode decides which of the two a read must match.
struct Content {
  std::string bytes;   // what a read delivers
  std::string stored;  // what the volume stores (the packed bytes of a packed file)
  bool packed = false;
};

// The fixture: one volume, and disk files beside it (one of them also in the
// volume, with other bytes).
struct Fixture {
  std::map<std::string, Content> volume;  // upper-case paths
  // DATA\A.TXT is here with 16 bytes and in the volume with 100, so a file taken from the wrong
  // source shows in its size as well as its bytes.
  std::map<std::string, std::string> disk;
  // Spelled as Model::current is: no leading backslash, a trailing one below the root, and the
  // empty string for the root itself.
  std::set<std::string> directories = {"", "DATA\\", "DATA\\SUB\\"};
  std::string volume_path;  // SrcName of a file from the volume
};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Built once, on the first call, and constant afterwards. OpenFile::bytes points into these maps,
// so their strings must neither move nor change while a model is in use.
const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    Fixture f;
    std::string noise;
    // A fixed generator, so the bytes are the same in each run and a failing input can be
    // replayed. The first step gives 0x41C67EA6, whose bits from 16 up end in the byte 0xC6.
    for (uint32_t x = 1; noise.size() < 10000;) {
      x = x * 1103515245u + 12345u;
      noise += static_cast<char>(x >> 16);
    }
    std::string text;
    while (text.size() < 20000) text += "volume catalogue window " + std::to_string(text.size());
    f.volume["DATA\\A.TXT"] = {std::string(100, 'a'), std::string(100, 'a'), false};
    f.volume["DATA\\BIG.BIN"] = {noise, noise, false};
    f.volume["DATA\\P.LZU"] = {text, xolt::authoring::PackLzu(text), true};
    f.volume["DATA\\SUB\\X"] = {"x", "x", false};
    f.volume["TOP.TXT"] = {"top of the tree", "top of the tree", false};
    f.disk["DISK.TXT"] = std::string(50, 'd');
    f.disk["DATA\\A.TXT"] = "the disk's own a";
    const std::filesystem::path& folder = xolt::fuzz::FuzzFolder("api_sequence");
    xolt::authoring::VolumeWriter writer(1);
    // The packed file goes in as its packed bytes, like any other content; the stored size
    // expected later is therefore the length of `stored`.
    for (const auto& [path, content] : f.volume) writer.AddFile(path, content.stored);
    writer.WriteTo((folder / "V.XOL").string());
    xolt::fuzz::WriteFile(folder / "XOLT.CFG", xolt::authoring::ConfigText({"V.XOL"}));
    std::filesystem::create_directories(folder / "DATA");
    xolt::fuzz::WriteFile(folder / "DISK.TXT", f.disk["DISK.TXT"]);
    xolt::fuzz::WriteFile(folder / "DATA" / "A.TXT", f.disk["DATA\\A.TXT"]);
    // The volume's name as the library spells it.
    xolt::fuzz::InFolder in(folder);
    int32_t drives = 0, discs = 0;
    Require(xol_initall(0, "", &drives, &discs) == 0, "the fixture does not start");
    // The spelling of the volume's path is learned from the library by opening one file, because
    // seek errors and GetFileInfo repeat it and are compared exactly.
    const int32_t h = xol_fopen("TOP.TXT", FOPEN_VOLUMES);
    FileInfoRecord info{};
    Require(h >= 0 && GetFileInfo(h, &info) == 0, "the fixture's file does not open");
    f.volume_path = info.SrcName;
    xol_fclose(h);
    xol_exitall();
    return f;
  }();
  return fixture;
}

// What the model expects of one open handle. `pos` stays between 0 and the length of `bytes`,
// since reads are clamped and refused seeks leave it alone.
struct OpenFile {
  std::string name;      // the prefixed path
  std::string src_name;  // the volume or the disk file
  const std::string* bytes;
  // Differs from bytes->size() when a packed file is open without FOPEN_RAW: the size is then the
  // unpacked one, and this is still the packed one.
  int32_t stored_size;
  int32_t pos = 0;
  std::optional<uint32_t> method;  // unknown for a packed file (memory decides)
};

// The model of the library between calls.
struct Model {
  bool started = false;
  std::string current;  // CurrentDir
  int32_t slots = 10;
  int32_t limit = 0x91000;
  std::map<int32_t, OpenFile> files;
  std::set<int32_t> finds;
  std::optional<std::string> error = std::string();  // nullopt: a text we don't model
  // The allocations of the next export call fail from fault_nth on (or that
  // one alone); 0 for none. fault_hit tells whether the last call met one.
  uint64_t fault_nth = 0;
  bool fault_every_later = true;
  bool fault_hit = false;
};

// Runs one export call, under the fault the model holds for it (then spent).
template <typename Call>
int32_t Export(Model& m, Call&& call) {
  m.fault_hit = false;
  if (m.fault_nth == 0) return call();
  int32_t rc = 0;
  {
    xolt::test::FailingAllocations plan(m.fault_nth, m.fault_every_later);
    rc = call();
    m.fault_hit = plan.Failed() != 0;
  }
  m.fault_nth = 0;
  return rc;
}

// A call that met a failed allocation and gave the failure result told for
// want of memory: the model's state stays, and the error text is that one.
bool FailedForMemory(Model& m, int32_t rc, int32_t failure, const std::string& text) {
  if (!m.fault_hit || rc != failure) return false;
  m.error = text;
  return true;
}

// Reads the input a byte at a time; zeros once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  // Running out in the middle of a call's arguments is fine: the rest decode as zeros, and the
  // main loop stops before the next step.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

// The lower-case entry tests lookup without regard to case. The last entry starts with two
// backslashes, of which Prefixed drops one, so it names no file of the fixture.
const char* const kPaths[] = {
    "DATA\\A.TXT",    "DATA\\BIG.BIN", "DATA\\P.LZU", "TOP.TXT", "DISK.TXT", "A.TXT",
    "\\TOP.TXT",      "data\\p.lzu",   "MISSING",     "DATA",    "",         "SUB\\X",
    "\\DATA\\SUB\\X", "\\\\TOP.TXT",
};
const char* const kDirs[] = {"DATA", "\\", "SUB", "NOPE", "..", "\\DATA\\SUB", "", "DATA\\SUB\\"};
const int32_t kModes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 0x21, 0x19, 0x7FFFFFFF};
// The values from 70000 up exceed every fixture file, so the library has to cut them to what is
// left; the negative one must read nothing.
const int32_t kCounts[] = {0, 1, 15, 16, 4095, 4096, 5000, 70000, -1, 0x7FFFFFFF};

// With the current directory DATA\, the path A.TXT becomes DATA\A.TXT, while \TOP.TXT becomes
// TOP.TXT from the root. Case is kept, because error texts and GetFileInfo show the name as it was
// given.
std::string Prefixed(const Model& m, const std::string& path) {
  if (!path.empty() && path[0] == '\\') return path.substr(1);
  return m.current + path;
}

std::string TakeError() {
  char buffer[1200];
  // Filled with a nonzero byte so that both terminators must have been written by the call and
  // cannot be left over from the stack.
  std::memset(buffer, 0x7F, sizeof buffer);
  Require(xol_getlasterror(buffer) == 0, "xol_getlasterror failed");
  const size_t length = strnlen(buffer, sizeof buffer);
  Require(length + 1 < sizeof buffer && buffer[length + 1] == '\0', "error text not ended twice");
  return std::string(buffer, length);
}

void ExpectError(Model& m, const std::string& text) { m.error = text; }

// Bytes below 180 choose among the open handles when there are any, those up to 229 choose a slot
// in range, and the rest choose an odd value. With 10 slots, 183 gives slot 3 and 230 gives -1.
// The slot count never drops to 0, because Options accepts positive values alone, so the remainder
// is defined.
int32_t PickHandle(Model& m, Input& in) {
  const uint8_t b = in.Byte();
  if (b < 180 && !m.files.empty()) {
    auto it = m.files.begin();
    std::advance(it, b % m.files.size());
    return it->first;
  }
  if (b < 230) return b % m.slots;  // perhaps free
  const int32_t odd[] = {-1, m.slots, 1000, INT32_MIN, INT32_MAX};
  return odd[b % 5];
}

// Checks the handle as CheckFileHandle does; true when the call may go on.
bool HandleUsable(Model& m, int32_t h, int32_t rc) {
  // A call on a good handle also clears the earlier text, so callers must run this before they set
  // an error of their own.
  m.error = std::string();
  // The range is tested before the slot: with 10 slots, handle 10 gives -7, and handle 9 gives -6
  // when nothing is open there.
  if (h < 0 || h >= m.slots) {
    Require(rc == -7, "an invalid handle was not refused with -7");
    ExpectError(m, "Err: -7: File Handle invalid: " + std::to_string(h));
    return false;
  }
  if (!m.files.count(h)) {
    Require(rc == -6, "a free slot was not refused with -6");
    ExpectError(m, "Err: -6: Can't operate on closed files");
    return false;
  }
  return true;
}

void Open(Model& m, Input& in) {
  const Fixture& f = TheFixture();
  const std::string path = kPaths[in.Byte() % std::size(kPaths)];
  const int32_t mode = kModes[in.Byte() % std::size(kModes)];
  const int32_t rc = Export(m, [&] { return xol_fopen(path.c_str(), mode); });
  const std::string name = Prefixed(m, path);
  int32_t free_slot = -1;
  for (int32_t i = 0; i < m.slots && free_slot < 0; ++i) {
    if (!m.files.count(i)) free_slot = i;
  }
  if (free_slot < 0) {
    Require(rc == -4, "a full table did not refuse the open");
    ExpectError(m, "Err: -4: Can't find free file handle for file " + name);
    return;
  }
  const std::string key = Upper(name);
  if (FailedForMemory(m, rc, -2, "Err: -2: Can't find file: " + name + " Code: 8")) return;
  const bool volumes = mode & (FOPEN_VOLUMES | FOPEN_DISKREQUIRED);
  const bool disk = mode & (FOPEN_DISK | FOPEN_DISKREQUIRED);
  bool in_volume = volumes && m.started && f.volume.count(key) && name.size() < 256;
  const bool on_disk = disk && (!in_volume || (mode & FOPEN_DISKREQUIRED)) && f.disk.count(key);
  if ((mode & FOPEN_DISKREQUIRED) && !on_disk) in_volume = false;
  if (!in_volume && !on_disk) {
    Require(rc == -2, "a file found nowhere was opened");
    ExpectError(m, "Err: -2: Can't find file: " + name + " Code: 255");
    return;
  }
  Require(rc == free_slot, "the open did not take the first free slot");
  OpenFile file;
  file.name = name;
  const bool raw = mode & FOPEN_RAW;
  const bool no_buffer = mode & FOPEN_NOBUFFER;
  if (in_volume) {
    const Content& c = f.volume.at(key);
    file.src_name = f.volume_path;
    file.bytes = c.packed && !raw ? &c.bytes : &c.stored;
    file.stored_size = static_cast<int32_t>(c.stored.size());
    if (c.packed && !raw) {
      file.method.reset();
    } else if (c.stored.size() < 16 || no_buffer) {
      file.method = METHOD_WINDOW;
    } else {
      file.method =
          c.stored.size() <= static_cast<uint32_t>(m.limit) ? METHOD_WHOLE : METHOD_WINDOW;
    }
  } else {
    const std::string& bytes = f.disk.at(key);
    file.src_name = name;
    file.bytes = &bytes;
    file.stored_size = static_cast<int32_t>(bytes.size());
    file.method = bytes.size() < 16 || no_buffer || bytes.size() > static_cast<uint32_t>(m.limit)
                      ? METHOD_WINDOW
                      : METHOD_WHOLE;
  }
  m.files[rc] = file;
}

void Read(Model& m, Input& in) {
  static std::string buffer(1 << 16 | 1 << 15, '\0');
  const int32_t h = PickHandle(m, in);
  const int32_t count = kCounts[in.Byte() % std::size(kCounts)];
  std::memset(buffer.data(), 0x5A, buffer.size());
  const int32_t rc = Export(m, [&] { return xol_fread(h, buffer.data(), count); });
  if (!HandleUsable(m, h, rc)) return;
  OpenFile& f = m.files.at(h);
  const int64_t size = static_cast<int64_t>(f.bytes->size());
  const int64_t want = count <= 0 ? 0 : std::min<int64_t>(count, size - f.pos);
  Require(rc == want, "a read delivered another count");
  Require(f.bytes->compare(static_cast<size_t>(f.pos), static_cast<size_t>(rc), buffer, 0,
                           static_cast<size_t>(rc)) == 0,
          "a read delivered other bytes");
  Require(static_cast<uint8_t>(buffer[static_cast<size_t>(rc)]) == 0x5A,
          "a read wrote beyond its count");
  f.pos += rc;
}

void Seek(Model& m, Input& in, bool relative) {
  const int32_t h = PickHandle(m, in);
  const uint8_t pick = in.Byte();
  int64_t size = 0, pos = 0;
  if (m.files.count(h)) {
    size = static_cast<int64_t>(m.files.at(h).bytes->size());
    pos = m.files.at(h).pos;
  }
  const int64_t targets[] = {0, 1, size / 2, size, size + 1, -1, pos + 4096, pos - 1, INT32_MAX};
  int64_t target = targets[pick % std::size(targets)];
  int32_t argument = static_cast<int32_t>(relative ? target - pos : target);
  if (pick >= 200) argument = relative ? INT32_MIN : INT32_MIN + 1;
  const int32_t rc =
      Export(m, [&] { return relative ? xol_fseekrel(h, argument) : xol_fseek(h, argument); });
  if (!HandleUsable(m, h, rc)) return;
  OpenFile& f = m.files.at(h);
  target = relative ? pos + int64_t{argument} : int64_t{argument};
  if (target > size) {
    Require(rc == -11, "a seek past the end was not refused");
    ExpectError(m, "Err: -11: Seek past end of file " + f.name + " (" + f.src_name + ")");
  } else if (target < 0) {
    Require(rc == -12, "a seek before the start was not refused");
    ExpectError(m, "Err: -12: Seek before start of file " + f.name + " (" + f.src_name + ")");
  } else {
    Require(rc == target, "a seek went elsewhere");
    f.pos = rc;
  }
}

void Query(Model& m, Input& in) {
  const int32_t h = PickHandle(m, in);
  const uint8_t which = in.Byte() % 4;
  if (which == 0) {
    const int32_t rc = Export(m, [&] { return xol_ftell(h); });
    if (HandleUsable(m, h, rc)) Require(rc == m.files.at(h).pos, "ftell is not the position");
  } else if (which == 1) {
    const int32_t rc = Export(m, [&] { return xol_ffilesize(h); });
    if (HandleUsable(m, h, rc)) {
      Require(rc == static_cast<int32_t>(m.files.at(h).bytes->size()), "ffilesize is not the size");
    }
  } else if (which == 2) {
    FileInfoRecord info;
    std::memset(&info, 0x33, sizeof info);
    const int32_t rc = Export(m, [&] { return GetFileInfo(h, &info); });
    if (!HandleUsable(m, h, rc)) {
      Require(static_cast<uint8_t>(info.Name[0]) == 0x33, "a refused GetFileInfo wrote");
      return;
    }
    const OpenFile& f = m.files.at(h);
    Require(rc == 0, "GetFileInfo failed");
    Require(f.name.substr(0, 255) == info.Name && f.src_name == info.SrcName, "names differ");
    Require(info.StoredSize == f.stored_size, "StoredSize differs");
    Require(info.Size == static_cast<int32_t>(f.bytes->size()), "Size differs");
    Require(!f.method || info.Method == *f.method, "Method differs");
  } else {
    const int32_t rc = Export(m, [&] { return xol_fclose(h); });
    if (h < 0 || h >= m.slots) {
      Require(rc == -7, "fclose of an invalid handle was not refused");
      ExpectError(m, "Err: -7: File Handle invalid: " + std::to_string(h));
    } else {
      Require(rc == 0, "fclose failed");
      m.error = m.files.erase(h) ? std::string() : "Err: -6: Can't operate on closed files";
    }
  }
}

void Options(Model& m, Input& in) {
  const uint8_t b = in.Byte();
  const int32_t id = b % 8 == 7 ? 2 : b % 2;
  const int32_t slot_values[] = {0, -1, 1, 3, 10, 12};
  const int32_t limit_values[] = {0, -5, 1, 100, 4096, 0x91000};
  const bool set = (b >> 3) & 1;
  const int32_t value = id == 0 ? slot_values[in.Byte() % 6] : limit_values[in.Byte() % 6];
  const int32_t rc = Export(m, [&] { return set ? xol_setOption(id, value) : xol_GetOption(id); });
  m.error = std::string();
  if (id == 2) {
    Require(rc == -17, "an unknown option was not refused");
    ExpectError(m, std::string("Err: -17: Option ID invalid in function \"") +
                       (set ? "xol_setoption" : "xol_getoption") + "\"");
  } else if (id == 1) {
    Require(rc == m.limit, "the limit differs");
    if (set && value > 0) m.limit = value;
  } else if (!set || value <= 0) {
    Require(rc == m.slots, "the slot count differs");
  } else if (!m.files.empty()) {
    Require(rc == -15, "a resize with open files was not refused");
    ExpectError(m, "Err: -15: Can't resize Files. Open files detected");
  } else if (FailedForMemory(m, rc, -16, "Err: -16: Out of Memory-Resources in xol_setmaxfiles")) {
    return;  // the old table stays
  } else {
    Require(rc == m.slots, "a resize did not return the old count");
    m.slots = value;
  }
}

void Directory(Model& m, Input& in) {
  const uint8_t which = in.Byte() % 6;
  const std::string arg = kPaths[in.Byte() % std::size(kPaths)];
  if (which == 0) {
    const std::string dir = kDirs[in.Byte() % std::size(kDirs)];
    const int32_t rc = Export(m, [&] { return xol_changedir(dir.c_str()); });
    if (!FailedForMemory(m, rc, -16, "Err: -16: Out of Memory-Resources in xol_changedir")) {
      Require(rc == 0 || rc == -3, "changedir gave another result");
      if (rc < 0) m.error.reset();
    }
    char buffer[300];
    const int32_t length = xol_getdir(buffer);
    Require(length >= 1 && buffer[0] == '\\' && static_cast<size_t>(length) == std::strlen(buffer),
            "getdir is not a rooted text of its length");
    const std::string now = buffer + 1;
    Require(rc < 0 ? now == m.current : TheFixture().directories.count(now) > 0,
            "the current directory is not one of the tree's");
    Require(rc < 0 || m.started || now.empty() || now == m.current,
            "changedir entered a directory without a table");
    m.current = now;
  } else if (which == 1) {
    const int32_t mask = in.Byte() % 4;
    const int32_t rc = Export(m, [&] { return xol_fexists(arg.c_str(), mask); });
    Require(rc >= 0 && rc <= 3, "fexists gave more than its bits");
    Require(!(rc & EXISTS_VOLUME) || m.started, "a file in no table exists in the volumes");
  } else if (which == 2) {
    const int32_t mask = in.Byte() % 4;
    const int32_t rc = Export(m, [&] { return xol_fdirexists(arg.c_str(), mask); });
    Require(rc >= 0 && rc <= 3, "fdirexists gave more than its bits");
  } else if (which == 3) {
    const int32_t flags = in.Byte() % 4;
    const int32_t rc = Export(m, [&] { return xol_findopen(arg.c_str(), flags); });
    if (FailedForMemory(m, rc, -16, "Err: -16: Out of Memory-Resources in xol_findopen")) return;
    Require(rc >= -5 && rc <= 5 && rc != -1 && rc != -2 && rc != -4,
            "findopen gave another result");
    if (rc < 0) m.error.reset();
    if (rc > 0) {
      Require(!m.finds.count(rc), "findopen handed out an active handle");
      m.finds.insert(rc);
    }
    if (rc == -5) Require(m.finds.size() == 5, "findopen refused with a handle free");
  } else if (which == 4) {
    const int32_t handles[] = {1, 2, 3, 4, 5, 0, 6, -1};
    const int32_t h = handles[in.Byte() % std::size(handles)];
    const bool close = in.Byte() & 1;
    FindEntry entry;
    const int32_t rc =
        Export(m, [&] { return close ? xol_findclose(h) : xol_findnext(h, &entry); });
    if (close && h == 0) {
      Require(rc == 0, "findclose of 0 failed");  // 0 is what an empty listing returns
    } else if (h < 1 || h > 5) {
      Require(rc == -13, "a handle outside the table was not refused");
      ExpectError(m, "Err: -13: No active find for handle " + std::to_string(h));
    } else if (!m.finds.count(h)) {
      Require(rc == -8, "a free find handle was not refused");
      ExpectError(m, "Err: -8: Find Handle invalid: " + std::to_string(h));
    } else {
      Require(rc == 0 || (rc == 1 && !close), "findnext or findclose failed on an active handle");
      if (rc == 0) m.finds.erase(h);  // closed, or its last entry taken
    }
  } else {
    char buffer[2048];
    const int32_t rc = Export(m, [&] { return xol_searchfile(arg.c_str(), buffer); });
    if (FailedForMemory(m, rc, -16, "Err: -16: Out of Memory-Resources in xol_searchfile")) {
      Require(buffer[0] == '\0', "a failed search left text in the buffer");
      return;
    }
    Require(rc >= -3 && rc != -1 && rc != -2, "searchfile gave another result");
    if (rc < 0) m.error.reset();
  }
}

void StartOrStop(Model& m, Input& in) {
  if (in.Byte() & 1) {
    int32_t drives = -1, discs = -1;
    const int32_t rc = Export(m, [&] { return xol_initall(0, "", &drives, &discs); });
    Require(drives != -1 && discs != -1, "a start did not write both counts");
    m.current.clear();
    m.finds.clear();
    // A start that can't get memory leaves the library stopped.
    m.started = !FailedForMemory(m, rc, -1, "Err: -1: Can't start XOL-System (Out of Memory)");
    Require(!m.started || rc == 0, "a start failed");
  } else {
    Require(Export(m, [] { return xol_exitall(); }) == 0, "a stop failed");
    m.started = false;
    if (m.fault_hit) {
      // A stop that can't copy an open listing of the volumes before their
      // table goes ends that listing and frees its handle. Which ones it
      // could keep only the handles tell: each is closed, and must be
      // either open or free.
      for (const int32_t h : m.finds) {
        const int32_t rc = xol_findclose(h);
        Require(rc == 0 || rc == -8, "a listing was neither kept nor freed by a stop");
      }
      m.finds.clear();
      m.error.reset();
    }
  }
}

// Back to the state of a library just loaded, as far as the exports can
// reach it, so that each input starts from what the model assumes.
void Reset() {
  // The files go first, because the slot count cannot be changed while one is open. Closing a free
  // slot is harmless here, as it merely sets an error text.
  for (int32_t h = 0, n = xol_GetOption(OPTION_MAXFILES); h < n; ++h) xol_fclose(h);
  xol_setOption(OPTION_MAXFILES, 10);
  xol_setOption(OPTION_WHOLEFILELIMIT, 0x91000);
  int32_t drives = 0, discs = 0;
  xol_initall(0, "", &drives, &discs);  // the root again, and no listing
  xol_exitall();
  // Has to come last: it takes away the text that the closes above may have left, so the model can
  // begin with an empty one.
  TakeError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& fixture = TheFixture();
  (void)fixture;
  const xolt::fuzz::InFolder in_folder(xolt::fuzz::FuzzFolder("api_sequence"));
  Reset();
  Model m;
  Input in{data, size};
  for (int step = 0; step < 200 && in.More(); ++step) {
    switch (in.Byte() % 11) {
      case 10: {
        // The next export call fails its allocations from the nth on, or
        // the nth alone.
        const uint8_t how = in.Byte();
        m.fault_nth = 1 + (static_cast<uint64_t>(how >> 1) << 8 | in.Byte()) % 400;
        m.fault_every_later = how & 1;
        break;
      }
      case 0:
        StartOrStop(m, in);
        break;
      case 1:
      case 2:
        Open(m, in);
        break;
      case 3:
      case 4:
        Read(m, in);
        break;
      case 5:
        Seek(m, in, in.Byte() & 1);
        break;
      case 6:
        Query(m, in);
        break;
      case 7:
        Options(m, in);
        break;
      case 8:
        Directory(m, in);
        break;
      default: {
        const std::string text = TakeError();
        if (m.error && text != *m.error) {
          std::fprintf(stderr, "got \"%s\", the model says \"%s\"\n", text.c_str(),
                       m.error->c_str());
        }
        Require(!m.error || text == *m.error, "the error text differs from the model's");
        m.error = std::string();
        break;
      }
    }
  }
  return 0;
}

#else

// On Windows the target still links, but it exercises nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif  // _WIN32
