// The handle table, the handle checks and the two options.
#include <gtest/gtest.h>

#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// Puts F0.TXT to F19.TXT on the in-memory platform, enough to fill a table raised from 10 slots to
// 20.
class FileTableTest : public FileTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 20; ++i) platform_.Put("F" + std::to_string(i) + ".TXT", "content");
  }
  // Returns the handle or a negative error. The handle is the slot, not the file number: F11.TXT
  // can land in slot 3.
  int32_t Open(int i) { return files_.OpenFileHandle("F" + std::to_string(i) + ".TXT", OPEN_DISK); }
};

TEST_F(FileTableTest, OptionsStartAtTheirDefaultsAndKeepTheirRules) {
  Fsm().SetOption(OPTION_MAXFILES, 0);  // exercises the dispatch too
  EXPECT_EQ(Fsm().GetOption(OPTION_MAXFILES), 10);
  EXPECT_EQ(Fsm().GetOption(OPTION_WHOLEFILELIMIT), 593920);

  // SetOption returns the value in force before the call. Zero and negative limits are ignored, so
  // all three calls return 593920 and only the last changes it, to 4096.
  EXPECT_EQ(Fsm().SetOption(OPTION_WHOLEFILELIMIT, 0), 593920);
  EXPECT_EQ(Fsm().SetOption(OPTION_WHOLEFILELIMIT, -5), 593920);
  EXPECT_EQ(Fsm().SetOption(OPTION_WHOLEFILELIMIT, 4096), 593920);
  EXPECT_EQ(Fsm().GetOption(OPTION_WHOLEFILELIMIT), 4096);

  EXPECT_EQ(Fsm().SetOption(OPTION_MAXFILES, 0), 10);
  EXPECT_EQ(Fsm().SetOption(OPTION_MAXFILES, -3), 10);
  EXPECT_EQ(Fsm().SetOption(OPTION_MAXFILES, 20), 10);
  EXPECT_EQ(Fsm().GetOption(OPTION_MAXFILES), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Open(i), i);
  EXPECT_EQ(LastError(), "");
}

TEST_F(FileTableTest, OptionErrorsReportAndClear) {
  EXPECT_EQ(Fsm().GetOption(2), -17);
  EXPECT_EQ(LastError(), "Err: -17: Option ID invalid in function \"xol_getoption\"");
  EXPECT_EQ(Fsm().SetOption(-1, 5), -17);
  EXPECT_EQ(LastError(), "Err: -17: Option ID invalid in function \"xol_setoption\"");

  // A valid option call clears an earlier error.
  Fsm().GetOption(7);
  EXPECT_EQ(Fsm().GetOption(OPTION_WHOLEFILELIMIT), 593920);
  // LastErrorCode reads without clearing, so the 0 comes from the valid GetOption above; LastError
  // would have cleared the error itself.
  EXPECT_EQ(files_.Errors().LastErrorCode(), 0);

  ASSERT_EQ(Open(0), 0);
  // One open file is enough to refuse a resize, even though its handle 0 would still fit in 5
  // slots.
  EXPECT_EQ(Fsm().SetOption(OPTION_MAXFILES, 5), -15);
  EXPECT_EQ(LastError(), "Err: -15: Can't resize Files. Open files detected");
  EXPECT_EQ(files_.SlotCount(), 10);
  EXPECT_EQ(files_.TellFileHandle(0), 0);  // the open file survived
  files_.CloseFileHandle(0);

  // Too large for a signed 32-bit byte count: error 16, the table as it was.
  EXPECT_EQ(Fsm().SetOption(OPTION_MAXFILES, 0x7FFFFFFF), -16);
  EXPECT_EQ(LastError(), "Err: -16: Out of Memory-Resources in xol_setmaxfiles");
  EXPECT_EQ(files_.SlotCount(), 10);
  EXPECT_EQ(Open(1), 0);
}

TEST_F(FileTableTest, ChecksHandles) {
  ASSERT_EQ(Open(0), 0);
  const struct {
    int32_t handle;
    // Bits the open mode must have, tested against the mode plus one; 0 asks only for an open
    // handle. The range comes first: with 10 slots, handle 10 gives -7, while handle 1 is in range
    // but closed and gives -6.
    int32_t bits;
    int32_t want;
    const char* text;
  } cases[] = {
      {0, 0, 0, ""},
      {0, 1, 0, ""},
      {10, 0, -7, "Err: -7: File Handle invalid: 10"},
      {-1, 0, -7, "Err: -7: File Handle invalid: -1"},
      {1, 0, -6, "Err: -6: Can't operate on closed files"},
      // OPEN_DISK + 1 = 0x11: bit 2 is missing.
      {0, 3, -9, "Err: -9: Operation        3 not allowed for file F0.TXT (F0.TXT)"},
      {0, 0x10000, -9, "Err: -9: Operation    10000 not allowed for file F0.TXT (F0.TXT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    files_.Errors().ReportError(kErrInvalidPath, {"earlier"});  // every check clears first
    EXPECT_EQ(files_.CheckFileHandle(c.handle, c.bits), c.want);
    EXPECT_EQ(LastError(), c.text);
  }
}

TEST_F(FileTableTest, RunsOutOfSlotsAndReusesTheFirstFreeOne) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Open(i), i);
  EXPECT_EQ(Open(10), -4);
  EXPECT_EQ(LastError(), "Err: -4: Can't find free file handle for file F10.TXT");
  EXPECT_EQ(files_.CloseFileHandle(3), 0);
  EXPECT_EQ(files_.CloseFileHandle(6), 0);
  // The lowest free slot wins: with 3 and 6 closed, the next open gets 3 and the one after it 6.
  EXPECT_EQ(Open(11), 3);
  EXPECT_EQ(Open(12), 6);
}

TEST_F(FileTableTest, AFailedOpenLeavesItsSlotFree) {
  ASSERT_EQ(Open(0), 0);
  EXPECT_EQ(files_.OpenFileHandle("MISSING.TXT", OPEN_DISK), -2);
  // Mode -1 marks a free slot. Slot 1 is the one the failed open would have used, as F0.TXT holds
  // slot 0, and the next open gets it.
  EXPECT_EQ(files_.Slot(1).Mode, -1);
  EXPECT_EQ(files_.TellFileHandle(1), -6);
  EXPECT_EQ(Open(1), 1);
}

// Each external bit maps on its own and the results are joined, except that FOPEN_DISKREQUIRED
// also brings in the volume and disk bits. With 0x21, bit 0x20 is dropped and 0x01 gives
// OPEN_VOLUME.
TEST(MapOpenModeTest, MapsTheFiveLowBits) {
  const struct {
    int32_t external;
    int32_t internal;
  } cases[] = {
      {0, 0},
      {FOPEN_VOLUMES, OPEN_VOLUME},
      {FOPEN_DISK, OPEN_DISK},
      {FOPEN_DISKREQUIRED, OPEN_DISKREQUIRED | OPEN_VOLUME | OPEN_DISK},
      {FOPEN_RAW, OPEN_RAW},
      {FOPEN_NOBUFFER, OPEN_NOBUFFER},
      {FOPEN_VOLUMES | FOPEN_DISK, OPEN_VOLUME | OPEN_DISK},
      {0x1F, OPEN_DISKREQUIRED | OPEN_VOLUME | OPEN_DISK | OPEN_RAW | OPEN_NOBUFFER},
      {static_cast<int32_t>(0xFFFFFFE0u), 0},  // higher bits are ignored
      {0x21, OPEN_VOLUME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.external);
    EXPECT_EQ(MapOpenMode(c.external), c.internal);
  }
}

}  // namespace
}  // namespace xolt::test
