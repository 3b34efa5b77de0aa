// What the test kernel's entry code records before it touches a stack. Shared by the assembly
// entry (offsets) and the C++ report (struct); the record lies at the start of the kernel's BSS.
#pragma once

#define REC_R0          0x00
#define REC_R1          0x04
#define REC_R2          0x08
#define REC_R3          0x0c
#define REC_CPSR        0x10   // CPSR at entry
#define REC_ENTRY       0x14   // running address of byte 0
#define REC_CPSR_NOW    0x18   // CPSR after a user-mode start asked the monitor for supervisor mode
#define REC_MIDR        0x1c
#define REC_SCTLR       0x20
#define REC_MPIDR       0x24
#define REC_HSCTLR      0x28   // HYP registers: read only when entered in HYP mode
#define REC_HVBAR       0x2c
#define REC_HCR         0x30
#define REC_HSTR        0x34
#define REC_HCPTR       0x38
#define REC_HDCR        0x3c
#define REC_VPIDR       0x40
#define REC_VMPIDR      0x44
#define REC_ID_PFR1     0x48   // HYP mode: the GIC field says whether the two below were read
#define REC_ICC_HSRE    0x4c
#define REC_ICH_HCR     0x50   // read only when ICC_HSRE says system-register access is on
#define REC_TTBR0       0x54   // read only on cores of the CPUID scheme (ARMv7)
#define REC_SIZE        0x58

#define KERNEL_MAGIC        0x4e524b54  // "TKRN" at byte 4
#define HDR_BODY_SIZE       0x08        // bytes of the body, written by make_kernel.py
#define HDR_CRC             0x0c        // CRC32 of the body with this word read as 0
#define HDR_BSS_SIZE        0x10        // bytes the kernel uses behind its body

// BSS layout behind the body (rounded up to 16 bytes): record, CRC table, stack.
#define BSS_CRC_TABLE       0x100
#define BSS_STACK_TOP       0x2800
#define BSS_SIZE            BSS_STACK_TOP

#ifdef __cplusplus
#include <stdint.h>

struct entry_record {
    uint32_t r0, r1, r2, r3;
    uint32_t cpsr, entry, cpsr_now;
    uint32_t midr, sctlr, mpidr;
    uint32_t hsctlr, hvbar, hcr, hstr, hcptr, hdcr, vpidr, vmpidr;
    uint32_t id_pfr1, icc_hsre, ich_hcr;
    uint32_t ttbr0;
};
static_assert(sizeof(entry_record) == REC_SIZE);
static_assert(__builtin_offsetof(entry_record, cpsr_now) == REC_CPSR_NOW);
static_assert(__builtin_offsetof(entry_record, hsctlr) == REC_HSCTLR);
static_assert(__builtin_offsetof(entry_record, vmpidr) == REC_VMPIDR);
static_assert(__builtin_offsetof(entry_record, ich_hcr) == REC_ICH_HCR);
static_assert(__builtin_offsetof(entry_record, ttbr0) == REC_TTBR0);
static_assert(REC_SIZE <= BSS_CRC_TABLE);
#endif
