// libFuzzer target: xz_dec_run in single-call mode over any input, with inaccessible pages
// right before and after both the input and the output, and the decoder's state in a 64 KiB
// unpack heap; liblzma's single-call decoder over the same input and output size. Input
// layout: 3 bytes of output size (little-endian, below 1 MiB), then the stream.
//
// Whatever the stream, the decoder must stay inside its buffers and release its heap blocks,
// and the two decoders must agree: both refuse the input, or both decode it to the same bytes
// and stop at the same byte. The intended differences (this decoder's answer; liblzma's):
// - a check type other than none and CRC32: XZ_OPTIONS_ERROR; liblzma verifies CRC64 and
//   SHA-256 and skips check types it does not know;
// - a filter chain other than LZMA2 alone or the ARM converter then LZMA2: XZ_OPTIONS_ERROR;
//   liblzma takes its other filters;
// - a match that reaches further back than the dictionary size in the block header: decoded,
//   since the output is the dictionary and every byte a match can reach is in it;
//   LZMA_DATA_ERROR. The stream with every dictionary size set to 1 MiB (more than any output
//   here) must then decode in liblzma to our bytes.
// liblzma runs under a memory limit, since a mutated dictionary byte may ask it for 4 GiB;
// when it refuses on memory a stream that we decode, the same 1 MiB restatement decides.
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/xz/stream_layout.h"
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

constexpr uint64_t reference_memory_limit = 128u << 20;

// liblzma's blocks, taken from one reserved region and given back all at once after each
// decode: its dictionaries (up to the memory limit) then cost no more than the bytes that
// the decode writes into them.
class reference_arena {
 public:
  reference_arena() {
    base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (base_ == MAP_FAILED) std::abort();
    allocator_ = {alloc, release, this};
  }
  const lzma_allocator* allocator() {
    used_ = 0;
    return &allocator_;
  }

 private:
  static void* alloc(void* opaque, size_t count, size_t size) {
    auto* self = static_cast<reference_arena*>(opaque);
    if (size != 0 && count > (self->size_ - self->used_) / size) return nullptr;
    const size_t bytes = (count * size + 63) & ~size_t(63);
    if (bytes > self->size_ - self->used_) return nullptr;
    void* block = self->base_ + self->used_;
    self->used_ += bytes;
    return block;
  }
  static void release(void*, void*) {}

  static constexpr size_t size_ = reference_memory_limit + (16u << 20);
  uint8_t* base_;
  size_t used_ = 0;
  lzma_allocator allocator_;
};

reference_arena& arena() {
  static auto* a = new reference_arena;
  return *a;
}
constexpr uint8_t dictionary_byte_1mib = 16;

struct decoded {
  bool ok;
  int code;       // xz_ret or lzma_ret
  size_t in_end;  // where decoding stopped, when ok
  std::unique_ptr<uint8_t[]> out;
  size_t out_size;
};

decoded liblzma_decode(const uint8_t* in, size_t in_size, size_t out_size) {
  decoded d{false, 0, 0, std::make_unique<uint8_t[]>(out_size + 1), 0};
  uint64_t memlimit = reference_memory_limit;
  size_t in_pos = 0;
  d.code = lzma_stream_buffer_decode(&memlimit, 0, arena().allocator(), in, &in_pos, in_size, d.out.get(), &d.out_size,
                                     out_size);
  d.ok = d.code == LZMA_OK;
  d.in_end = in_pos;
  return d;
}

bool same_result(const xz_buf& ours, const uint8_t* our_out, const decoded& reference) {
  return ours.in_pos == reference.in_end && ours.out_pos == reference.out_size &&
         std::memcmp(our_out, reference.out.get(), ours.out_pos) == 0;
}

// We decoded it, liblzma did not: intended only for a match past the declared dictionary
// (or a dictionary beyond liblzma's memory limit), shown by the 1 MiB restatement.
bool explained_acceptance(const uint8_t* in, const xz_buf& ours, const uint8_t* our_out, const decoded& reference) {
  if (reference.code != LZMA_DATA_ERROR && reference.code != LZMA_MEMLIMIT_ERROR) return false;
  stream_layout layout;
  if (!read_stream_layout(in, ours.in_pos, &layout)) return false;
  auto widened = std::make_unique<uint8_t[]>(ours.in_pos);
  std::memcpy(widened.get(), in, ours.in_pos);
  set_dictionary_bytes(widened.get(), layout, dictionary_byte_1mib);
  const decoded again = liblzma_decode(widened.get(), ours.in_pos, ours.out_size);
  return again.ok && same_result(ours, our_out, again);
}

bool our_filter_chain(const block_in_stream& block) {
  const auto& f = block.filters;
  if (f.size() == 1) return f[0].id == LZMA_FILTER_LZMA2;
  return f.size() == 2 && f[0].id == LZMA_FILTER_ARM && (f[0].props_size == 0 || f[0].props_size == 4) &&
         f[1].id == LZMA_FILTER_LZMA2;
}

// liblzma decoded it, we did not: intended only for our refusal of a check type or of a
// filter chain that we do not take.
bool explained_refusal(const uint8_t* in, xz_ret ours, const decoded& reference) {
  if (ours != XZ_OPTIONS_ERROR) return false;
  stream_layout layout;
  if (!read_stream_layout(in, reference.in_end, &layout)) return false;
  if (layout.check_type != 0x00 && layout.check_type != 0x01) return true;
  for (const block_in_stream& block : layout.blocks)
    if (!our_filter_chain(block)) return true;
  return false;
}

[[noreturn]] void report(const char* what, xz_ret ours, int reference) {
  std::fprintf(stderr, "decoders differ: %s (xz_ret %d, lzma_ret %d)\n", what, int(ours), reference);
  std::abort();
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

  const decoded reference = liblzma_decode(in.data(), in.size(), out_size);
  const bool ours_ok = ret == XZ_STREAM_END;
  if (ours_ok && reference.ok) {
    if (!same_result(b, out.data(), reference)) report("different output or end", ret, reference.code);
  } else if (ours_ok) {
    if (!explained_acceptance(in.data(), b, out.data(), reference)) report("only ours decodes", ret, reference.code);
  } else if (reference.ok) {
    if (!explained_refusal(in.data(), ret, reference)) report("only liblzma decodes", ret, reference.code);
  }
  return 0;
}
