// CP15 access for the cache test harness (the routines under test use sysregs.inc).
#pragma once
#include <stdint.h>

// Each use defines a read and a write function for one register, with opc1 fixed at 0. The #
// operator turns crn, crm and opc2 into instruction text, so they must be literal tokens. volatile
// keeps a second read after a routine call from being merged with the first, and the "memory"
// clobber keeps the compiler from moving table stores past a control register write.
#define HARNESS_CP15(name, crn, crm, opc2)                                      \
  inline uint32_t read_##name() {                                              \
    uint32_t value;                                                            \
    asm volatile("mrc p15, 0, %0, " #crn ", " #crm ", " #opc2 : "=r"(value)); \
    return value;                                                              \
  }                                                                            \
  inline void write_##name(uint32_t value) {                                   \
    asm volatile("mcr p15, 0, %0, " #crn ", " #crm ", " #opc2 ::"r"(value)     \
                 : "memory");                                                  \
  }

// One encoding can serve two names: c2, c0, 0 is ttbr0 with an MMU but pu_cache_d with a
// protection unit.
HARNESS_CP15(midr, c0, c0, 0)
HARNESS_CP15(ctr, c0, c0, 1)
HARNESS_CP15(id_pfr1, c0, c1, 1)
HARNESS_CP15(id_mmfr0, c0, c1, 4)
HARNESS_CP15(id_mmfr1, c0, c1, 5)
HARNESS_CP15(sctlr, c1, c0, 0)
HARNESS_CP15(ttbr0, c2, c0, 0)
HARNESS_CP15(ttbcr, c2, c0, 2)
HARNESS_CP15(dacr, c3, c0, 0)
HARNESS_CP15(vbar, c12, c0, 0)
// Protection unit (cores without MMU)
HARNESS_CP15(pu_cache_d, c2, c0, 0)
HARNESS_CP15(pu_cache_i, c2, c0, 1)
HARNESS_CP15(pu_buffer, c3, c0, 0)
HARNESS_CP15(pu_access_d, c5, c0, 0)
HARNESS_CP15(pu_access_i, c5, c0, 1)
HARNESS_CP15(pu_region7_d, c6, c7, 0)
HARNESS_CP15(pu_region7_i, c6, c7, 1)

inline uint32_t current_sp() {
  uint32_t sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}
