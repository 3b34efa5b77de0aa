// The decompression driver: the payload of the image into the kernel's place.
#include "decompressor/halt.h"
#include "decompressor/unpack.h"

uintptr_t kernel_output;
uint32_t machine_number;

// Laid out by the image: the XZ stream with unpacked_size_word behind it, and their end.
extern "C" const uint8_t kernel_payload[];
extern "C" const uint8_t kernel_payload_end[];

extern "C" void unpack_kernel(uintptr_t kernel_destination, uintptr_t heap_base,
                              uintptr_t heap_limit, uint32_t machine) {
  kernel_output = kernel_destination;
  unpack_heap_base = heap_base;
  unpack_heap_limit = heap_limit;
  machine_number = machine;

  output_text("Uncompressing Kavro...");

  const uint8_t* payload = kernel_payload;
  const uint32_t length = static_cast<uint32_t>(kernel_payload_end - payload);
  // The size word is the input's last four bytes, little-endian, and need not be aligned.
  const uint8_t* size_word = payload + length - 4;
  const uint32_t unpacked_size = uint32_t(size_word[0]) | (uint32_t(size_word[1]) << 8) |
                                 (uint32_t(size_word[2]) << 16) | (uint32_t(size_word[3]) << 24);

  // The size word bounds the output: a stream that holds more is refused, not written on.
  if (xz_unpack_single_call(payload, length, reinterpret_cast<uint8_t*>(kernel_destination),
                            unpacked_size, halt_with_message) != 0)
    halt_with_message("decompressor returned an error");

  output_text(" done, booting the kernel.\n");
}
