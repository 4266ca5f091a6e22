// Which bytes around a stored name count as padding, for each of its readers.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/dir_table.h"

namespace xolt {
namespace {

// The name as stored: the text, blank-padded to 64 bytes.
std::string Stored(const std::string& text) {
  std::string name = text.substr(0, kNameSize);
  name.resize(kNameSize, ' ');
  return name;
}

TEST(NamePaddingTest, EachReaderTrimsItsOwnPadding) {
  const std::string full(kNameSize, 'F');
  const std::string control_at_end = "A" + std::string(kNameSize - 2, ' ') + "\x1F";
  const struct {
    std::string text;
    std::string trailing;  // kTrailingBlanks
    std::string blanks;    // kBlanks
    std::string controls;  // kBlanksAndControls
  } cases[] = {
      {"A.WAV", "A.WAV", "A.WAV", "A.WAV"},
      {"", "", "", ""},
      {"  A B", "  A B", "A B", "A B"},
      {"\001A\001", "\001A\001", "\001A\001", "A"},
      {std::string("A \0", 3), std::string("A \0", 3), std::string("A \0", 3), "A"},
      {" \t", " \t", "\t", ""},
      {full, full, full, full},
      {control_at_end, control_at_end, control_at_end, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const std::string name = Stored(c.text);
    EXPECT_EQ(TrimName(name.data(), NamePadding::kTrailingBlanks), c.trailing);
    EXPECT_EQ(TrimName(name.data(), NamePadding::kBlanks), c.blanks);
    EXPECT_EQ(TrimName(name.data(), NamePadding::kBlanksAndControls), c.controls);
  }
}

}  // namespace
}  // namespace xolt
