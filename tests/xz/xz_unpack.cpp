// xz-unpack IN OUT: unpacks a payload as the image stores it (one XZ stream with the 4-byte
// little-endian unpacked size behind it) through the decompressor's glue with a 64 KiB heap.
// On failure it prints the glue's message and exits 1; OUT then is not written.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tests/xz/unpack_host_heap.h"

namespace {

const char* failure_message = nullptr;

void remember_message(const char* message) { failure_message = message; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xz-unpack IN OUT\n");
    return 2;
  }
  std::ifstream in_file(argv[1], std::ios::binary);
  if (!in_file) {
    std::fprintf(stderr, "xz-unpack: cannot read %s\n", argv[1]);
    return 2;
  }
  std::vector<uint8_t> in((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
  if (in.size() < 4) {
    std::fprintf(stderr, "xz-unpack: %s is too short to hold the size word\n", argv[1]);
    return 1;
  }
  const uint8_t* word = in.data() + in.size() - 4;
  const uint32_t size = uint32_t(word[0]) | (uint32_t(word[1]) << 8) | (uint32_t(word[2]) << 16) |
                        (uint32_t(word[3]) << 24);

  auto heap = std::make_unique<host_heap>();
  heap->use();
  std::vector<uint8_t> out(size);
  if (xz_unpack_single_call(in.data(), uint32_t(in.size()), out.data(), size, remember_message) != 0) {
    std::printf("%s\n", failure_message ? failure_message : "(no message)");
    return 1;
  }
  std::ofstream out_file(argv[2], std::ios::binary);
  out_file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!out_file) {
    std::fprintf(stderr, "xz-unpack: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
