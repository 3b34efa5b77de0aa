@ Run-time integer division for the whole image. The processors on the boot-loader road may
@ lack a divide instruction and go back to ARMv4, so this is a shift-and-subtract loop with
@ no CLZ, no BX and returns by `mov pc, lr`. It uses no stack, no GOT and no data, and may be
@ called before the start-up path has fixed up the GOT.
@
@ A zero divisor never returns: the routines branch to divide_by_zero_halt.

#include "arch/asm_macros.inc"

@ Unsigned division of \num by \den (\den not 0).
@ Out: \quot = quotient, \num = remainder. Destroys \den and \bit.
.macro unsigned_divide num, den, quot, bit
  mov \quot, #0
  mov \bit, #1
  @ Line the divisor up below the dividend (or at bit 31), keeping the quotient bit with it.
1:
  cmp \den, #0x80000000
  cmplo \den, \num
  movlo \den, \den, lsl #1
  movlo \bit, \bit, lsl #1
  blo 1b
  @ Take the divisor off wherever it fits, one quotient bit per step back down.
2:
  cmp \num, \den
  subhs \num, \num, \den
  orrhs \quot, \quot, \bit
  movs \bit, \bit, lsr #1
  movne \den, \den, lsr #1
  bne 2b
.endm

  .section .text.aeabi_division, "ax", %progbits

@ __aeabi_uidiv(r0 = dividend, r1 = divisor) -> r0 = quotient
@ __aeabi_uidivmod(r0 = dividend, r1 = divisor) -> r0 = quotient, r1 = remainder
@ Unsigned. Destroys r2, r3. No stack.
func __aeabi_uidivmod
func __aeabi_uidiv
  cmp r1, #0
  beq division_by_zero
  unsigned_divide r0, r1, r2, r3
  mov r1, r0
  mov r0, r2
  mov pc, lr
endfunc __aeabi_uidiv
endfunc __aeabi_uidivmod

@ __aeabi_idiv(r0 = dividend, r1 = divisor) -> r0 = quotient
@ __aeabi_idivmod(r0 = dividend, r1 = divisor) -> r0 = quotient, r1 = remainder
@ Signed, C semantics: the quotient is rounded toward zero and the remainder takes the sign
@ of the dividend; 0x80000000 / -1 wraps to 0x80000000 with remainder 0.
@ Destroys r2, r3, ip. No stack.
func __aeabi_idivmod
func __aeabi_idiv
  cmp r1, #0
  beq division_by_zero
  @ ip bit 31: the quotient is negative; ip bit 0: the dividend (and so the remainder) is.
  eor ip, r0, r1
  and ip, ip, #0x80000000
  orr ip, ip, r0, lsr #31
  cmp r0, #0
  rsblt r0, r0, #0
  cmp r1, #0
  rsblt r1, r1, #0
  unsigned_divide r0, r1, r2, r3
  tst ip, #0x80000000
  rsbne r2, r2, #0
  tst ip, #1
  rsbne r0, r0, #0
  mov r1, r0
  mov r0, r2
  mov pc, lr
endfunc __aeabi_idiv
endfunc __aeabi_idivmod

@ Tail call into the halt: it never returns, so the quotient that would follow is never made.
local_func division_by_zero
  b divide_by_zero_halt
endfunc division_by_zero
