// Calls that tests of the loaded product make through its exports again and
// again: fetching the last error and reading a file whole.
#ifndef XOLT_TESTS_SUPPORT_HOST_CALLS_H_
#define XOLT_TESTS_SUPPORT_HOST_CALLS_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/host_library.h"
#include "xolt32g.h"

namespace xolt::test {

// What xol_getlasterror writes: the text, then exactly two zero bytes.
inline std::string TakeLastError(const HostLibrary& library) {
  char buffer[600];
  std::memset(buffer, 0x7F, sizeof buffer);
  EXPECT_EQ(XOLT_HOST_EXPORT(library, xol_getlasterror)(buffer), 0);
  const size_t length = strnlen(buffer, sizeof buffer - 2);
  EXPECT_EQ(buffer[length + 1], '\0') << "the second zero byte is missing";
  EXPECT_EQ(buffer[length + 2], 0x7F) << "more than the text and two zero bytes were written";
  return std::string(buffer, length);
}

// The whole file as xol_fread hands it out, in pieces of 1000 bytes, or
// "open failed: " / "read failed: " and the error text.
inline std::string ReadAll(const HostLibrary& library, const char* path, int32_t mode) {
  const int32_t handle = XOLT_HOST_EXPORT(library, xol_fopen)(path, mode);
  if (handle < 0) return "open failed: " + TakeLastError(library);
  std::string out;
  char piece[1000];
  for (int32_t got = 1; got > 0;) {
    got = XOLT_HOST_EXPORT(library, xol_fread)(handle, piece, sizeof piece);
    if (got < 0) return "read failed: " + TakeLastError(library);
    out.append(piece, static_cast<size_t>(got));
  }
  EXPECT_EQ(XOLT_HOST_EXPORT(library, xol_fclose)(handle), 0);
  return out;
}

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_HOST_CALLS_H_
