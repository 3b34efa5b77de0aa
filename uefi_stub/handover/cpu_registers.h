// The processor registers that the stub's processor checks read. On the target each read is
// one instruction; host tests set the values (and count the reads) in host_cpu instead, so
// every branch of the checks can be driven.
#pragma once

#include <stdint.h>

#include "arch/sysregs.h"

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

#if __STDC_HOSTED__

struct host_cpu_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
  // HSCTLR is undefined outside HYP mode: tests check that it is only read there.
  uint32_t sctlr_reads;
  uint32_t hsctlr_reads;
};
extern host_cpu_registers host_cpu;

inline uint32_t read_cpsr() { return host_cpu.cpsr; }
inline uint32_t read_sctlr() { ++host_cpu.sctlr_reads; return host_cpu.sctlr; }
inline uint32_t read_hsctlr() { ++host_cpu.hsctlr_reads; return host_cpu.hsctlr; }
inline uint32_t read_id_mmfr0() { return host_cpu.id_mmfr0; }

#else

inline uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

inline uint32_t read_sctlr() { return read_sysreg(SCTLR); }
// Only readable in HYP mode.
inline uint32_t read_hsctlr() { return read_sysreg(HSCTLR); }
inline uint32_t read_id_mmfr0() { return read_sysreg(ID_MMFR0); }

#endif

#pragma GCC visibility pop
