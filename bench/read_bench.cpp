// Reading files out of volumes: whole unpacking, the packed stream and stored
// files read through the window, beside LZ4, memcpy and read() on the same
// bytes in the same run; and our packer beside LZ4's compressor.
//
// Whole unpacking and the decoder alone are measured on two packings of the
// same files: our packer's, and a plain greedy packer's that takes whatever
// match it finds first, as other tools write streams. The decoder must be
// fast on both, not only on the items our packer prefers.
//
// The corpus is built from what the machine has: text, executables, media
// (synthesised when none is found) and already-compressed files.
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/greedy_packer.h"
#include "fileio/lzu.h"
#include "interface/library.h"
#include "platform/fake_platform.h"
#include "xolt32g.h"

#if __has_include("authoring/lzu_packer.h")
#include "authoring/lzu_packer.h"
// Defined as 1 or 0 in either case, so it works both in #if and as a plain value: main starts
// packer_ok from it.
#define XOLT_BENCH_HAVE_PACKER 1
#else
#define XOLT_BENCH_HAVE_PACKER 0
#endif

namespace fs = std::filesystem;
using xolt::bench::MedianSeconds;
using xolt::bench::Need;
using xolt::bench::PrintFigure;
using xolt::bench::TargetReport;

namespace {

constexpr int kReadRounds = 11;
constexpr uint32_t kAnyMethod = 0xFFFFFFFFu;  // whichever way the open chose
// The read size of the stream, window and read() passes. It also decides which stored files count
// as big, and it is the slack at the end of main's output buffer.
constexpr int32_t kChunk = 64 * 1024;
// With at most 2 MiB a file, and synthesised files smaller still, the sizes fit the int and
// int32_t that LZ4 and the library's read calls take. Raising this limit means looking at those
// casts again.
constexpr uint64_t kMaxFileSize = 2u << 20;
constexpr uint64_t kMinFileSize = 256;

// The packer of the authoring kit: the file as stored in a volume, head
// included; nullopt when it can't pack.
std::optional<std::vector<uint8_t>> Pack(const std::vector<uint8_t>& content) {
#if XOLT_BENCH_HAVE_PACKER
  // The input is viewed in place, not copied; the view is only needed for the length of this call.
  const std::string out = xolt::authoring::PackLzu(
      std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  if (out.empty()) return std::nullopt;
  return std::vector<uint8_t>(out.begin(), out.end());
#else
  (void)content;
  return std::nullopt;
#endif
}

// Packs and keeps only the size: what the timed runs call, so that no copy
// of ours is counted as the packer's time.
size_t PackedSizeOnly(const std::vector<uint8_t>& content) {
#if XOLT_BENCH_HAVE_PACKER
  return xolt::authoring::PackLzu(
             std::string_view(reinterpret_cast<const char*>(content.data()), content.size()))
      .size();
#else
  (void)content;
  return 0;
#endif
}

// A file's index in the corpus is its key everywhere in main: packed, lz4, the names in the volume
// and the volume's offsets all follow the same order. So the corpus must not be reordered or added
// to once it is built.
struct CorpusFile {
  std::string kind;
  std::vector<uint8_t> content;
};

// Reads exactly size bytes. A file that has shrunk since its size was taken gives nullopt; one
// that has grown is cut at size.
std::optional<std::vector<uint8_t>> ReadFile(const fs::path& path, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(size);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return data;
}

bool HasExtension(const fs::path& path, std::initializer_list<const char*> extensions) {
  std::string ext = path.extension().string();
  // Both sides are compared in lower case, so A.PNG matches ".png"; the list must be written in
  // lower case, with the dot. The cast to unsigned char is needed because tolower is undefined for
  // negative values, which a plain char may hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : extensions) {
    if (ext == e) return true;
  }
  return false;
}

// Takes files under roots that accept() likes until budget bytes are taken.
uint64_t Gather(std::vector<CorpusFile>& corpus, const char* kind,
                std::initializer_list<const char*> roots, uint64_t budget,
                bool (*accept)(const fs::path&, const std::vector<uint8_t>&)) {
  // Both counters run across all roots of the call, so a later root only gets the budget the
  // earlier ones left.
  uint64_t taken = 0;
  size_t examined = 0;
  for (const char* root : roots) {
    std::error_code error;
    // A root that doesn't exist sets error, the loop below is not entered, and the next root is
    // tried.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // The continues below may leave error set by a single entry. That doesn't end the walk, as
    // increment clears error when it succeeds; only a failing increment ends this root.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      // The budget is checked before a file is added, so the last one may go past it by nearly
      // kMaxFileSize. The second limit counts every entry seen, directories and rejected files
      // too, and bounds the walk on a machine where little matches.
      if (taken >= budget || ++examined > 300000) return taken;
      // Asks about the entry itself and not what it points to, so symbolic links are passed over.
      const fs::file_status status = it->symlink_status(error);
      if (error || !fs::is_regular_file(status)) continue;
      const uint64_t size = it->file_size(error);
      // The lower bound also keeps empty files out, which memcpy_pass relies on when it looks at
      // the first byte.
      if (error || size < kMinFileSize || size > kMaxFileSize) continue;
      auto data = ReadFile(it->path(), size);
      // The content is read before accept is asked, since the text and ELF tests look at the
      // bytes.
      if (!data || !accept(it->path(), *data)) continue;
      taken += size;
      corpus.push_back({kind, std::move(*data)});
    }
  }
  return taken;
}

bool IsCompressedName(const fs::path& path) {
  return HasExtension(path, {".gz", ".png", ".jar", ".xz", ".bz2", ".zip", ".jpg", ".zst"});
}

// Text here means no zero byte among the first 4096, and no name of a compressed format. std::find
// gives the end of the searched range when it finds nothing; a 300-byte file is searched whole.
bool AcceptText(const fs::path& path, const std::vector<uint8_t>& data) {
  if (IsCompressedName(path)) return false;
  return std::find(data.begin(), data.begin() + std::min<size_t>(data.size(), 4096), 0) ==
         data.begin() + std::min<size_t>(data.size(), 4096);
}
bool AcceptElf(const fs::path&, const std::vector<uint8_t>& data) {
  // The literal is split because a hex escape takes all the hex digits that follow: written in one
  // piece, the E would become part of the number after \x.
  return data.size() > 4 && std::memcmp(data.data(),
                                        "\x7F"
                                        "ELF",
                                        4) == 0;
}
// Judged by name alone, so the sample format inside may be anything.
bool AcceptMedia(const fs::path& path, const std::vector<uint8_t>&) {
  return HasExtension(path, {".wav", ".bmp", ".au", ".tga", ".pcm"});
}
bool AcceptCompressed(const fs::path& path, const std::vector<uint8_t>&) {
  return IsCompressedName(path);
}

// Lowest byte first, as RIFF and BMP headers want it whatever the machine's own order: 22050 is
// 0x5622 and is written 22 56 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Keeps the low 16 bits only. Negative samples come in already cast to uint16_t, so -1 is written
// FF FF.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// A 16-bit stereo PCM file: a few tones and a little noise, as game sound is.
std::vector<uint8_t> SynthesiseWav(std::mt19937& random, uint32_t frames) {
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out the first 8 bytes of the 44-byte header, and a frame takes 4 bytes
  // (two channels of 16 bits). For 20000 frames it is 80036 in a file of 80044 bytes.
  Put32(out, 36 + frames * 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  // Format 1 is PCM, with two channels. The fields after it must agree with each other: 22050
  // frames a second of 4 bytes make 88200 bytes a second.
  Put16(out, 1);
  Put16(out, 2);
  Put32(out, 22050);
  Put32(out, 22050 * 4);
  Put16(out, 4);
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, frames * 4);
  // The tones lie in 110 to 709 Hz and 220 to 1119 Hz, far below the 11025 Hz that this sample
  // rate can carry.
  const double f1 = 110 + random() % 600, f2 = 220 + random() % 900;
  std::normal_distribution<double> noise(0, 300);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = i / 22050.0;
    // Swings between 0 and 1 about every 2.1 seconds, so a file has loud and nearly silent
    // stretches.
    const double envelope = 0.5 + 0.5 * std::sin(t * 3);
    for (int channel = 0; channel < 2; ++channel) {
      // The channel number is added as a phase in radians to the first tone only, so the two
      // channels are alike but not equal. The noise is outside the envelope and stays in the quiet
      // stretches.
      const double v = envelope * (8000 * std::sin(2 * M_PI * f1 * t + channel) +
                                   4000 * std::sin(2 * M_PI * f2 * t)) +
                       noise(random);
      // The tones reach 12000 at most, but the noise has no bound, and converting a double that
      // doesn't fit int16_t is undefined; hence the clamp before the casts.
      Put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32767.0, 32767.0))));
    }
  }
  return out;
}

// A 24-bit bitmap: smooth gradients, flat areas and some noise.
std::vector<uint8_t> SynthesiseBmp(std::mt19937& random, uint32_t width, uint32_t height) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 257 gives 771 bytes of pixels and a
  // row of 772.
  const uint32_t row = (width * 3 + 3) & ~3u;
  std::vector<uint8_t> out{'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; it comes back below as the offset
  // of the pixels.
  Put32(out, 54 + row * height);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, width);
  Put32(out, height);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, row * height);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  const uint32_t seed = random();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The picture is a board of 64 by 64 squares of which about one in three is a single colour.
      // The seed moves both the board and the gradients, so pictures differ by more than their
      // size.
      const bool flat = ((x / 64) + (y / 64) + seed) % 3 == 0;
      // One noise value is shared by the three colours of a pixel. The sums may pass 255 and then
      // wrap in the cast: 255 + 7 is stored as 6.
      const uint32_t n = flat ? 0 : random() % 8;
      out.push_back(static_cast<uint8_t>(flat ? 40 : (x + seed) % 256 + n));
      out.push_back(static_cast<uint8_t>(flat ? 90 : (y * 2) % 256 + n));
      out.push_back(static_cast<uint8_t>(flat ? 200 : ((x + y) / 2) % 256 + n));
    }
    // Fills the row up to the padded length with 0 to 3 zero bytes; without it the later rows
    // would be out of step with the size in the header.
    out.resize(out.size() + (row - width * 3), 0);
  }
  return out;
}

// The budgets add up to 33 MiB, just above the 32 MiB below which main warns. Only media is topped
// up, so a machine with few documents, programs or archives gives a smaller corpus, but never an
// empty one.
std::vector<CorpusFile> BuildCorpus() {
  std::vector<CorpusFile> corpus;
  const uint64_t text =
      Gather(corpus, "text", {"/usr/share/doc", "/usr/include"}, 11u << 20, AcceptText);
  const uint64_t exec =
      Gather(corpus, "executable", {"/usr/bin", "/usr/lib"}, 11u << 20, AcceptElf);
  uint64_t media =
      Gather(corpus, "media", {"/usr/share/sounds", "/usr/share"}, 6u << 20, AcceptMedia);
  const uint64_t found_media = media;
  // The fixed seed repeats the same random sequence from run to run; how much of it is used
  // depends on the media found.
  std::mt19937 random(1234);
  // Makes sounds and bitmaps by turns, starting with a sound, until the media budget is reached.
  // If the machine had enough, nothing is made.
  for (int i = 0; media < (6u << 20); ++i) {
    auto data = i % 2 ? SynthesiseBmp(random, 256 + random() % 512, 128 + random() % 384)
                      : SynthesiseWav(random, 20000 + random() % 200000);
    media += data.size();
    corpus.push_back({"media", std::move(data)});
  }
  const uint64_t packed = Gather(corpus, "compressed", {"/usr/share/doc", "/usr/share", "/usr/lib"},
                                 5u << 20, AcceptCompressed);
  std::printf(
      "Corpus: %zu files: text %.1f MB, executables %.1f MB, media %.1f MB (%.1f MB found"
      " on the machine, the rest synthesised), compressed %.1f MB\n",
      corpus.size(), text / 1e6, exec / 1e6, media / 1e6, found_media / 1e6, packed / 1e6);
  return corpus;
}

// Index 7 in directory 'P' gives P\F00007.DAT. The name part must stay the same as the one main
// writes into the volume's tree, or the opens fail.
std::string FileName(char dir, size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "%c\\F%05zu.DAT", dir, index);
  return text;
}

// Megabytes are 10^6 bytes here, while the budgets and limits above are powers of two. A NaN time
// gives a NaN speed.
double MegabytesPerSecond(uint64_t bytes, double seconds) { return bytes / seconds / 1e6; }

}  // namespace

int main() {
  TargetReport report("read benchmark");
  std::vector<CorpusFile> corpus = BuildCorpus();
  uint64_t total = 0;
  for (const CorpusFile& file : corpus) total += file.content.size();
  size_t largest = 0;
  for (const CorpusFile& file : corpus) largest = std::max(largest, file.content.size());
  std::printf("Corpus total: %.1f MB in %zu files\n", total / 1e6, corpus.size());
  if (total < (32u << 20)) std::printf("! the corpus is smaller than 32 MB\n");

  // Packing, ours and LZ4's.
  std::printf("\nPacking (median of up to 3 runs)\n");
  std::vector<std::vector<uint8_t>> packed(corpus.size());
  bool packer_ok = XOLT_BENCH_HAVE_PACKER;
  if (!packer_ok) std::printf("  ! the authoring kit has no packer yet\n");
  double first = xolt::bench::NowSeconds();
  for (size_t i = 0; packer_ok && i < corpus.size(); ++i) {
    auto out = Pack(corpus[i].content);
    if (!out) {
      std::printf("  ! the packer failed on a %s file of %zu bytes\n", corpus[i].kind.c_str(),
                  corpus[i].content.size());
      packer_ok = false;
      break;
    }
    packed[i] = std::move(*out);
  }
  first = xolt::bench::NowSeconds() - first;
  std::vector<std::vector<char>> lz4(corpus.size());
  auto lz4_compress = [&] {
    for (size_t i = 0; i < corpus.size(); ++i) {
      const auto size = static_cast<int>(corpus[i].content.size());
      lz4[i].resize(static_cast<size_t>(LZ4_compressBound(size)));
      const int n = LZ4_compress_default(reinterpret_cast<const char*>(corpus[i].content.data()),
                                         lz4[i].data(), size, static_cast<int>(lz4[i].size()));
      lz4[i].resize(static_cast<size_t>(n));
    }
  };
  lz4_compress();
  double pack_seconds = NAN;
  double lz4_seconds = NAN;
  uint64_t packed_total = 0;
  if (packer_ok) {
    for (const auto& p : packed) packed_total += p.size();
    // The first run tells how long one takes, so a slow packer gets fewer.
    const std::vector<double> t =
        xolt::bench::InterleavedMedians(first > 6 ? 1 : 3, {[&] {
                                                              for (const CorpusFile& file : corpus)
                                                                PackedSizeOnly(file.content);
                                                            },
                                                            lz4_compress});
    pack_seconds = t[0];
    lz4_seconds = t[1];
  } else {
    lz4_seconds = MedianSeconds(3, lz4_compress);
  }
  uint64_t lz4_total = 0;
  for (const auto& c : lz4) lz4_total += c.size();
  PrintFigure("our packer: output / input", packer_ok ? double(packed_total) / total : NAN, "");
  PrintFigure("LZ4_compress_default: output / input", double(lz4_total) / total, "");
  if (packer_ok) {
    // Per kind, to show where the packer gains or loses against LZ4.
    for (const char* kind : {"text", "executable", "media", "compressed"}) {
      uint64_t in = 0, ours = 0, theirs = 0;
      for (size_t i = 0; i < corpus.size(); ++i) {
        if (corpus[i].kind != kind) continue;
        in += corpus[i].content.size();
        ours += packed[i].size();
        theirs += lz4[i].size();
      }
      std::printf("  %-14s ours / input %.4f, LZ4 / input %.4f\n", kind, double(ours) / in,
                  double(theirs) / in);
    }
  }
  // The greedy packer's streams, each checked to unpack whole in place as the
  // open unpacks it; a stream that can't would be measured out of place.
  std::vector<std::vector<uint8_t>> greedy(corpus.size());
  uint64_t greedy_total = 0;
  bool greedy_ok = true;
  for (size_t i = 0; i < corpus.size(); ++i) {
    const std::string out = xolt::bench::PackLzuGreedy(std::string_view(
        reinterpret_cast<const char*>(corpus[i].content.data()), corpus[i].content.size()));
    greedy[i].assign(out.begin(), out.end());
    greedy_total += greedy[i].size();
    if (out.size() < 16 || xolt::authoring::InPlaceExcess(std::string_view(out).substr(16)) >
                               xolt::authoring::kLzuInPlaceSlack) {
      std::printf("  ! a greedy stream of a %s file can't be unpacked in place\n",
                  corpus[i].kind.c_str());
      greedy_ok = false;
    }
  }
  PrintFigure("greedy packer (benchmark only): output / input", double(greedy_total) / total, "");
  PrintFigure("our packer", MegabytesPerSecond(total, pack_seconds), "MB/s of input");
  PrintFigure("LZ4_compress_default", MegabytesPerSecond(total, lz4_seconds), "MB/s of input");
  report.Add("packer output size / LZ4 output size",
             packer_ok ? double(packed_total) / lz4_total : NAN, Need::kAtMost, 1.0);
  // Twice the speed the packer had before it learned to skip through data
  // without matches (0.10 of LZ4's compressor on this corpus then).
  report.Add("packer speed / LZ4_compress_default speed", lz4_seconds / pack_seconds,
             Need::kAtLeast, 0.20);

  // The volume: P\ holds every file packed, S\ every file stored.
  xolt::bench::ScratchDir scratch("xolt_bench_read");
  std::vector<uint32_t> offsets;
  {
    xolt::bench::TreeDir root;
    root.dirs.resize(3);
    xolt::bench::TreeDir& p = root.dirs[0];
    p.name = "P";
    xolt::bench::TreeDir& s = root.dirs[1];
    s.name = "S";
    xolt::bench::TreeDir& g = root.dirs[2];
    g.name = "G";  // every file as the greedy packer packs it
    for (size_t i = 0; i < corpus.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%05zu.DAT", i);
      // Without a packer the packed directory holds the stored bytes, so the
      // tree stays the same and only the packed figures are missing.
      p.files.push_back({name, packer_ok ? packed[i] : corpus[i].content});
      s.files.push_back({name, corpus[i].content});
      g.files.push_back({name, greedy[i]});
    }
    if (!xolt::bench::WriteVolume(scratch.Path() / "READ.XOL", root, 1000, &offsets) ||
        !xolt::bench::WriteDefaultConfig(scratch.Path())) {
      std::printf("! could not write the volume in %s\n", scratch.Path().c_str());
      return 2;
    }
  }
  fs::current_path(scratch.Path());
  const bool started = xolt::bench::InitAllHere();

  std::vector<uint8_t> out(largest + kChunk);
  auto same = [&](size_t i) {
    return std::memcmp(out.data(), corpus[i].content.data(), corpus[i].content.size()) == 0;
  };

  // Every measurement is a pass over a list of files that returns false when
  // a file came out wrong; the first pass of each checks the bytes (and the
  // method the open chose), the timed passes only read.
  std::vector<size_t> all(corpus.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<size_t> big;  // stored files bigger than one read
  uint64_t big_total = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    if (corpus[i].content.size() > static_cast<size_t>(kChunk)) {
      big.push_back(i);
      big_total += corpus[i].content.size();
    }
  }

  // Through the exported API, with the WholeFileLimit it needs, in reads of
  // `chunk` bytes (0: one read of the whole file).
  auto exported_pass = [&](char dir, int32_t chunk, int32_t limit, uint32_t want_method,
                           const std::vector<size_t>& files, bool check) {
    xol_setOption(OPTION_WHOLEFILELIMIT, limit);
    for (size_t i : files) {
      const int32_t handle = xol_fopen(FileName(dir, i).c_str(), FOPEN_VOLUMES);
      if (handle < 0) return false;
      const auto size = static_cast<int32_t>(corpus[i].content.size());
      int32_t got = 0;
      while (got < size) {
        const int32_t n = xol_fread(handle, out.data() + got, chunk ? chunk : size - got);
        if (n <= 0) break;
        got += n;
      }
      bool ok = true;
      if (check) {
        FileInfoRecord info;
        GetFileInfo(handle, &info);
        ok = got == size && same(i) && (info.Method == want_method || want_method == kAnyMethod);
        if (!ok) {
          std::printf("  ! %s: %d of %d bytes, %s, method 0x%x (wanted 0x%x)\n",
                      FileName(dir, i).c_str(), got, size, same(i) ? "same bytes" : "differs",
                      info.Method, want_method);
        }
      }
      xol_fclose(handle);
      if (!ok) return false;
    }
    return true;
  };

  // The stream: the library's own objects on a platform that reports no free
  // memory, with a small WholeFileLimit, so every packed file is streamed.
  xolt::FakePlatform platform;  // the real files, with the free memory we set
  platform.SetFreeMemory(0);
  xolt::Library library(platform);
  int32_t a = 0, b = 0;
  const bool internal_started = started && library.Fsm().InitAll(0, "", &a, &b) == 0;
  library.Files().SetWholeFileLimit(4096);
  auto stream_pass = [&](bool check) {
    xolt::FileIO& files = library.Files();
    for (size_t i = 0; i < corpus.size(); ++i) {
      const int32_t handle = files.OpenFileHandle(FileName('P', i), xolt::OPEN_VOLUME);
      if (handle < 0) return false;
      const auto size = static_cast<int32_t>(corpus[i].content.size());
      int32_t got = 0;
      while (got < size) {
        const int32_t n = files.ReadFileHandle(handle, out.data() + got, kChunk);
        if (n <= 0) break;
        got += n;
      }
      const uint32_t method = files.Slot(handle).Method;
      files.CloseFileHandle(handle);
      if (check && (got != size || !same(i) || method != xolt::kMethodLzuStream)) {
        std::printf("  ! stream %s: %d of %d bytes, %s, method 0x%x\n", FileName('P', i).c_str(),
                    got, size, same(i) ? "same bytes" : "differs", method);
        return false;
      }
    }
    return true;
  };

  // The decoder alone, memory to memory into a buffer that stays warm, as
  // LZ4 is measured: what whole unpacking costs beyond it is the open's.
  auto decoder_pass = [&](const std::vector<std::vector<uint8_t>>& streams, const char* kind) {
    bool ok = true;
    for (size_t i = 0; i < corpus.size(); ++i) {
      if (kind && corpus[i].kind != kind) continue;
      const int64_t n =
          xolt::UnpackLzu(streams[i].data() + 16, streams[i].size() - 16, out.data(), out.size());
      ok = ok && n == static_cast<int64_t>(corpus[i].content.size());
    }
    return ok;
  };
  auto lz4_pass = [&](const char* kind) {
    bool ok = true;
    for (size_t i = 0; i < corpus.size(); ++i) {
      if (kind && corpus[i].kind != kind) continue;
      const int n =
          LZ4_decompress_safe(lz4[i].data(), reinterpret_cast<char*>(out.data()),
                              static_cast<int>(lz4[i].size()), static_cast<int>(out.size()));
      ok = ok && n == static_cast<int>(corpus[i].content.size());
    }
    return ok;
  };
  auto memcpy_pass = [&] {
    for (const CorpusFile& file : corpus) {
      std::memcpy(out.data(), file.content.data(), file.content.size());
    }
    return out[0] == corpus.back().content[0];
  };
  const size_t stored_first = corpus.size();  // offsets: P\ files, then S\ files
  const std::string volume = (scratch.Path() / "READ.XOL").string();
  auto read_pass = [&] {
    bool ok = true;
    for (size_t i : big) {
      const int fd = open(volume.c_str(), O_RDONLY);
      lseek(fd, offsets[stored_first + i], SEEK_SET);
      size_t got = 0;
      while (got < corpus[i].content.size()) {
        const size_t want = std::min<size_t>(kChunk, corpus[i].content.size() - got);
        const ssize_t n = read(fd, out.data() + got, want);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(fd);
      ok = ok && got == corpus[i].content.size();
    }
    return ok;
  };

  // Check each path once; a path that fails its check is left out (NaN).
  const bool unpack_ok =
      started && packer_ok && exported_pass('P', 0, 0x7FFFFFFF, METHOD_WHOLE, all, true);
  const bool window_ok = started && exported_pass('S', kChunk, 4096, METHOD_WINDOW, big, true);
  const bool stream_ok = internal_started && packer_ok && stream_pass(true);
  const bool decoder_ok = packer_ok && decoder_pass(packed, nullptr);
  if (packer_ok && !decoder_ok) std::printf("  ! UnpackLzu gave other sizes than packed\n");
  const bool greedy_unpack_ok =
      started && greedy_ok && exported_pass('G', 0, 0x7FFFFFFF, METHOD_WHOLE, all, true);
  const bool greedy_decoder_ok = greedy_ok && decoder_pass(greedy, nullptr);
  if (greedy_ok && !greedy_decoder_ok) {
    std::printf("  ! UnpackLzu gave other sizes than the greedy packer packed\n");
  }

  std::printf("\nReading (median of %d interleaved passes over the corpus)\n", kReadRounds);
  auto if_ok = [](bool ok, const std::function<void()>& fn) {
    return ok ? fn : std::function<void()>([] {});
  };
  const std::vector<double> t = xolt::bench::InterleavedMedians(
      kReadRounds,
      {if_ok(unpack_ok, [&] { exported_pass('P', 0, 0x7FFFFFFF, 0, all, false); }),
       if_ok(decoder_ok, [&] { decoder_pass(packed, nullptr); }), [&] { lz4_pass(nullptr); },
       [&] { memcpy_pass(); }, if_ok(stream_ok, [&] { stream_pass(false); }),
       if_ok(window_ok, [&] { exported_pass('S', kChunk, 4096, 0, big, false); }),
       [&] { read_pass(); },
       if_ok(greedy_unpack_ok, [&] { exported_pass('G', 0, 0x7FFFFFFF, 0, all, false); }),
       if_ok(greedy_decoder_ok, [&] { decoder_pass(greedy, nullptr); })});
  const double unpack = unpack_ok ? MegabytesPerSecond(total, t[0]) : NAN;
  const double decoder = decoder_ok ? MegabytesPerSecond(total, t[1]) : NAN;
  const double lz4_decode = MegabytesPerSecond(total, t[2]);
  const double copy = MegabytesPerSecond(total, t[3]);
  const double stream = stream_ok ? MegabytesPerSecond(total, t[4]) : NAN;
  const double window = window_ok ? MegabytesPerSecond(big_total, t[5]) : NAN;
  const double plain_read = MegabytesPerSecond(big_total, t[6]);
  const double greedy_unpack = greedy_unpack_ok ? MegabytesPerSecond(total, t[7]) : NAN;
  const double greedy_decoder = greedy_decoder_ok ? MegabytesPerSecond(total, t[8]) : NAN;

  // Per kind, the decoder beside LZ4, to show where it loses its time.
  if (decoder_ok && greedy_decoder_ok) {
    for (const char* kind : {"text", "executable", "media", "compressed"}) {
      uint64_t bytes = 0;
      for (const CorpusFile& file : corpus) bytes += file.kind == kind ? file.content.size() : 0;
      const std::vector<double> k = xolt::bench::InterleavedMedians(
          kReadRounds, {[&] { decoder_pass(packed, kind); }, [&] { decoder_pass(greedy, kind); },
                        [&] { lz4_pass(kind); }});
      std::printf(
          "  %-14s UnpackLzu alone %.0f MB/s (greedy streams %.0f), LZ4 %.0f MB/s,"
          " ratio %.3f (greedy %.3f)\n",
          kind, MegabytesPerSecond(bytes, k[0]), MegabytesPerSecond(bytes, k[1]),
          MegabytesPerSecond(bytes, k[2]), k[2] / k[0], k[2] / k[1]);
    }
  }
  // Per kind, packed files opened through the exports with WholeFileLimit 1
  // and read in 64 KiB pieces (each open asks whether the file is unpacked
  // whole or streamed) beside the same files unpacked whole under the limit.
  std::vector<std::pair<const char*, double>> limit_one;
  if (unpack_ok) {
    for (const char* kind : {"text", "executable", "media", "compressed"}) {
      std::vector<size_t> files;
      for (size_t i = 0; i < corpus.size(); ++i) {
        if (corpus[i].kind == kind) files.push_back(i);
      }
      if (files.empty()) continue;
      if (!exported_pass('P', kChunk, 1, kAnyMethod, files, true)) {
        limit_one.emplace_back(kind, NAN);
        continue;
      }
      const std::vector<double> k = xolt::bench::InterleavedMedians(
          kReadRounds, {[&] { exported_pass('P', kChunk, 1, 0, files, false); },
                        [&] { exported_pass('P', 0, 0x7FFFFFFF, 0, files, false); }});
      std::printf("  %-14s WholeFileLimit 1, 64 KiB reads / whole unpacking: %.3f\n", kind,
                  k[1] / k[0]);
      limit_one.emplace_back(kind, k[1] / k[0]);
    }
  }
  if (internal_started) library.Fsm().ExitAll();
  if (started) xol_exitall();
  fs::current_path(scratch.Path().parent_path());

  PrintFigure("whole unpacking (xol_fopen + xol_fread)", unpack, "MB/s of output");
  PrintFigure("UnpackLzu alone, memory to memory (no open, warm buffer)", decoder,
              "MB/s of output");
  PrintFigure("whole unpacking of the greedy packer's streams", greedy_unpack, "MB/s of output");
  PrintFigure("UnpackLzu alone on the greedy packer's streams", greedy_decoder, "MB/s of output");
  PrintFigure("LZ4_decompress_safe", lz4_decode, "MB/s of output");
  PrintFigure("memcpy", copy, "MB/s");
  PrintFigure("stream, 64 KiB reads", stream, "MB/s of output");
  PrintFigure("stored through the window, 64 KiB reads (files > 64 KiB)", window, "MB/s");
  PrintFigure("read() of the same bytes from the volume file", plain_read, "MB/s");
  PrintFigure("ratio unpack/LZ4", unpack / lz4_decode, "");
  PrintFigure("ratio unpack/memcpy", unpack / copy, "");
  PrintFigure("ratio UnpackLzu alone/LZ4 (decoder only, no target)", decoder / lz4_decode, "");
  PrintFigure("ratio greedy streams: unpack/LZ4", greedy_unpack / lz4_decode, "");
  PrintFigure("ratio greedy streams: UnpackLzu alone/LZ4 (no target)", greedy_decoder / lz4_decode,
              "");
  PrintFigure("ratio stream/unpack", stream / unpack, "");
  PrintFigure("ratio window/read()", window / plain_read, "");
  report.Add("whole unpacking / LZ4_decompress_safe", unpack / lz4_decode, Need::kAtLeast, 0.85);
  report.Add("whole unpacking, greedy packer's streams / LZ4", greedy_unpack / lz4_decode,
             Need::kAtLeast, 0.7);
  report.Add("stream / whole unpacking", stream / unpack, Need::kAtLeast, 0.8);
  report.Add("window reads / read()", window / plain_read, Need::kAtLeast, 0.95);
  for (const auto& [kind, ratio] : limit_one) {
    report.Add(std::string("WholeFileLimit 1 / whole unpacking, ") + kind, ratio, Need::kAtLeast,
               0.85);
  }

  report.Print();
  return 0;  // misses are shown, never a failed run
}
