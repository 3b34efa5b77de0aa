// Deterministic test data of the kinds a kernel payload mixes: machine code, text, zeros and
// noise.
#pragma once

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/xz/lzma_reference.h"

struct xorshift {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

inline bytes random_bytes(size_t n, uint32_t seed = 1) {
  xorshift r{seed};
  bytes b(n);
  for (auto& x : b) x = uint8_t(r.next());
  return b;
}

inline bytes text_bytes(size_t n) {
  static const char* words[] = {"boot ", "kernel ", "memory ", "the ", "cache ", "tree ",
                                "of ", "and ", "page ", "vector\n", "table ", "halt. "};
  xorshift r{7};
  bytes b;
  while (b.size() < n) {
    const char* w = words[r.next() % 12];
    while (*w && b.size() < n) b.push_back(uint8_t(*w++));
  }
  return b;
}

// A32-like code: a few hundred "routines" of data-processing, load/store and BL words, the
// BLs pointing at each other, as a compiler lays out a kernel.
inline bytes code_bytes(size_t n) {
  xorshift r{11};
  bytes b;
  static const uint32_t patterns[] = {0xe92d4010, 0xe8bd8010, 0xe1a00000, 0xe59f3000, 0xe5933000,
                                      0xe3530000, 0x0a000000, 0xe2800001, 0xe12fff1e, 0xe3a00000};
  while (b.size() + 4 <= n) {
    uint32_t w;
    uint32_t pick = r.next() % 16;
    if (pick < 3) {
      // BL to one of 512 routine starts, relative to here.
      uint32_t target = (r.next() % 512) * 256;
      w = 0xeb000000 | (((target - uint32_t(b.size()) - 8) >> 2) & 0xffffff);
    } else if (pick < 13) {
      w = patterns[pick - 3] | ((r.next() % 4) << 12);
    } else {
      w = 0xe5900000 | (r.next() & 0xfff) | ((r.next() % 8) << 12) | ((r.next() % 8) << 16);
    }
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  }
  while (b.size() < n) b.push_back(0);
  return b;
}

inline bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
