@ Entry of the test kernel: byte 0 of its body. Records the registers and the processor state the
@ loader left, before anything touches memory other than the record, then runs the checks in C++.
@ CP15 registers are written as raw numbers here on purpose: the kernel must not share the image's
@ register names, or a wrong name would look right from both sides.
#include "tests/kernel/entry_record.h"

.syntax unified
.arm
.section .text.entry, "ax", %progbits

.global kernel_start
kernel_start:
    b       record_entry
    .word   KERNEL_MAGIC
    .word   0                       @ body size (make_kernel.py)
    .word   0                       @ CRC32 (make_kernel.py)
    .word   BSS_SIZE

@ In: r0-r3 from the loader, any mode. Out: never returns (test_kernel_main exits QEMU).
@ Uses r4 = running address of byte 0, r5 = the record in the BSS; no stack until the end.
record_entry:
    adr     r4, kernel_start
    ldr     r5, [r4, #HDR_BODY_SIZE]
    add     r5, r4, r5
    add     r5, r5, #15
    bic     r5, r5, #15
    stmia   r5, {r0-r3}
    mrs     r6, cpsr
    str     r6, [r5, #REC_CPSR]
    str     r4, [r5, #REC_ENTRY]
    and     r7, r6, #0x1f
    cmp     r7, #0x10
    bne     1f
    @ User mode: ask the debug monitor for supervisor mode, as a user-mode start must.
    mov     r0, #0x17
    svc     0x123456
1:  mrs     r6, cpsr
    str     r6, [r5, #REC_CPSR_NOW]
    and     r7, r6, #0x1f
    cmp     r7, #0x10
    beq     report                  @ still in user mode: no system register is readable
    mrc     p15, 0, r6, c0, c0, 0   @ MIDR
    str     r6, [r5, #REC_MIDR]
    mrc     p15, 0, r6, c1, c0, 0   @ SCTLR
    str     r6, [r5, #REC_SCTLR]
    ldr     r6, [r5, #REC_MIDR]
    and     r6, r6, #0x000f0000
    cmp     r6, #0x000f0000         @ architecture field 0xf: CPUID scheme, MPIDR exists
    mrceq   p15, 0, r6, c0, c0, 5   @ MPIDR
    streq   r6, [r5, #REC_MPIDR]
    mrceq   p15, 0, r6, c2, c0, 0   @ TTBR0: which translation table the MMU last used
    streq   r6, [r5, #REC_TTBR0]
    cmp     r7, #0x1a
    bne     report
    mrc     p15, 4, r6, c1, c0, 0   @ HSCTLR
    str     r6, [r5, #REC_HSCTLR]
    mrc     p15, 4, r6, c12, c0, 0  @ HVBAR
    str     r6, [r5, #REC_HVBAR]
    mrc     p15, 4, r6, c1, c1, 0   @ HCR
    str     r6, [r5, #REC_HCR]
    mrc     p15, 4, r6, c1, c1, 3   @ HSTR
    str     r6, [r5, #REC_HSTR]
    mrc     p15, 4, r6, c1, c1, 2   @ HCPTR
    str     r6, [r5, #REC_HCPTR]
    mrc     p15, 4, r6, c1, c1, 1   @ HDCR
    str     r6, [r5, #REC_HDCR]
    mrc     p15, 4, r6, c0, c0, 0   @ VPIDR
    str     r6, [r5, #REC_VPIDR]
    mrc     p15, 4, r6, c0, c0, 5   @ VMPIDR
    str     r6, [r5, #REC_VMPIDR]
    mrc     p15, 0, r6, c0, c1, 1   @ ID_PFR1
    str     r6, [r5, #REC_ID_PFR1]
    tst     r6, #0xf0000000         @ GIC CPU interface through system registers
    beq     report
    mrc     p15, 4, r6, c12, c9, 5  @ ICC_HSRE
    str     r6, [r5, #REC_ICC_HSRE]
    tst     r6, #1                  @ SRE: the ICH registers are reachable
    mrcne   p15, 4, r6, c12, c11, 0 @ ICH_HCR
    strne   r6, [r5, #REC_ICH_HCR]
report:
    add     sp, r5, #BSS_STACK_TOP
    mov     r0, r5
    mov     r1, r4
    bl      test_kernel_main
2:  b       2b
