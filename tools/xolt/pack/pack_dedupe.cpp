#include "pack/pack_dedupe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace xolt::cli {
namespace {

constexpr size_t kChunk = 1 << 20;

// A read buffer of n bytes, left uninitialised: most files are small, and
// clearing a whole chunk for each costs more than reading it.
std::unique_ptr<char[]> Buffer(uint64_t file_size) {
  return std::unique_ptr<char[]>(new char[std::min<uint64_t>(file_size, kChunk) + 1]);
}

// The HashBytes of a file's bytes, read a chunk at a time.
uint64_t HashFile(const std::string& path, uint64_t size, bool* ok) {
  const int fd = OpenRegular(path);
  *ok = fd >= 0;
  uint64_t h = kHashSeed;
  if (fd < 0) return 0;
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kChunk)) + 1;
  const std::unique_ptr<char[]> buffer = Buffer(size);
  for (uint64_t offset = 0;; offset += chunk) {
    const int64_t n = ReadAt(fd, buffer.get(), chunk, offset);
    if (n < 0) {
      *ok = false;
      break;
    }
    h = HashBytes(std::string_view(buffer.get(), static_cast<size_t>(n)), h);
    if (static_cast<size_t>(n) < kChunk) break;
  }
  CloseFile(fd);
  return h;
}

// Whether two files hold the same bytes (false when either can't be read).
bool SameBytes(const std::string& a, const std::string& b, uint64_t size) {
  const int fa = OpenRegular(a);
  const int fb = OpenRegular(b);
  bool same = fa >= 0 && fb >= 0;
  // One byte more than the size, so a file grown since shows.
  const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kChunk)) + 1;
  const std::unique_ptr<char[]> x = Buffer(size), y = Buffer(size);
  for (uint64_t offset = 0; same; offset += chunk) {
    const int64_t n = ReadAt(fa, x.get(), chunk, offset);
    const int64_t m = ReadAt(fb, y.get(), chunk, offset);
    same = n >= 0 && n == m && std::memcmp(x.get(), y.get(), static_cast<size_t>(n)) == 0;
    if (static_cast<size_t>(n) < chunk) break;
  }
  if (fa >= 0) CloseFile(fa);
  if (fb >= 0) CloseFile(fb);
  return same;
}

}  // namespace

uint64_t HashBytes(std::string_view bytes, uint64_t h) {
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ (w * 0xC2B2AE3D27D4EB4Full)) * 0x9FB21C651E98DF25ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 0x100000001B3ull;
  return h;
}

bool FindDuplicates(const std::vector<Source>& sources, int jobs, std::vector<int>* same_as) {
  same_as->assign(sources.size(), -1);
  std::map<uint64_t, int> by_size;  // size -> how many files have it
  for (const Source& s : sources) ++by_size[s.size];
  std::vector<size_t> candidates;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (by_size[sources[i].size] > 1) candidates.push_back(i);
  }

  std::vector<uint64_t> hashes(sources.size(), 0);
  std::vector<char> readable(sources.size(), 1);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < candidates.size();) {
      const size_t i = candidates[k];
      bool ok = true;
      hashes[i] = sources[i].size == 0 ? 0 : HashFile(sources[i].host_path, sources[i].size, &ok);
      readable[i] = ok ? 1 : 0;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs && static_cast<size_t>(t) < candidates.size(); ++t) {
    threads.emplace_back(work);
  }
  work();
  for (std::thread& t : threads) t.join();

  bool ok = true;
  // (size, hash) -> the first files of each distinct content with them
  std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> firsts;
  std::map<HostIdentity, size_t> inodes;
  for (size_t i : candidates) {
    const Source& s = sources[i];
    if (!readable[i]) {
      std::fprintf(stderr, "xolt: can't read %s\n", s.host_path.c_str());
      ok = false;
      continue;
    }
    // Names of one file (hard links) share its bytes without a look.
    auto [link, fresh] =
        s.identity ? inodes.emplace(*s.identity, i) : std::make_pair(inodes.end(), true);
    if (!fresh) {
      const int root = (*same_as)[link->second];
      (*same_as)[i] = root >= 0 ? root : static_cast<int>(link->second);
      continue;
    }
    std::vector<size_t>& group = firsts[{s.size, hashes[i]}];
    for (size_t first : group) {
      if (SameBytes(sources[first].host_path, s.host_path, s.size)) {
        (*same_as)[i] = static_cast<int>(first);
        break;
      }
    }
    if ((*same_as)[i] < 0) group.push_back(i);
  }
  return ok;
}

}  // namespace xolt::cli
