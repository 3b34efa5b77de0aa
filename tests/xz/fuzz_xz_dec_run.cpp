// libFuzzer target: xz_dec_run in single-call mode over any input, with inaccessible pages
// right before and after both the input and the output, and the decoder's state in a 64 KiB
// unpack heap. Input layout: 3 bytes of output size (little-endian, below 1 MiB), then the
// stream. Whatever the stream, the decoder must stay inside its buffers, release its heap
// blocks, and, when it reports success where liblzma succeeds too, agree with liblzma.
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/xz/unpack_host_heap.h"
#include "xz/xz.h"

namespace {

// size bytes that end exactly at an inaccessible page, with another one before them.
class guarded_buffer {
 public:
  explicit guarded_buffer(size_t size) : size_(size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    total_ = body + 2 * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    if (body != 0 && mprotect(base_ + page, body, PROT_READ | PROT_WRITE) != 0) std::abort();
    data_ = base_ + page + body - size;
  }
  ~guarded_buffer() { munmap(base_, total_); }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t size_, total_;
};

host_heap& heap() {
  static auto* h = new host_heap;
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t out_size = (size_t(data[0]) | (size_t(data[1]) << 8) | (size_t(data[2]) << 16)) & 0xfffff;
  guarded_buffer in(size - 3), out(out_size);
  std::memcpy(in.data(), data + 3, size - 3);

  static bool table_ready = false;
  if (!table_ready) {
    xz_crc32_init();
    table_ready = true;
  }
  heap().use();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) std::abort();
  xz_buf b = {in.data(), 0, in.size(), out.data(), 0, out.size()};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  if (unpack_heap_live_blocks != 0) std::abort();
  if (b.in_pos > b.in_size || b.out_pos > b.out_size) std::abort();
  if (ret != XZ_STREAM_END) return 0;

  auto reference = std::make_unique<uint8_t[]>(out_size + 1);
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0, out_pos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, b.in_pos, reference.get(), &out_pos,
                                out_size) == LZMA_OK) {
    if (out_pos != b.out_pos || std::memcmp(reference.get(), out.data(), out_pos) != 0) std::abort();
  }
  return 0;
}
