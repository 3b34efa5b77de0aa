@ Entry of the test kernel: byte 0 of its body. Records the registers and the processor state the
@ loader left, before anything touches memory other than the record, then runs the checks in C++.
@ The register names are the image's own (arch/sysregs.h): a test of the names themselves is in
@ tests/image_check.
#include "arch/sysregs.h"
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
    read_sysreg r6, MIDR
    str     r6, [r5, #REC_MIDR]
    read_sysreg r6, SCTLR
    str     r6, [r5, #REC_SCTLR]
    ldr     r6, [r5, #REC_MIDR]
    and     r6, r6, #0x000f0000
    cmp     r6, #0x000f0000         @ architecture field 0xf: CPUID scheme, MPIDR exists
    read_sysreg_if eq, r6, MPIDR
    streq   r6, [r5, #REC_MPIDR]
    read_sysreg_if eq, r6, TTBR0    @ which translation table the MMU last used
    streq   r6, [r5, #REC_TTBR0]
    cmp     r7, #0x1a
    bne     report
    read_sysreg r6, HSCTLR
    str     r6, [r5, #REC_HSCTLR]
    read_sysreg r6, HVBAR
    str     r6, [r5, #REC_HVBAR]
    read_sysreg r6, HCR
    str     r6, [r5, #REC_HCR]
    read_sysreg r6, HSTR
    str     r6, [r5, #REC_HSTR]
    read_sysreg r6, HCPTR
    str     r6, [r5, #REC_HCPTR]
    read_sysreg r6, HDCR
    str     r6, [r5, #REC_HDCR]
    read_sysreg r6, VPIDR
    str     r6, [r5, #REC_VPIDR]
    read_sysreg r6, VMPIDR
    str     r6, [r5, #REC_VMPIDR]
    read_sysreg r6, ID_PFR1
    str     r6, [r5, #REC_ID_PFR1]
    tst     r6, #0xf0000000         @ GIC CPU interface through system registers
    beq     report
    read_sysreg r6, ICC_HSRE
    str     r6, [r5, #REC_ICC_HSRE]
    tst     r6, #1                  @ SRE: the ICH registers are reachable
    read_sysreg_if ne, r6, ICH_HCR
    strne   r6, [r5, #REC_ICH_HCR]
report:
    add     sp, r5, #BSS_STACK_TOP
    mov     r0, r5
    mov     r1, r4
    bl      test_kernel_main
2:  b       2b
