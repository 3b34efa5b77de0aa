// The image's decoder (its A32 parts included) against the host's, on the target: decodes
// every case of the corpus that make_target_corpus wrote (read through semihosting from
// xz_target_corpus.bin in QEMU's working folder) and compares the result, in_pos, out_pos and
// the CRC-32 of the output with what the host's decoder made of the same case.
#include <stdint.h>

#include "decompressor/unpack.h"
#include "xz/xz.h"

extern "C" {
uint32_t semihost_call(uint32_t operation, const void* argument);
void xz_target_check_main();
}

namespace {

constexpr uint32_t corpus_capacity = 24u << 20;
constexpr uint32_t output_capacity = 4u << 20;
alignas(8) uint8_t corpus[corpus_capacity];
alignas(8) uint8_t output[output_capacity];
alignas(8) uint8_t heap[0x10000];

void write(const char* text) { semihost_call(0x04, text); }  // SYS_WRITE0

void write_number(uint32_t v) {
  char digits[11];
  int n = 10;
  digits[n] = 0;
  do {
    digits[--n] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  write(digits + n);
}

[[noreturn]] void finish(bool passed) {
  write(passed ? "xz corpus check: PASS\n" : "xz corpus check: FAIL\n");
  semihost_call(0x18, reinterpret_cast<const void*>(passed ? 0x20026u : 0x20023u));  // SYS_EXIT
  for (;;) {
  }
}

// The whole file into corpus; its length, or 0 when it cannot be read.
uint32_t read_corpus(const char* name) {
  uint32_t length = 0;
  while (name[length] != 0) ++length;
  const uint32_t open_args[3] = {reinterpret_cast<uint32_t>(name), 1, length};  // mode "rb"
  const uint32_t handle = semihost_call(0x01, open_args);                       // SYS_OPEN
  if (handle == 0xffffffffu) return 0;
  const uint32_t size = semihost_call(0x0c, &handle);  // SYS_FLEN
  if (size == 0xffffffffu || size > corpus_capacity) return 0;
  const uint32_t read_args[3] = {handle, reinterpret_cast<uint32_t>(corpus), size};
  const uint32_t missing = semihost_call(0x06, read_args);  // SYS_READ: bytes not read
  semihost_call(0x02, &handle);                              // SYS_CLOSE
  return missing == 0 ? size : 0;
}

struct reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  uint32_t word() {
    if (end - p < 4) {
      ok = false;
      return 0;
    }
    const uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    p += 4;
    return v;
  }
  // A length-prefixed, padded field; null when it runs past the end.
  uint8_t* field(uint32_t* length) {
    *length = word();
    const uint32_t padded = (*length + 3) & ~3u;
    if (!ok || uint32_t(end - p) < padded) {
      ok = false;
      return nullptr;
    }
    uint8_t* start = const_cast<uint8_t*>(p);
    p += padded;
    return start;
  }
};

void use_heap() {
  unpack_heap_base = reinterpret_cast<uintptr_t>(heap);
  unpack_heap_limit = unpack_heap_base + sizeof heap;
  unpack_heap_next = 0;
  unpack_heap_live_blocks = 0;
}

}  // namespace

// The halt is never reached here; its output goes to the semihosting console all the same.
extern "C" void output_char(int c) {
  char ch = char(c);
  semihost_call(0x03, &ch);  // SYS_WRITEC
}

extern "C" void xz_target_check_main() {
  const uint32_t size = read_corpus("xz_target_corpus.bin");
  if (size == 0) {
    write("cannot read xz_target_corpus.bin\n");
    finish(false);
  }
  reader r = {corpus, corpus + size};
  if (r.word() != 0x31435a58) {
    write("not a corpus file\n");
    finish(false);
  }
  xz_crc32_init();
  const uint32_t streams = r.word();
  uint32_t cases = 0, failures = 0;
  for (uint32_t i = 0; i < streams && r.ok; ++i) {
    uint32_t name_length, in_length;
    const char* name = reinterpret_cast<const char*>(r.field(&name_length));
    uint8_t* in = r.field(&in_length);
    const uint32_t out_size = r.word();
    const uint32_t variants = r.word();
    if (!r.ok || out_size > output_capacity) break;
    for (uint32_t v = 0; v < variants && r.ok; ++v) {
      const uint32_t flip_offset = r.word(), flip_mask = r.word(), in_used = r.word();
      const uint32_t want_ret = r.word(), want_in_pos = r.word(), want_out_pos = r.word(), want_crc = r.word();
      if (!r.ok || in_used > in_length || (flip_offset != 0xffffffffu && flip_offset >= in_length)) {
        r.ok = false;
        break;
      }
      if (flip_offset != 0xffffffffu) in[flip_offset] ^= uint8_t(flip_mask);
      use_heap();
      xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
      xz_buf b = {in, 0, in_used, output, 0, out_size};
      const xz_ret ret = s != nullptr ? xz_dec_run(s, &b) : XZ_MEM_ERROR;
      xz_dec_end(s);
      if (flip_offset != 0xffffffffu) in[flip_offset] ^= uint8_t(flip_mask);
      ++cases;
      if (uint32_t(ret) != want_ret || b.in_pos != want_in_pos || b.out_pos != want_out_pos ||
          xz_crc32(output, b.out_pos, 0) != want_crc || unpack_heap_live_blocks != 0) {
        ++failures;
        for (uint32_t k = 0; k < name_length; ++k) {
          const char ch[2] = {name[k], 0};
          write(ch);
        }
        write(": variant ");
        write_number(v);
        write(" decodes otherwise than on the host (result ");
        write_number(uint32_t(ret));
        write(", host ");
        write_number(want_ret);
        write(")\n");
      }
    }
  }
  if (!r.ok) {
    write("the corpus file is cut short or malformed\n");
    finish(false);
  }
  write_number(streams);
  write(" streams, ");
  write_number(cases);
  write(" cases, ");
  write_number(failures);
  write(" decoded otherwise than on the host\n");
  finish(failures == 0 && cases != 0);
}
