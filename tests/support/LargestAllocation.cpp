// This program's operator new and delete, in front of the C++ library's, on malloc and free; under
// a sanitizer, whose allocator keeps its own operator new, the hook it calls at every allocation.

#include "LargestAllocation.h"
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void Note(size_t n) noexcept {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

}  // namespace

#if ORVANTA_SANITIZED

extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t n) { Note(n); }

#else

namespace {

void* Allocate(size_t n) noexcept {
  Note(n);
  return std::malloc(n ? n : 1);
}

void* AllocateOrThrow(size_t n) {
  void* p = Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return AllocateOrThrow(n); }
void* operator new[](size_t n) { return AllocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif

LargestAllocation::LargestAllocation() {
  g_largest = 0;
  g_watching = true;
}

LargestAllocation::~LargestAllocation() { g_watching = false; }

size_t LargestAllocation::Bytes() const { return g_largest.load(); }
