// The driver over a real payload laid out as in the image: its texts, its words, the kernel
// in place, and on a bad payload the decoder's message first and no "done".
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "decompressor/halt.h"
#include "tests/xz/test_data.h"
#include "tests/xz/unpack_host_heap.h"

namespace {

std::string console;            // everything written through output_char
std::string first_halt_message;

struct halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// The host stands in for the image's halt and character output; the halt cannot spin here, so
// it throws past unpack_kernel.
extern "C" void output_char(int c) { console.push_back(char(c)); }
extern "C" void output_text(const char* text) {
  while (*text) output_char(*text++);
}
extern "C" void halt_with_message(const char* message) {
  if (first_halt_message.empty()) first_halt_message = message;
  output_text("\n\n");
  output_text(message);
  output_text("\n\n -- System halted");
  throw halted(message);
}

namespace {

struct driver_run {
  std::unique_ptr<host_heap> heap = std::make_unique<host_heap>();
  bytes kernel = read_file(TEST_KERNEL_FILE);
  bytes destination = bytes(kernel.size() + 16, 0xcc);

  void unpack() {
    console.clear();
    first_halt_message.clear();
    unpack_kernel(reinterpret_cast<uintptr_t>(destination.data()), reinterpret_cast<uintptr_t>(heap->region),
                  reinterpret_cast<uintptr_t>(heap->region) + unpack_heap_bytes, 0x8e0);
  }
};

#ifndef CORRUPT_PAYLOAD

TEST(UnpackKernel, UnpacksThePayloadIntoPlace) {
  driver_run run;
  ASSERT_FALSE(run.kernel.empty());
  run.unpack();
  EXPECT_EQ(console, "Uncompressing Kavro... done, booting the kernel.\n");
  EXPECT_EQ(bytes(run.destination.begin(), run.destination.begin() + long(run.kernel.size())), run.kernel);
  EXPECT_EQ(bytes(run.destination.end() - 16, run.destination.end()), bytes(16, 0xcc));
  EXPECT_EQ(kernel_output, reinterpret_cast<uintptr_t>(run.destination.data()));
  EXPECT_EQ(machine_number, 0x8e0u);
  EXPECT_EQ(unpack_heap_base, reinterpret_cast<uintptr_t>(run.heap->region));
  EXPECT_EQ(unpack_heap_limit, unpack_heap_base + unpack_heap_bytes);
  EXPECT_EQ(unpack_heap_live_blocks, 0);
  EXPECT_EQ(unpack_heap_next, unpack_heap_base);
}

#else

TEST(UnpackKernel, CorruptPayloadHaltsWithTheDecoderMessage) {
  driver_run run;
  EXPECT_THROW(run.unpack(), halted);
  EXPECT_EQ(first_halt_message, "XZ-compressed data is corrupt");
  EXPECT_EQ(console, "Uncompressing Kavro...\n\nXZ-compressed data is corrupt\n\n -- System halted");
  EXPECT_EQ(unpack_heap_live_blocks, 0);
}

#endif

}  // namespace
