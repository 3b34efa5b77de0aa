#include "uefi_stub/handover/handover_cache.h"

#if defined(__arm__)

#include "arch/sysregs.h"

namespace {

// The geometry of the cache at a level, chosen through CSSELR.
uint32_t read_ccsidr(uint32_t level) {
  write_sysreg(level << 1, CSSELR);
  asm volatile("isb" : : : "memory");
  return read_sysreg(CCSIDR);
}

}  // namespace

void clean_data_cache_to_poc() {
  const uint32_t clidr = read_sysreg(CLIDR);
  const uint32_t coherency_levels = (clidr >> 24) & 7;
  for (uint32_t level = 0; level < coherency_levels; ++level) {
    const uint32_t cache_type = (clidr >> (level * 3)) & 7;
    if (cache_type < 2) continue;  // no data or unified cache at this level
    const uint32_t ccsidr = read_ccsidr(level);
    const uint32_t set_shift = (ccsidr & 7) + 4;  // log2 of the line length in bytes
    const uint32_t last_way = (ccsidr >> 3) & 0x3ff;
    const uint32_t last_set = (ccsidr >> 13) & 0x7fff;
    // The way number sits in the top bits of the operand.
    const uint32_t way_shift = last_way == 0 ? 0 : uint32_t(__builtin_clz(last_way));
    for (uint32_t way = 0; way <= last_way; ++way) {
      for (uint32_t set = 0; set <= last_set; ++set) {
        sysop(DCCISW, (way << way_shift) | (set << set_shift) | (level << 1));
      }
    }
  }
  asm volatile("dsb\n\tisb" : : : "memory");
}

#else

uint32_t host_data_cache_cleans = 0;

void clean_data_cache_to_poc() { ++host_data_cache_cleans; }

#endif
