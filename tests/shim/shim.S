@ The test shim: a stand-in boot loader or firmware for QEMU's virt board. QEMU places the image
@ under test, this shim and its parameter block (shim_params.inc) with -device loader and starts
@ the processor at the shim. The shim then starts the image in the way the block asks:
@   - at byte 0 in supervisor, HYP or user mode with r0 = 0, r1 and r2 from the block (in user
@     mode it answers the debug-monitor request SVC 0x123456 / r0 = 0x17 by returning to the
@     caller in supervisor mode, and passes every other semihosting request on to QEMU);
@   - through enter_from_uefi_stub(kernel_destination, new_tree, new_tree_size) in the firmware
@     states A (supervisor, MMU off; or MMU on with an identity map and caches on), B (HYP, HYP
@     MMU on with an identity map) and C (HYP, HYP MMU off).
@ QEMU itself leaves semihosting calls made in user mode alone unless -semihosting-config has
@ userspace=on (the runner never sets it): they reach this shim's SVC vector like any SVC. With
@ userspace=on QEMU would take them and abort on 0x17 ("Unsupported SemiHosting SWI 0x17").
@ Before a HYP start it can set the HYP registers to non-reset values, so that the image's own
@ settings become visible. Every exception that reaches the shim's vectors and is not the
@ monitor request ends the run with a message through semihosting and a failure exit.
@ CP15 registers are written as raw numbers on purpose (the shim shares no names with the image).
#include "tests/shim/shim_params.inc"

.syntax unified
.arm
.arch armv7-a
.arch_extension virt
.arch_extension sec

.section .text.shim_start, "ax", %progbits

.global shim_start
shim_start:
    adrl     r10, shim_start                 @ r10: the shim's running address for good
    add     r11, r10, #SHIM_PARAMS_OFFSET   @ r11: the parameter block for good
    add     sp, r10, #SHIM_STACK_OFFSET
    ldr     r0, [r11, #P_MAGIC]
    ldr     r1, =SHIM_MAGIC
    cmp     r0, r1
    adrlne   r0, msg_no_params
    bne     shim_fail
    ldr     r9, [r11, #P_MODE]              @ r9: the start mode for good
    cmp     r9, #MODE_UEFI_C
    adrlhi   r0, msg_bad_mode
    movhi   r1, r9
    bhi     shim_fail

    @ Own exception vectors for supervisor mode (monitor requests, unexpected exceptions).
    adrl     r0, svc_mode_vectors
    mcr     p15, 0, r0, c12, c0, 0          @ VBAR
    mrc     p15, 0, r0, c1, c0, 0           @ SCTLR
    bic     r0, r0, #(1 << 13)              @ V = 0: vectors at VBAR
    mcr     p15, 0, r0, c1, c0, 0
    isb

    mrs     r0, cpsr
    and     r0, r0, #0x1f
    cmp     r0, #0x1a
    beq     started_in_hyp
    cmp     r9, #MODE_HYP
    cmpne   r9, #MODE_UEFI_B
    cmpne   r9, #MODE_UEFI_C
    adrleq   r0, msg_needs_hyp
    moveq   r1, r9
    beq     shim_fail
    b       in_final_mode

started_in_hyp:
    bl      set_hyp_registers
    cmp     r9, #MODE_HYP
    cmpne   r9, #MODE_UEFI_B
    cmpne   r9, #MODE_UEFI_C
    beq     in_final_mode
    @ The start wants supervisor (or user) mode: leave HYP mode as firmware would.
    mov     r0, #0x1d3                      @ SVC, IRQ, FIQ and asynchronous aborts masked
    msr     spsr_cxsf, r0                   @ SPSR_hyp (the banked name is not usable in HYP mode)
    adrl     r0, in_final_mode
    msr     elr_hyp, r0
    eret

in_final_mode:
    add     sp, r10, #SHIM_STACK_OFFSET
    cmp     r9, #MODE_USR
    beq     start_in_user_mode
    cmp     r9, #MODE_UEFI_A_MMU_ON
    bleq    identity_map_on
    cmp     r9, #MODE_UEFI_B
    bleq    hyp_identity_map_on
    cmp     r9, #MODE_UEFI_A_MMU_OFF
    bhs     call_handover

@ Supervisor or HYP start at byte 0.
    mov     r0, #0
    ldr     r1, [r11, #P_R1]
    ldr     r2, [r11, #P_R2]
    ldr     r3, [r11, #P_IMAGE]
    adrl     lr, image_returned
    mov     pc, r3

start_in_user_mode:
    mov     r0, #0x1d0                      @ user mode, IRQ and FIQ masked
    msr     spsr_cxsf, r0
    ldr     lr, [r11, #P_IMAGE]
    mov     r0, #0
    ldr     r1, [r11, #P_R1]
    ldr     r2, [r11, #P_R2]
    movs    pc, lr

call_handover:
    ldr     r0, [r11, #P_KERNEL_DEST]
    ldr     r1, [r11, #P_NEW_TREE]
    ldr     r2, [r11, #P_NEW_TREE_SIZE]
    cmp     r2, #0
    bne     1f
    ldr     r2, [r1, #4]                    @ the tree's totalsize, big-endian
    rev     r2, r2
1:  ldr     r3, [r11, #P_IMAGE]
    ldr     r4, [r11, #P_ENTRY_OFFSET]
    add     r3, r3, r4
    blx     r3
image_returned:
    adrl     r0, msg_returned
    mov     r1, r9
    b       shim_fail

@ set_hyp_registers: in HYP mode. HVBAR = the block's value, or the shim's own HYP vectors; with
@ FLAG_HYP_DIRTY also HCR, HSTR, HCPTR, HDCR, VPIDR, VMPIDR, ORs into HSCTLR, changes SCTLR bits
@ and, where the GIC CPU interface has system registers, clears the enable for lower modes in
@ ICC_HSRE and sets ICH_HCR. Clobbers r0-r2.
set_hyp_registers:
    ldr     r0, [r11, #P_HVBAR]
    cmp     r0, #0
    adrleq   r0, hyp_mode_vectors
    mcr     p15, 4, r0, c12, c0, 0          @ HVBAR
    ldr     r0, [r11, #P_FLAGS]
    tst     r0, #FLAG_HYP_DIRTY
    beq     1f
    ldr     r0, [r11, #P_HCR]
    mcr     p15, 4, r0, c1, c1, 0           @ HCR
    ldr     r0, [r11, #P_HSTR]
    mcr     p15, 4, r0, c1, c1, 3           @ HSTR
    ldr     r0, [r11, #P_HCPTR]
    mcr     p15, 4, r0, c1, c1, 2           @ HCPTR
    ldr     r0, [r11, #P_HDCR]
    mcr     p15, 4, r0, c1, c1, 1           @ HDCR
    ldr     r0, [r11, #P_VPIDR]
    mcr     p15, 4, r0, c0, c0, 0           @ VPIDR
    ldr     r0, [r11, #P_VMPIDR]
    mcr     p15, 4, r0, c0, c0, 5           @ VMPIDR
    mrc     p15, 4, r1, c1, c0, 0           @ HSCTLR
    ldr     r0, [r11, #P_HSCTLR_OR]
    orr     r1, r1, r0
    mcr     p15, 4, r1, c1, c0, 0
    mrc     p15, 0, r1, c1, c0, 0           @ SCTLR
    ldr     r0, [r11, #P_SCTLR_CLEAR]
    bic     r1, r1, r0
    ldr     r0, [r11, #P_SCTLR_SET]
    orr     r1, r1, r0
    mcr     p15, 0, r1, c1, c0, 0
    mrc     p15, 0, r0, c0, c1, 1           @ ID_PFR1
    tst     r0, #0xf0000000                 @ GIC CPU interface through system registers
    beq     1f
    mrc     p15, 4, r1, c12, c9, 5          @ ICC_HSRE
    bic     r1, r1, #(1 << 3)               @ lower modes may not use it (QEMU ignores this)
    mcr     p15, 4, r1, c12, c9, 5
    isb
    ldr     r0, [r11, #P_ICH_HCR]
    mcr     p15, 4, r0, c12, c11, 0         @ ICH_HCR
1:  isb
    mov     pc, lr

@ identity_map_on: supervisor mode. Builds a flat section map at SHIM_L1_TABLE_OFFSET (device
@ memory below 0x40000000, write-back cacheable RAM above) and turns MMU and caches on, as UEFI
@ firmware leaves them. Clobbers r0-r4.
identity_map_on:
    add     r0, r10, #SHIM_L1_TABLE_OFFSET
    mov     r1, #0
    ldr     r2, =0x00000c16                 @ section, AP full access, device, XN
    ldr     r3, =0x00011c0e                 @ section, AP full access, TEX 1 C B: write-back, S
2:  cmp     r1, #0x400
    orrlo   r4, r2, r1, lsl #20
    orrhs   r4, r3, r1, lsl #20
    str     r4, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #0x1000
    blo     2b
    dsb
    mov     r1, #0
    mcr     p15, 0, r1, c2, c0, 2           @ TTBCR: short descriptors, TTBR0 only
    mcr     p15, 0, r0, c2, c0, 0           @ TTBR0
    ldr     r1, =0x55555555
    mcr     p15, 0, r1, c3, c0, 0           @ DACR: every domain client
    mov     r1, #0
    mcr     p15, 0, r1, c8, c7, 0           @ TLBIALL
    dsb
    isb
    mrc     p15, 0, r1, c1, c0, 0           @ SCTLR
    ldr     r2, =0x00001805                 @ M, C, Z, I
    orr     r1, r1, r2
    mcr     p15, 0, r1, c1, c0, 0
    isb
    mov     pc, lr

@ hyp_identity_map_on: HYP mode. Long-descriptor identity map with 1 GiB blocks at
@ SHIM_HYP_TABLE_OFFSET (device below 0x40000000, write-back RAM above), HYP MMU and caches on.
@ Clobbers r0-r4.
hyp_identity_map_on:
    add     r0, r10, #SHIM_HYP_TABLE_OFFSET
    ldr     r2, =0x00000445                 @ block, AttrIndx 1 (device), AP 01, AF
    ldr     r3, =0x00400000                 @ XN
    strd    r2, r3, [r0]
    ldr     r2, =0x40000741                 @ block, AttrIndx 0 (normal), AP 01, inner shareable, AF
    mov     r3, #0
    strd    r2, r3, [r0, #8]
    add     r2, r2, #0x40000000
    strd    r2, r3, [r0, #16]
    add     r2, r2, #0x40000000
    strd    r2, r3, [r0, #24]
    dsb
    ldr     r1, =0x000004ff                 @ HMAIR0: attr0 write-back, attr1 device
    mcr     p15, 4, r1, c10, c2, 0
    ldr     r1, =0x80003500                 @ HTCR: T0SZ 0, walks inner shareable write-back
    mcr     p15, 4, r1, c2, c0, 2
    mov     r1, #0
    mcrr    p15, 4, r0, r1, c2              @ HTTBR
    mcr     p15, 4, r1, c8, c7, 0           @ TLBIALLH
    dsb
    isb
    mrc     p15, 4, r1, c1, c0, 0           @ HSCTLR
    ldr     r2, =0x00001005                 @ M, C, I
    orr     r1, r1, r2
    mcr     p15, 4, r1, c1, c0, 0
    isb
    mov     pc, lr

@ Supervisor-mode vectors. Only the SVC slot has work: the debug monitor for a user-mode start.
    .balign 32
svc_mode_vectors:
    b       unexpected_reset
    b       unexpected_undefined
    b       monitor_call
    b       unexpected_prefetch_abort
    b       unexpected_data_abort
    b       unexpected_reserved
    b       unexpected_irq
    b       unexpected_fiq

@ monitor_call: a semihosting request from user mode (lr = after the SVC, SPSR = the caller's).
@ 0x17 returns to the caller in supervisor mode; other requests are made again from supervisor
@ mode, where QEMU serves them, and return to user mode.
monitor_call:
    push    {r2, r3}
    ldr     r2, [lr, #-4]
    bic     r2, r2, #0xff000000
    ldr     r3, =0x123456
    cmp     r2, r3
    pop     {r2, r3}
    bne     unexpected_svc
    cmp     r0, #0x17
    moveq   pc, lr                          @ stays in supervisor mode: that is the request
    svc     0x123456
    movs    pc, lr

unexpected_svc:
    sub     r1, lr, #4
    adrl     r0, msg_svc
    b       shim_fail
unexpected_reset:
    adrl     r0, msg_reset
    mov     r1, lr
    b       shim_fail
unexpected_undefined:
    sub     r1, lr, #4
    adrl     r0, msg_undefined
    b       report_fault
unexpected_prefetch_abort:
    sub     r1, lr, #4
    adrl     r0, msg_prefetch_abort
    b       report_fault
unexpected_data_abort:
    sub     r1, lr, #8
    adrl     r0, msg_data_abort
    b       report_fault
unexpected_reserved:
unexpected_irq:
unexpected_fiq:
    sub     r1, lr, #4
    adrl     r0, msg_interrupt
    b       shim_fail

@ report_fault: r0 message, r1 address of the faulting instruction; prints DFSR/DFAR and IFSR too.
report_fault:
    adrl    r12, shim_start
    add     sp, r12, #SHIM_STACK_OFFSET
    push    {r0, r1}
    adrl     r0, msg_fsr
    mrc     p15, 0, r1, c5, c0, 0           @ DFSR
    bl      print_hex_line
    adrl     r0, msg_far
    mrc     p15, 0, r1, c6, c0, 0           @ DFAR
    bl      print_hex_line
    adrl     r0, msg_ifsr
    mrc     p15, 0, r1, c5, c0, 1           @ IFSR
    bl      print_hex_line
    pop     {r0, r1}
    b       shim_fail

@ HYP-mode vectors: nothing the image does should reach them.
    .balign 32
hyp_mode_vectors:
    .rept 8
    b       unexpected_hyp_trap
    .endr

unexpected_hyp_trap:
    adrl    r12, shim_start
    add     sp, r12, #SHIM_STACK_OFFSET
    adrl     r0, msg_hsr
    mrc     p15, 4, r1, c5, c2, 0           @ HSR
    bl      print_hex_line
    adrl     r0, msg_hyp_trap
    mrs     r1, elr_hyp
    b       shim_fail

@ shim_fail: r0 message, r1 value. Prints "shim: <message> 0x<value>" and ends the run with a
@ failure status. Any mode but user.
shim_fail:
    adrl    r12, shim_start
    add     sp, r12, #SHIM_STACK_OFFSET
    bl      print_hex_line
    mov     r0, #0x18                       @ SYS_EXIT
    ldr     r1, =0x20023                    @ run-time error
    svc     0x123456
3:  b       3b

@ print_hex_line: r0 message, r1 value; "shim: <message> 0x<value>\n" through semihosting.
@ Clobbers r0-r5.
print_hex_line:
    mov     r4, r0
    mov     r5, r1
    push    {lr}
    adrl     r1, msg_prefix
    mov     r0, #0x04                       @ SYS_WRITE0
    svc     0x123456
    mov     r1, r4
    mov     r0, #0x04
    svc     0x123456
    adrl     r1, msg_hex
    mov     r0, #0x04
    svc     0x123456
    mov     r4, #28
4:  lsr     r0, r5, r4
    and     r0, r0, #0xf
    adrl     r1, hex_digits
    add     r1, r1, r0
    mov     r0, #0x03                       @ SYS_WRITEC
    svc     0x123456
    subs    r4, r4, #4
    bpl     4b
    adrl     r1, msg_newline
    mov     r0, #0x04
    svc     0x123456
    pop     {pc}

    .ltorg

msg_prefix:          .asciz "shim: "
msg_hex:             .asciz " 0x"
msg_newline:         .asciz "\n"
hex_digits:          .ascii "0123456789abcdef"
msg_no_params:       .asciz "no parameter block at shim + 0x3000, found"
msg_bad_mode:        .asciz "unknown start mode"
msg_needs_hyp:       .asciz "this start mode needs a HYP start (virtualization=on), mode"
msg_returned:        .asciz "the image returned to the shim, mode"
msg_svc:             .asciz "SVC that is no semihosting request at"
msg_reset:           .asciz "reset vector taken, lr"
msg_undefined:       .asciz "undefined instruction at"
msg_prefetch_abort:  .asciz "prefetch abort at"
msg_data_abort:      .asciz "data abort at"
msg_interrupt:       .asciz "interrupt taken, lr - 4 ="
msg_fsr:             .asciz "DFSR"
msg_far:             .asciz "DFAR"
msg_ifsr:            .asciz "IFSR"
msg_hsr:             .asciz "unexpected trap to HYP mode, HSR"
msg_hyp_trap:        .asciz "trapped at ELR_hyp"
    .balign 4
