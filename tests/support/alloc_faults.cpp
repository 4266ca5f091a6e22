// The replacement operator new behind FailingAllocations. Every form that
// allocates is replaced, the throwing and the nothrow ones, so a failure
// reaches code whichever it uses; delete frees what malloc gave.
#include "support/alloc_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace xolt::test {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_seen{0};
std::atomic<uint64_t> g_failed{0};
uint64_t g_nth = 0;
bool g_every_later = true;
size_t g_larger_than = SIZE_MAX;

bool ShouldFail(size_t size) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  const uint64_t number = ++g_seen;
  const bool fail = size > g_larger_than || number == g_nth || (g_every_later && number > g_nth);
  if (fail) ++g_failed;
  return fail;
}

void* Allocate(size_t size) {
  if (ShouldFail(size)) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

FailingAllocations::FailingAllocations(uint64_t nth, bool every_later, size_t larger_than) {
  g_seen = 0;
  g_failed = 0;
  g_nth = nth;
  g_every_later = every_later && nth != kNoCountedFailure;
  g_larger_than = larger_than;
  g_armed = true;
}

FailingAllocations::~FailingAllocations() { g_armed = false; }

uint64_t FailingAllocations::Seen() const { return g_seen; }
uint64_t FailingAllocations::Failed() const { return g_failed; }

bool ProductSharesAllocator() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

}  // namespace xolt::test

void* operator new(size_t size) {
  if (void* p = xolt::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = xolt::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return xolt::test::Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return xolt::test::Allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
