/*
 * A32 system registers: every CP15 register and operation named once as its
 * (opc1, CRn, CRm, opc2) tuple, and the bits of them that the code sets or tests, with the
 * program status register's fields. Plain #defines, so that assembly (.S) and C++ read the
 * same table; it can be held line by line against the processor manual.
 *
 * Assembly:  read_sysreg r0, MIDR     write_sysreg r0, SCTLR     sysop DCCIMVAC, r0
 *            read_sysreg_if eq, r0, MPIDR      write_sysreg_if ne, r0, SCTLR
 *            sysop_if ne, TLBIALL, r0
 *            write_sysreg64 r0, r1, HTTBR     (a 64-bit register: low word, high word)
 * C++ (Arm builds only):
 *            read_sysreg(SCTLR)       write_sysreg(value, SCTLR)       sysop(DCCISW, set_way)
 */
#ifndef ARCH_SYSREGS_H
#define ARCH_SYSREGS_H

/* Identification */
#define MIDR        0, c0, c0, 0
#define CTR         0, c0, c0, 1
#define MPIDR       0, c0, c0, 5
#define ID_PFR1     0, c0, c1, 1
#define ID_MMFR0    0, c0, c1, 4
#define ID_MMFR1    0, c0, c1, 5
#define CCSIDR      1, c0, c0, 0     /* geometry of the cache that CSSELR selects */
#define CLIDR       1, c0, c0, 1
#define CSSELR      2, c0, c0, 0

/* System control, translation and faults */
#define SCTLR       0, c1, c0, 0
#define TTBR0       0, c2, c0, 0
#define TTBCR       0, c2, c0, 2
#define DACR        0, c3, c0, 0
#define DFSR        0, c5, c0, 0
#define IFSR        0, c5, c0, 1
#define DFAR        0, c6, c0, 0
#define VBAR        0, c12, c0, 0

/* Cache, branch predictor and TLB maintenance (written with an address, a set/way value or 0) */
#define ICIALLU     0, c7, c5, 0
#define CP15ISB     0, c7, c5, 4
#define BPIALL      0, c7, c5, 6
#define DCIALL      0, c7, c6, 0     /* invalidate data cache (pre-v7) */
#define IDCIALL     0, c7, c7, 0     /* invalidate instruction and data caches (pre-v7) */
#define CP15DSB     0, c7, c10, 4    /* drain write buffer / data synchronization barrier */
#define DCCIALL     0, c7, c14, 0    /* clean and invalidate whole data cache (pre-v7) */
#define DCCIMVAC    0, c7, c14, 1
#define DCCISW      0, c7, c14, 2    /* clean and invalidate one line by its set/way or index */
#define UCCIALL     0, c7, c15, 0    /* clean and invalidate unified cache (ARM11) */
#define TLBIALL     0, c8, c7, 0

/* Cache routines of the older processor families */
#define IDCIALL_V3  0, c7, c0, 0     /* invalidate the one unified cache (protection-unit v3 cores) */
#define DCTESTCI    0, c7, c14, 3    /* test, clean and invalidate data cache: a read into the flags */

/* Protection unit (cores without MMU): region 7 and the per-region attribute masks */
#define PU_REGION7_D  0, c6, c7, 0   /* base and size of region 7, data side (or unified) */
#define PU_REGION7_I  0, c6, c7, 1   /* the same, instruction side */
#define PU_CACHE_D    0, c2, c0, 0   /* cacheable bit per region, data side (or unified) */
#define PU_CACHE_I    0, c2, c0, 1   /* cacheable bit per region, instruction side */
#define PU_BUFFER     0, c3, c0, 0   /* bufferable bit per region */
#define PU_ACCESS_D   0, c5, c0, 0   /* two access bits per region, data side (or unified) */
#define PU_ACCESS_I   0, c5, c0, 1   /* two access bits per region, instruction side */

/* HYP mode (opc1 = 4) */
#define VPIDR       4, c0, c0, 0
#define VMPIDR      4, c0, c0, 5
#define HSCTLR      4, c1, c0, 0
#define HCR         4, c1, c1, 0
#define HDCR        4, c1, c1, 1
#define HCPTR       4, c1, c1, 2
#define HSTR        4, c1, c1, 3
#define HTCR        4, c2, c0, 2
#define HSR         4, c5, c2, 0
#define TLBIALLH    4, c8, c7, 0
#define HMAIR0      4, c10, c2, 0
#define HVBAR       4, c12, c0, 0
#define ICC_HSRE    4, c12, c9, 5
#define ICH_HCR     4, c12, c11, 0
/* 64-bit registers: (opc1, CRm) */
#define HTTBR       4, c2

/* Program status register (CPSR, SPSR) */
#define PSR_MODE_MASK   0x1f
#define PSR_MODE_USR    0x10
#define PSR_MODE_SVC    0x13
#define PSR_MODE_HYP    0x1a
#define PSR_F           (1 << 6)     /* FIQ masked */
#define PSR_I           (1 << 7)     /* IRQ masked */
#define PSR_A           (1 << 8)     /* asynchronous aborts masked */

/* SCTLR. Bits 4 and 5 are P and D up to ARMv5; on the CPUID scheme bit 4 reads as one and bit
   5 is CP15BEN. On cores with a protection unit instead of an MMU, M enables that unit. */
#define SCTLR_M         (1 << 0)     /* MMU (or protection unit) on */
#define SCTLR_A         (1 << 1)     /* alignment faults */
#define SCTLR_C         (1 << 2)     /* data (or unified) cache on */
#define SCTLR_W         (1 << 3)     /* write buffer on */
#define SCTLR_P         (1 << 4)     /* 32-bit exception handlers */
#define SCTLR_D         (1 << 5)     /* 32-bit data address range */
#define SCTLR_CP15BEN   (1 << 5)     /* CP15 barrier operations enabled */
#define SCTLR_ITD       (1 << 7)     /* IT instruction use disabled */
#define SCTLR_SED       (1 << 8)     /* SETEND instruction disabled */
#define SCTLR_I         (1 << 12)    /* instruction cache on */
#define SCTLR_V         (1 << 13)    /* high exception vectors (0: vectors at VBAR) */
#define SCTLR_RR        (1 << 14)    /* round-robin cache replacement */
#define SCTLR_WXN       (1 << 19)    /* writable means execute-never */
#define SCTLR_UWXN      (1 << 20)    /* unprivileged-writable means execute-never */
#define SCTLR_U         (1 << 22)    /* unaligned accesses */
#define SCTLR_TRE       (1 << 28)    /* TEX remap */

/* HSCTLR: the HYP-mode control register, with the same places as SCTLR for what it shares */
#define HSCTLR_M        (1 << 0)
#define HSCTLR_C        (1 << 2)
#define HSCTLR_CP15BEN  (1 << 5)
#define HSCTLR_TE       (1 << 30)    /* exceptions to HYP mode taken in Thumb state */

/* Fields of the other registers */
#define CTR_FORMAT_V7          (1 << 31)     /* CTR in the ARMv7 format (else ARMv6 or none) */
#define ID_MMFR0_VMSA_MASK     0xf           /* virtual memory system architecture: 0 none */
#define ID_MMFR1_L1_WHOLE_MASK (0xf << 16)   /* whole-cache maintenance of the L1 caches */
#define ID_PFR1_GIC_MASK       (0xf << 28)   /* GIC CPU interface through system registers */
#define TTBCR_N_MASK           0x7           /* TTBR0 covers 4 GiB >> N */
#define TTBCR_PD0              (1 << 4)      /* no walks through TTBR0 */
#define TTBCR_EAE              (1 << 31)     /* long descriptors */
#define HDCR_HPMN_MASK         0x1f          /* performance counters left to PL1 and PL0 */
#define ICC_HSRE_SRE           (1 << 0)      /* system-register interface on for HYP mode */
#define ICC_HSRE_ENABLE        (1 << 3)      /* lower modes may use the interface */

#if defined(__ASSEMBLER__)

@ Executed only when the condition cond holds: read_sysreg_if eq, r0, MPIDR
.macro read_sysreg_if cond, reg, opc1, crn, crm, opc2
  mrc\cond p15, \opc1, \reg, \crn, \crm, \opc2
.endm

.macro write_sysreg_if cond, reg, opc1, crn, crm, opc2
  mcr\cond p15, \opc1, \reg, \crn, \crm, \opc2
.endm

.macro read_sysreg reg, opc1, crn, crm, opc2
  read_sysreg_if al, \reg, \opc1, \crn, \crm, \opc2
.endm

.macro write_sysreg reg, opc1, crn, crm, opc2
  write_sysreg_if al, \reg, \opc1, \crn, \crm, \opc2
.endm

.macro write_sysreg64 low, high, opc1, crm
  mcrr p15, \opc1, \low, \high, \crm
.endm

@ A maintenance operation is a write of its operand (an address, a set/way value or 0):
@ sysop DCCIMVAC, r0 and, conditional, sysop_if eq, DCIALL, r0.
.macro sysop opc1, crn, crm, opc2, reg
  write_sysreg \reg, \opc1, \crn, \crm, \opc2
.endm

.macro sysop_if cond, opc1, crn, crm, opc2, reg
  write_sysreg_if \cond, \reg, \opc1, \crn, \crm, \opc2
.endm

#elif defined(__arm__)

#include <stdint.h>

/* The operands of mrc and mcr for a tuple: "p15, opc1, %0, CRn, CRm, opc2". The accessors take
   the tuple as variadic arguments, so that a name still works when it was expanded on its way
   through another macro. */
#define SYSREG_OPERANDS_(opc1, crn, crm, opc2) "p15, " #opc1 ", %0, " #crn ", " #crm ", " #opc2
#define SYSREG_OPERANDS(...) SYSREG_OPERANDS_(__VA_ARGS__)

#define read_sysreg(...)                                                     \
  ([]() -> uint32_t {                                                        \
    uint32_t sysreg_value;                                                   \
    asm volatile("mrc " SYSREG_OPERANDS(__VA_ARGS__) : "=r"(sysreg_value)); \
    return sysreg_value;                                                     \
  }())

#define write_sysreg(value, ...)                                            \
  asm volatile("mcr " SYSREG_OPERANDS(__VA_ARGS__)                          \
               : : "r"((uint32_t)(value)) : "memory")

/* A maintenance operation: a write of its operand (sysop(DCCISW, set_way)). */
#define sysop(operation, value) SYSOP_(value, operation)
#define SYSOP_(value, ...) write_sysreg(value, __VA_ARGS__)

#endif

#endif
