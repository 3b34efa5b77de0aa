// Decoding speed: this decoder against liblzma's single-call buffer decoder, on the same
// payload in one run. Prints both times and their ratio (this decoder / liblzma; below 1.0
// means faster).
//
// xz_benchmark [RAW_KERNEL]: the kernel is compressed as the image build compresses one
// (ARM branch-call converter, LZMA2 preset 9e with a 32 MiB dictionary, CRC32).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/xz/lzma_reference.h"
#include "tests/xz/unpack_host_heap.h"
#include "xz/xz.h"

#ifndef XZ_BENCHMARK_DEFAULT_KERNEL
#define XZ_BENCHMARK_DEFAULT_KERNEL ""
#endif

namespace {

template <typename F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void no_message(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : XZ_BENCHMARK_DEFAULT_KERNEL;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "xz_benchmark: cannot read kernel '%s' (give a raw kernel file)\n", path);
    return 2;
  }
  bytes kernel((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  encode_options image;
  image.preset = 9 | LZMA_PRESET_EXTREME;
  image.dict_size = 32u << 20;
  image.arm_filter = true;
  const bytes stream = lzma_encode(kernel, image);
  const bytes payload = with_size_word(stream, uint32_t(kernel.size()));
  std::printf("kernel %s: %zu bytes, stream %zu bytes\n", path, kernel.size(), stream.size());

  bytes out(kernel.size());
  auto heap = std::make_unique<host_heap>();
  bool ours_ok = true, reference_ok = true;
  auto run_ours = [&] {
    heap->use();
    ours_ok &= xz_unpack_single_call(payload.data(), uint32_t(payload.size()), out.data(),
                                     uint32_t(out.size()), no_message) == 0;
  };
  auto run_reference = [&] {
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    reference_ok &= lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos,
                                              stream.size(), out.data(), &out_pos, out.size()) == LZMA_OK;
  };
  // The two take turns, so that a busy machine slows both alike; the best of each counts.
  double ours = 1e9, reference = 1e9;
  for (int i = 0; i < 10; ++i) {
    ours = std::min(ours, seconds(run_ours));
    reference = std::min(reference, seconds(run_reference));
  }
  run_ours();
  ours_ok &= out == kernel;

  if (!ours_ok || !reference_ok) {
    std::fprintf(stderr, "xz_benchmark: a decoder failed (ours %d, liblzma %d)\n", ours_ok, reference_ok);
    return 1;
  }
  std::printf("this decoder: %.1f ms (%.1f MB/s out)\n", ours * 1e3, kernel.size() / ours / 1e6);
  std::printf("liblzma:      %.1f ms (%.1f MB/s out)\n", reference * 1e3, kernel.size() / reference / 1e6);
  std::printf("ratio (this decoder / liblzma): %.3f\n", ours / reference);
  return 0;
}
