// The table's names, and a table put in place by a test.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "catalogue/name_words.h"
#include "catalogue/xoltcore.h"
#include "platform/platform.h"

namespace xolt {

void MakeNameKey(const std::string& text, char (&key)[kNameSize]) {
  std::memset(key, ' ', kNameSize);
  std::memcpy(key, text.data(), text.size() < kNameSize ? text.size() : kNameSize);
}

size_t NameLength(const char* name) {
  // Which words are blanks, found by halving the range from the end: most
  // names are short, so three tests find where a name's words end where a
  // loop would test all eight.
  using name_words::kBlanks;
  using name_words::kHighs;
  uint64_t w[kNameSize / 8];
  std::memcpy(w, name, sizeof w);
  for (uint64_t& word : w) word ^= kBlanks;                 // 0 where all blanks
  size_t words = (w[4] | w[5] | w[6] | w[7]) == 0 ? 4 : 8;  // before the blank ones
  if ((w[words - 2] | w[words - 1]) == 0) words -= 2;
  if (w[words - 1] == 0) words -= 1;
  if (words == 0) return 0;
  // In the last word that is not all blanks: its highest byte that is not one.
  const uint64_t x = w[words - 1];
  const uint64_t not_blank = (((x & ~kHighs) + ~kHighs) | x) & kHighs;  // exact per byte
  return 8 * (words - 1) + static_cast<size_t>(64 - std::countl_zero(not_blank)) / 8;
}

int CompareNames(const char* a, const char* b) {
  const int c = std::memcmp(a, b, kNameSize);  // memcmp compares as unsigned char
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view TrimName(const char* name, NamePadding padding) {
  // Most of a name is its blank padding, which NameLength skips a word at a
  // time.
  size_t end = NameLength(name);
  const bool controls = padding == NamePadding::kBlanksAndControls;
  const auto is_padding = [controls](char c) {
    return controls ? static_cast<unsigned char>(c) <= 0x20 : c == ' ';
  };
  if (controls) {
    while (end > 0 && is_padding(name[end - 1])) --end;
  }
  size_t begin = 0;
  if (padding != NamePadding::kTrailingBlanks) {
    while (begin < end && is_padding(name[begin])) ++begin;
  }
  return std::string_view(name + begin, end - begin);
}

std::string TrimmedName(const DirEntry& e) {
  return std::string(TrimName(e.Name, NamePadding::kBlanksAndControls));
}

void XOLTCORE::InstallTable(std::vector<DirEntry> table, std::vector<FD_Desc> volumes) {
  FreeDirectory();
  dir_table_.assign(table.begin(), table.end());
  entry_count_ = table.size();
  fd_table_ = std::move(volumes);
  // As LoadMap records them, from the files there now.
  for (FD_Desc& volume : fd_table_) {
    if (!volume.Identity) volume.Identity = platform_.IdentityOf(volume.Path);
  }
  // LoadMap takes only tables that passed TableIsSound; a test may install
  // anything, and an unsound one is only walked, every bound checked.
  const auto count = static_cast<uint32_t>(entry_count_);
  uint32_t groups = 0;
  const bool sound = entry_count_ != 0 && entry_count_ <= kMaxEntries &&
                     TableIsSound(dir_table_.data(), count, kFlagVolumeMask + 1, &groups);
  lookup_.Attach(dir_table_.data(), count, static_cast<uint32_t>(fd_table_.size()), sound, groups);
}

}  // namespace xolt
