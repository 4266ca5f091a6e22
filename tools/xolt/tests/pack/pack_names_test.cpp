// pack stores each name upper-cased as the library upper-cases a lookup, so
// every packed file is found by its name typed in any case: the letters
// whose capitals lie elsewhere in Windows-1252 (š Š, œ Œ, ž Ž, ÿ Ÿ) too.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using PackNamesTest = GameFolder;

TEST_F(PackNamesTest, EveryPackedNameIsFoundInAnyCase) {
  const struct {
    const char* host;   // the file's name on the disk (UTF-8)
    const char* typed;  // as a user types it
  } cases[] = {
      {"caf\xC3\xA9.txt", "CAF\xC3\x89.TXT"},  // é, É
      {"\xC5\xA1"
       "erb.txt",
       "\xC5\xA0"
       "ERB.TXT"},                               // š, Š
      {"\xC5\x93uvre.txt", "\xC5\x92UVRE.TXT"},  // œ, Œ
      {"\xC5\xBE"
       "ena.txt",
       "\xC5\xBD"
       "ENA.TXT"},  // ž, Ž
      {"\xC3\xBF"
       "es.txt",
       "\xC5\xB8"
       "ES.TXT"},  // ÿ, Ÿ
  };
  for (const auto& c : cases) WriteAll(At(std::string("src/") + c.host), c.host);
  Result r = Xolt({"pack", "src", "-o", "NAMES.XOL"});
  ASSERT_EQ(r.status, 0) << r.err;
  Config({"NAMES.XOL"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const char* name : {c.host, c.typed}) {
      r = Xolt({"cat", name});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.host);
    }
  }
  r = Xolt({"verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Has(r.out, "warning")) << r.out;
}

}  // namespace
