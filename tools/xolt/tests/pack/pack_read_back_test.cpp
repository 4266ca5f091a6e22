// The read-back that every pack makes before a volume takes its name: a
// volume as packed passes and gives each file's digest; one that a game
// would read otherwise, damaged after the writing or with more entries than
// a game's table holds, is named file by file.
#include <map>

#include "authoring/lzu_packer.h"
#include "authoring/sha256.h"
#include "cli_fixture.h"
#include "pack/pack_dedupe.h"
#include "pack/pack_pipeline.h"
#include "pack/pack_sources.h"
#include "pack/volume_check.h"

namespace xolt::cli_test {
namespace {

using cli::CheckReadBack;
using cli::PipelineOptions;
using cli::PipelineResult;
using cli::Source;

// Writes the volume under path through the crash-safe writer, as pack does.
bool WriteVolumeAt(const std::vector<Source>& sources, const std::vector<int>& same_as,
                   const PipelineOptions& options, const std::string& path,
                   PipelineResult* result) {
  cli::CrashSafeFile file(path);
  return cli::WriteVolume(sources, same_as, options, &file, result) && file.Commit();
}

class PackReadBackTest : public GameFolder {
 protected:
  // Packs src into VOL.XOL as pack does, on two threads.
  void Pack() {
    ASSERT_TRUE(cli::CollectSources(cli::Absolute(At("src")), "", {}, &sources_));
    ASSERT_TRUE(cli::FindDuplicates(sources_, 2, &same_as_));
    PipelineOptions options;
    options.jobs = 2;
    ASSERT_TRUE(WriteVolumeAt(sources_, same_as_, options, At("VOL.XOL"), &result_));
  }
  std::vector<std::string> Check(authoring::Digests* digests = nullptr) const {
    return CheckReadBack(At("VOL.XOL"), sources_, same_as_, result_.files, 3, digests);
  }
  const cli::PlacedFile& Placed(const std::string& library_path) const {
    for (size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].library_path == library_path) return result_.files[i];
    }
    ADD_FAILURE() << library_path;
    return result_.files.front();
  }

  std::vector<Source> sources_;
  std::vector<int> same_as_;
  PipelineResult result_;
};

TEST_F(PackReadBackTest, AVolumeAsPackedPassesAndItsDigestsAreThoseOfTheFiles) {
  const std::string big = Prose(3 * authoring::kRestartInterval + 77, 1);
  const std::map<std::string, std::string> files = {
      {"BIG.TXT", big},
      {"COPY.TXT", big},
      {"EMPTY", ""},
      {"DATA/SMALL.TXT", "hi"},
      {"DATA/DEEP/X.BIN", "\x01\x02\x03"},
  };
  for (const auto& [path, bytes] : files) WriteAll(At("src/" + path), bytes);
  Pack();
  authoring::Digests digests;
  EXPECT_EQ(Check(&digests), std::vector<std::string>());
  ASSERT_EQ(digests.size(), files.size());
  for (const auto& [path, bytes] : files) {
    std::string library = path;
    std::replace(library.begin(), library.end(), '/', '\\');
    EXPECT_EQ(digests[library], authoring::Sha256Hex(bytes)) << path;
  }
}

// A volume whose writing fails half-way (a source gone since it was listed)
// leaves the old volume as it was and no temporary file beside it.
TEST_F(PackReadBackTest, AVolumeThatFailsHalfWayLeavesTheOldOne) {
  WriteAll(At("src/A.TXT"), Prose(2 * authoring::kRestartInterval, 3));
  WriteAll(At("src/B.TXT"), "gone before it is read");
  WriteAll(At("VOL.XOL"), "the old volume");
  ASSERT_TRUE(cli::CollectSources(cli::Absolute(At("src")), "", {}, &sources_));
  ASSERT_TRUE(cli::FindDuplicates(sources_, 2, &same_as_));
  fs::remove(At("src/B.TXT"));
  {
    cli::CrashSafeFile file(At("VOL.XOL"));
    ASSERT_TRUE(file.ok()) << file.Error();
    EXPECT_FALSE(cli::WriteVolume(sources_, same_as_, PipelineOptions{}, &file, &result_));
    EXPECT_EQ(TemporariesOf(dir_, "VOL.XOL").size(), 1u);  // until the writer goes
  }
  EXPECT_EQ(ReadAll(At("VOL.XOL")), "the old volume");
  EXPECT_TRUE(TemporariesOf(dir_, "VOL.XOL").empty());
}

TEST_F(PackReadBackTest, AVolumeThatAGameReadsOtherwiseIsNamedFileByFile) {
  const std::string big = Prose(2 * authoring::kRestartInterval + 5, 2);
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 % 251);
  WriteAll(At("src/BIG.TXT"), big);
  WriteAll(At("src/NOISE.BIN"), noise);
  Pack();
  const std::string packed = ReadAll(At("VOL.XOL"));
  const cli::PlacedFile big_at = Placed("BIG.TXT");
  const cli::PlacedFile noise_at = Placed("NOISE.BIN");
  const struct {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* want;
  } cases[] = {
      {"a stored byte flipped", [&](std::string* v) { (*v)[noise_at.offset + 100] ^= 1; },
       "NOISE.BIN: a game reads other bytes than were packed"},
      {"a packed byte flipped deep in the stream",
       [&](std::string* v) { (*v)[big_at.offset + big_at.size - 9] ^= 0x55; }, "BIG.TXT: a game"},
      {"the signature broken", [](std::string* v) { (*v)[256] = 'X'; },
       "the library can't start on it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = packed;
    c.damage(&damaged);
    WriteAll(At("VOL.XOL"), damaged);
    const std::vector<std::string> problems = Check();
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    ASSERT_EQ(problems.size(), 1u) << all;
    EXPECT_TRUE(Has(problems[0], c.want)) << problems[0];
  }
}

TEST_F(PackReadBackTest, AVolumeOfMoreEntriesThanAGameHoldsFailsTheReadBack) {
  // What pack wrote before it counted entries: 70 folders of 1,000 files,
  // all one empty file's bytes, so one read serves them.
  WriteAll(At("EMPTY"), "");
  for (int d = 0; d < 70; ++d) {
    for (int f = 0; f < 1000; ++f) {
      sources_.push_back(
          {At("EMPTY"), "D" + std::to_string(d) + "\\F" + std::to_string(f), 0, std::nullopt});
    }
  }
  std::sort(sources_.begin(), sources_.end(),
            [](const Source& a, const Source& b) { return a.library_path < b.library_path; });
  same_as_.assign(sources_.size(), 0);
  same_as_[0] = -1;
  PipelineOptions options;
  ASSERT_TRUE(WriteVolumeAt(sources_, same_as_, options, At("VOL.XOL"), &result_));
  const std::vector<std::string> problems = Check();
  // The files the table lost are named, and the count.
  ASSERT_GT(problems.size(), 70070u - 65535u);
  EXPECT_TRUE(Has(problems.front(), ": a game finds no file by this path")) << problems.front();
  EXPECT_TRUE(Has(problems.back(), "a game's table holds ")) << problems.back();
  EXPECT_TRUE(Has(problems.back(), " entries of the 70070 written")) << problems.back();
}

}  // namespace
}  // namespace xolt::cli_test
