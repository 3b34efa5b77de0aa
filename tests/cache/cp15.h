// CP15 access for the cache test harness, by the names that the routines under test use.
#pragma once
#include <stdint.h>

#include "arch/sysregs.h"

#define HARNESS_SYSREG(name, reg)                                 \
  inline uint32_t read_##name() { return read_sysreg(reg); }      \
  inline void write_##name(uint32_t value) { write_sysreg(value, reg); }

HARNESS_SYSREG(midr, MIDR)
HARNESS_SYSREG(ctr, CTR)
HARNESS_SYSREG(id_pfr1, ID_PFR1)
HARNESS_SYSREG(id_mmfr0, ID_MMFR0)
HARNESS_SYSREG(id_mmfr1, ID_MMFR1)
HARNESS_SYSREG(sctlr, SCTLR)
HARNESS_SYSREG(ttbr0, TTBR0)
HARNESS_SYSREG(ttbcr, TTBCR)
HARNESS_SYSREG(dacr, DACR)
HARNESS_SYSREG(vbar, VBAR)
// Protection unit (cores without MMU)
HARNESS_SYSREG(pu_cache_d, PU_CACHE_D)
HARNESS_SYSREG(pu_cache_i, PU_CACHE_I)
HARNESS_SYSREG(pu_buffer, PU_BUFFER)
HARNESS_SYSREG(pu_access_d, PU_ACCESS_D)
HARNESS_SYSREG(pu_access_i, PU_ACCESS_I)
HARNESS_SYSREG(pu_region7_d, PU_REGION7_D)
HARNESS_SYSREG(pu_region7_i, PU_REGION7_I)

inline uint32_t current_sp() {
  uint32_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}
