// The library's texts taken apart and put in a user's words, for the codes
// that no folder of a test meets as easily as a user's machine does.
#include "core/messages.h"

#include <gtest/gtest.h>

namespace {

using xolt::cli::Counted;
using xolt::cli::ParseLibraryError;
using xolt::cli::UserWords;

// Each row runs through both steps in turn: ParseLibraryError splits the text into numbers, and
// UserWords picks the phrase from the result, so a wrong split can also show up as wrong words.
TEST(UserWordsTest, EachLibraryTextInAUsersWords) {
  const struct {
    const char* text;
    // The number after "Err: " without its minus sign, so "Err: -16:" gives 16. It is 0 both for a
    // text not in that form and for a number outside the table, such as -99.
    int32_t code;
    // The number after the last " Code: ", or -1 when the text has none.
    int32_t os_code;
    // Under code 2 the system code picks the phrase, and one without a phrase, like 77, is quoted
    // in the words. Handle error 7 and code 0 give the text back unchanged.
    const char* want;
  } cases[] = {
      {"Err: -2: Can't find file: A.TXT Code: 255", 2, 255, "No such file or directory"},
      {"Err: -2: Can't find file: A.TXT Code: 2", 2, 2, "No such file or directory"},
      {"Err: -2: Can't find file: A.TXT Code: 5", 2, 5, "Permission denied"},
      {"Err: -2: Can't find file: BOMB.DAT Code: 13", 2, 13, "damaged packed data"},
      {"Err: -2: Can't find file: A.TXT Code: 21", 2, 21, "the disc that holds it is in no drive"},
      {"Err: -2: Can't find file: A.TXT Code: 38", 2, 38, "the volume ends before the file's data"},
      {"Err: -2: Can't find file: A.TXT Code: 1006", 2, 1006,
       "its volume changed since the game folder was read"},
      {"Err: -2: Can't find file: A.TXT Code: 77", 2, 77, "can't be opened (system code 77)"},
      // A name holding " Code: " is no trouble: the last one is the code.
      {"Err: -2: Can't find file: X Code: 9.TXT Code: 13", 2, 13, "damaged packed data"},
      {"Err: -3: Invalid Path: (NOSUCH\\)", 3, -1, "No such file or directory"},
      {"Err: -1: Can't start XOL-System (No Files)", 1, -1, "no volume in XOLT.CFG could be read"},
      {"Err: -1: Can't start XOL-System (Map corrupt)", 1, -1,
       "the merged directory can't be built: a volume's catalogue is damaged or can't be read "
       "(xolt verify names it)"},
      {"Err: -16: Out of Memory-Resources in xol_setmaxfiles", 16, -1, "out of memory"},
      {"Err: -7: File Handle invalid: 12", 7, -1, "Err: -7: File Handle invalid: 12"},
      {"not the library's", 0, -1, "not the library's"},
      {"Err: -99: beyond the table", 0, -1, "Err: -99: beyond the table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const xolt::cli::LibraryError error = ParseLibraryError(c.text);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.os_code, c.os_code);
    // The text must stay whole, prefix and code included, even when it was parsed.
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(UserWords(error), c.want);
  }
}

// Without a third argument the plural is the noun plus "s"; "entry" needs its own plural passed
// in, which a count of 1 leaves unused.
TEST(CountedTest, ThePluralUnlessOne) {
  EXPECT_EQ(Counted(0, "file"), "0 files");
  EXPECT_EQ(Counted(1, "file"), "1 file");
  EXPECT_EQ(Counted(2, "volume"), "2 volumes");
  EXPECT_EQ(Counted(1, "entry", "entries"), "1 entry");
  EXPECT_EQ(Counted(3, "entry", "entries"), "3 entries");
}

}  // namespace
