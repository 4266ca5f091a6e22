// Failed allocations on demand. The test program (and the call-sequence fuzz
// target) replace the global operator new with one that counts and can fail
// what is allocated while a FailingAllocations object lives: the code linked
// into the program and, on Linux, the loaded libxolt32g.so, whose calls of
// operator new bind to the program's. The DLL links its own run-time, so
// under Windows only the modules linked into the test program meet it.
#ifndef XOLT_TESTS_SUPPORT_ALLOC_FAULTS_H_
#define XOLT_TESTS_SUPPORT_ALLOC_FAULTS_H_

#include <cstddef>
#include <cstdint>

namespace xolt::test {

// While it lives, the allocation numbered `nth` (1 is the first one made
// after it was built) fails, and with `every_later` so does each one after
// it, as when memory is gone for good. Allocations of more than
// `larger_than` bytes fail too. Plans do not nest.
class FailingAllocations {
 public:
  explicit FailingAllocations(uint64_t nth, bool every_later = true, size_t larger_than = SIZE_MAX);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Allocations asked for since the plan was made, failed ones included.
  uint64_t Seen() const;
  // How many of them failed.
  uint64_t Failed() const;
};

// Only allocations of more than `bytes` fail while it lives.
inline constexpr uint64_t kNoCountedFailure = UINT64_MAX;

// Whether the replacement operator new is the one the loaded product
// calls: true on Linux, false for the DLL.
bool ProductSharesAllocator();

}  // namespace xolt::test

#endif  // XOLT_TESTS_SUPPORT_ALLOC_FAULTS_H_
