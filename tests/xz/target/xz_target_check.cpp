// The decoder, glue, heap and driver as the image runs them, on an ARMv4 core (QEMU's SA-1110
// faults on BX and every later instruction), reporting through semihosting: unpack_kernel
// over a payload made as the image build makes it, then the glue's refusal of a cut-short copy
// and of a too-small size.
#include <stdint.h>

#include "decompressor/halt.h"
#include "decompressor/unpack.h"

extern "C" {
uint32_t semihost_call(uint32_t operation, const void* argument);
extern const uint8_t kernel_payload[];
extern const uint8_t kernel_payload_end[];
extern const uint8_t expected_kernel[];
extern const uint8_t expected_kernel_end[];
void xz_target_check_main();
}

namespace {

constexpr uintptr_t destination = 0xc0400000;
alignas(8) uint8_t heap[0x10000];

void write(const char* text) { semihost_call(0x04, text); }  // SYS_WRITE0

[[noreturn]] void finish(bool passed) {
  write(passed ? "xz target check: PASS\n" : "xz target check: FAIL\n");
  semihost_call(0x18, reinterpret_cast<const void*>(passed ? 0x20026u : 0x20023u));  // SYS_EXIT
  for (;;) {
  }
}

const char* last_message;
void keep_message(const char* message) { last_message = message; }

bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

// The halt's output goes to the semihosting console, so a halt shows its message.
extern "C" void output_char(int c) {
  char ch = char(c);
  semihost_call(0x03, &ch);  // SYS_WRITEC
}

extern "C" void xz_target_check_main() {
  const uintptr_t heap_base = reinterpret_cast<uintptr_t>(heap);
  unpack_kernel(destination, heap_base, heap_base + sizeof heap, 0x8e0);
  write("\n");

  bool passed = true;
  const uint32_t size = uint32_t(expected_kernel_end - expected_kernel);
  const uint8_t* out = reinterpret_cast<const uint8_t*>(destination);
  for (uint32_t i = 0; i < size; ++i) {
    if (out[i] != expected_kernel[i]) {
      write("unpacked kernel differs\n");
      passed = false;
      break;
    }
  }
  if (unpack_heap_live_blocks != 0 || unpack_heap_next != heap_base || machine_number != 0x8e0) {
    write("heap or driver words wrong\n");
    passed = false;
  }

  // The same stream cut short, and then with a size word one byte short of the kernel.
  const uint32_t length = uint32_t(kernel_payload_end - kernel_payload);
  const struct {
    uint32_t in_len, out_size;
  } refusals[] = {{length / 2, size}, {length, size - 1}};
  for (const auto& r : refusals) {
    last_message = nullptr;
    const int32_t status = xz_unpack_single_call(kernel_payload, r.in_len, reinterpret_cast<uint8_t*>(destination),
                                                 r.out_size, keep_message);
    if (status != -1 || last_message == nullptr || !same_text(last_message, "XZ-compressed data is corrupt") ||
        unpack_heap_live_blocks != 0) {
      write("a broken payload was not refused as corrupt\n");
      passed = false;
    }
  }
  finish(passed);
}
