#include "pack/pack_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "core/tool_util.h"
#include "src/catalogue/volume_layout.h"

namespace xolt::cli {
namespace {

namespace fs = std::filesystem;

// Whether text matches a shell pattern as a path: '*' and '?' match within
// one component, "[...]" a class ("[!...]" its complement, a-z a range), '\\'
// takes the next character as it is, and a leading dot of a component is
// matched only by a dot.
bool MatchesPattern(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  const auto at_component_start = [&](size_t i) { return i == 0 || t[i - 1] == '/'; };
  while (ti < t.size()) {
    bool matched = false;
    size_t next_p = pi;
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        if (!(t[ti] == '.' && at_component_start(ti))) {
          star_p = pi++;
          star_t = ti;
          continue;
        }
      } else if (c == '?') {
        matched = t[ti] != '/' && !(t[ti] == '.' && at_component_start(ti));
        next_p = pi + 1;
      } else if (c == '[') {
        size_t k = pi + 1;
        const bool negate = k < p.size() && (p[k] == '!' || p[k] == '^');
        if (negate) ++k;
        bool in_class = false;
        bool closed = false;
        for (bool first = true; k < p.size(); first = false) {
          if (p[k] == ']' && !first) {
            closed = true;
            break;
          }
          const auto lo = static_cast<unsigned char>(p[k]);
          auto hi = lo;
          if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
            hi = static_cast<unsigned char>(p[k + 2]);
            k += 2;
          }
          const auto ch = static_cast<unsigned char>(t[ti]);
          if (ch >= lo && ch <= hi) in_class = true;
          ++k;
        }
        if (closed) {
          matched = t[ti] != '/' && in_class != negate && !(t[ti] == '.' && at_component_start(ti));
          next_p = k + 1;
        } else {
          matched = t[ti] == '[';  // an unclosed bracket stands for itself
          next_p = pi + 1;
        }
      } else if (c == '\\' && pi + 1 < p.size()) {
        matched = t[ti] == p[pi + 1];
        next_p = pi + 2;
      } else {
        matched = t[ti] == c;
        next_p = pi + 1;
      }
    }
    if (matched) {
      pi = next_p;
      ++ti;
    } else if (star_p != std::string_view::npos && t[star_t] != '/') {
      // The latest star takes one more character, never a separator.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool Excluded(const std::vector<std::string>& excludes, const std::string& relative,
              const std::string& name) {
  for (const std::string& pattern : excludes) {
    const bool whole_path = pattern.find('/') != std::string::npos;
    std::string p = pattern;
    while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (MatchesPattern(p, whole_path ? relative : name)) return true;
  }
  return false;
}

// The stored form of one component, or nullopt after a message.
std::optional<std::string> StoredName(const std::string& host, const std::string& name) {
  const std::optional<std::string> ansi = Utf8ToCp1252(name);
  if (!ansi) {
    std::fprintf(stderr, "xolt: %s: the name %s has characters a volume can't hold\n", host.c_str(),
                 name.c_str());
    return std::nullopt;
  }
  // Upper-cased as a lookup upper-cases the name, or no lookup finds it.
  const std::string upper = UpperAnsi(*ansi);
  if (std::any_of(upper.begin(), upper.end(),
                  [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; })) {
    std::fprintf(stderr, "xolt: %s: the name %s holds a backslash or a control character\n",
                 host.c_str(), Shown(name).c_str());
    return std::nullopt;
  }
  if (upper.size() > xolt::kCatalogNameSize) {
    std::fprintf(stderr, "xolt: %s: the name %s is longer than 64 bytes\n", host.c_str(),
                 name.c_str());
    return std::nullopt;
  }
  if (!upper.empty() && upper.back() == ' ') {
    std::fprintf(stderr, "xolt: %s: a name can't end in a blank\n", host.c_str());
    return std::nullopt;
  }
  return upper;
}

}  // namespace

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

std::string CantRead(const std::string& path) {
  return "can't read " + path + ": " +
         (errno == EINVAL ? std::string("it is no longer a regular file") : ErrnoText(errno));
}

bool CollectSources(const std::string& root, const std::string& skip,
                    const std::vector<std::string>& excludes, std::vector<Source>* out) {
  std::map<std::string, std::string> seen;  // library path -> host path
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    std::fprintf(stderr, "xolt: can't read %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  bool ok = true;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      std::fprintf(stderr, "xolt: can't read below %s: %s\n", root.c_str(), ec.message().c_str());
      return false;
    }
    const fs::directory_entry& entry = *it;
    const std::string host = entry.path().string();
    // root is absolute and normal, so this is a matter of text (fs::relative
    // would resolve every link on the way, a dozen system calls a file).
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (Excluded(excludes, relative, entry.path().filename().string())) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_symlink(ec)) {
      // A link may point anywhere; a volume built from a folder holds what
      // is in the folder.
      std::fprintf(stderr, "xolt: skipped the link %s\n", host.c_str());
      if (entry.is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_directory(ec) || !entry.is_regular_file(ec)) continue;
    const std::optional<HostFacts> facts = FactsOf(host);
    if (!facts) {
      std::fprintf(stderr, "xolt: can't read %s: %s\n", host.c_str(), ErrnoText(errno).c_str());
      ok = false;
      continue;
    }
    if (host == skip) continue;
    std::string library;
    bool named = true;
    size_t start = 0;
    for (;;) {
      const size_t slash = relative.find('/', start);
      const std::optional<std::string> part = StoredName(
          host, relative.substr(start, slash == std::string::npos ? slash : slash - start));
      if (!part) {
        named = false;
        break;
      }
      library += (library.empty() ? "" : "\\") + *part;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (!named) {
      ok = false;
      continue;
    }
    auto [where, inserted] = seen.emplace(library, host);
    if (!inserted) {
      std::fprintf(stderr, "xolt: %s and %s both become %s in upper case\n", where->second.c_str(),
                   host.c_str(), Cp1252ToUtf8(library).c_str());
      ok = false;
      continue;
    }
    out->push_back({host, library, facts->size, facts->identity});
  }
  std::sort(out->begin(), out->end(),
            [](const Source& a, const Source& b) { return a.library_path < b.library_path; });
  return ok;
}

}  // namespace xolt::cli
