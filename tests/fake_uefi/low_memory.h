// Host memory below 4 GiB for the fake firmware: the stub keeps addresses in 32-bit words,
// so everything it is handed (pool blocks, the system table, firmware data, pages) must lie
// there. An arena per firmware gives out blocks of exactly the size asked for, with poisoned
// gaps between them and poisoned freed blocks, so the address checker sees any access beyond
// a block or after its release. A window of RAM at a fixed address is shared by every
// firmware of the process, so tests can name page addresses outright.
#pragma once

#include <cstddef>
#include <cstdint>

class low_memory_arena {
 public:
  explicit low_memory_arena(size_t capacity);
  ~low_memory_arena();
  low_memory_arena(const low_memory_arena&) = delete;
  low_memory_arena& operator=(const low_memory_arena&) = delete;

  // A block of exactly `bytes` at a 16-byte boundary, or null when the arena is full.
  void* take(size_t bytes);
  // Marks a block as gone: any later access to it is reported.
  static void poison(void* block, size_t bytes);

 private:
  uint8_t* base_;
  size_t capacity_;
  size_t used_;
};

// The RAM window: [ram_window_base, ram_window_base + ram_window_size), real host memory.
constexpr uint32_t ram_window_base = 0x40000000;
constexpr uint32_t ram_window_size = 128u << 20;

// Maps the window on first use; false when the address range is taken.
bool map_ram_window();
// Gives the window's pages back to the host: they read as zero afterwards.
void clear_ram_window();

// The bytes at a 32-bit address of the fake's memory.
inline uint8_t* fake_pointer(uint64_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}
