#include "tests/fake_uefi/low_memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t granule = 16;

size_t round_up(size_t value) { return (value + granule - 1) & ~(granule - 1); }

}  // namespace

low_memory_arena::low_memory_arena(size_t capacity) : capacity_(capacity), used_(granule) {
  // The window first, so that no arena takes its addresses.
  if (!map_ram_window()) std::abort();
  void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  base_ = static_cast<uint8_t*>(memory);
  ASAN_POISON_MEMORY_REGION(base_, granule);  // nothing below the first block
}

low_memory_arena::~low_memory_arena() {
  // The shadow outlives the mapping: a later mapping at these addresses must start clean.
  ASAN_UNPOISON_MEMORY_REGION(base_, used_);
  munmap(base_, capacity_);
}

void* low_memory_arena::take(size_t bytes) {
  if (bytes > capacity_ || used_ + bytes + granule > capacity_) return nullptr;
  uint8_t* block = base_ + used_;
  const size_t next = round_up(used_ + bytes) + granule;
  ASAN_POISON_MEMORY_REGION(block + bytes, next - used_ - bytes);
  used_ = next;
  return block;
}

void low_memory_arena::poison(void* block, size_t bytes) {
  ASAN_POISON_MEMORY_REGION(block, bytes);
}

bool map_ram_window() {
  static bool mapped = false;
  if (mapped) return true;
  void* want = reinterpret_cast<void*>(uintptr_t{ram_window_base});
  void* got = mmap(want, ram_window_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  mapped = got == want;
  return mapped;
}

void clear_ram_window() {
  madvise(reinterpret_cast<void*>(uintptr_t{ram_window_base}), ram_window_size, MADV_DONTNEED);
}
