// Entry of the Arm run of the text layer: QEMU's ELF loader starts it in supervisor mode
// with the MMU off. Clears the BSS, takes the stack above it, runs the checks and ends QEMU
// through semihosting with the result.
        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start
_start:
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     sp, =arm_text_check_stack_top
        bl      arm_text_check_main
        // SYS_EXIT: application exit when every check passed, a run-time error otherwise.
        cmp     r0, #0
        ldreq   r1, =0x20026
        ldrne   r1, =0x20023
        mov     r0, #0x18
        svc     0x123456
2:      b       2b

        // SYS_WRITE0 of the NUL-terminated text in r0.
        .global semihost_write
semihost_write:
        mov     r1, r0
        mov     r0, #0x04
        svc     0x123456
        bx      lr
