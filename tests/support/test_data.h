// Generated contents for tests that need bytes with a known character.
#ifndef XOLT_TESTS_SUPPORT_TEST_DATA_H_
#define XOLT_TESTS_SUPPORT_TEST_DATA_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace xolt::test {

// Incompressible bytes, the same for the same seed on every host.
inline std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_TEST_DATA_H_
