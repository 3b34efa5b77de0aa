@ The LZMA decoder's symbol loop in A32 (ARMv4): literals, matches and repeated matches with
@ the range decoder's state, the position, the state number and rep0 held in registers across
@ symbols. The C++ decoder (lzma2_decoder.cpp) calls it for the bulk of every chunk and
@ decodes the chunk's last symbols itself, where the input may end within a symbol; both
@ decode exactly the same way, bit for bit.
@
@ The range decoder is normalised before each bit here and after each bit in C++: the loop
@ normalises once more before it returns, so that both see the same state between symbols.

#include "arch/asm_macros.inc"
#include "xz/lzma_loop.h"

RANGE  .req r0
CODE   .req r1
IN     .req r2
PROBS  .req r3
DICT   .req r4
POS    .req r5
STATE  .req r6   @ also the base of a tree while a match is decoded
REP0   .req r7
PROB   .req r8
BOUND  .req r9
ADDR   .req r10
SYM    .req r11
AUX    .req r12  @ the literal coder, or the position state in a match
AUX2   .req lr

@ Stack frame (below the saved registers).
F_STATE_RECORD = 0
F_END          = 4
F_IN_LIMIT     = 8
F_PB_MASK      = 12
F_LIT_MASK     = 16
F_LIT_SHIFT    = 20
F_LIT_BASE     = 24
F_REP1         = 28
F_REP2         = 32
F_REP3         = 36
F_NEXT_STATE   = 40
F_LEN          = 44
F_SIZE         = 48

TOP = 1 << 24

@ range < 2^24: shift one more input byte into the code.
.macro rc_normalize
  cmp   RANGE, #TOP
  bhs   .Lnormalized\@
  ldrb  BOUND, [IN], #1
  orr   CODE, BOUND, CODE, lsl #8
  mov   RANGE, RANGE, lsl #8
.Lnormalized\@:
.endm

@ One adaptive bit with the probability at [\addr], which it updates. Leaves the flags "hs"
@ for a 1 and "lo" for a 0 (the carry is the bit).
.macro rc_bit addr
  rc_normalize
  ldrh  PROB, [\addr]
  mov   BOUND, RANGE, lsr #11
  mul   BOUND, PROB, BOUND
  cmp   CODE, BOUND
  bhs   .Lone\@
  mov   RANGE, BOUND
  rsb   BOUND, PROB, #2048
  add   PROB, PROB, BOUND, lsr #5
  strh  PROB, [\addr]
  b     .Ldone\@
.Lone\@:
  sub   RANGE, RANGE, BOUND
  sub   CODE, CODE, BOUND
  sub   PROB, PROB, PROB, lsr #5
  strh  PROB, [\addr]
.Ldone\@:
.endm

@ One level of a bit tree at \base: SYM = 2 * SYM + bit, with the probability base[SYM].
.macro tree_bit base
  add   ADDR, \base, SYM, lsl #1
  rc_bit ADDR
  adc   SYM, SYM, SYM
.endm

@ One level of a reverse bit tree at \base (index SYM): the bit goes into \value at the bit
@ that \mask holds.
.macro reverse_bit base, value, mask
  add   ADDR, \base, SYM, lsl #1
  rc_bit ADDR
  adc   SYM, SYM, SYM
  orrhs \value, \value, \mask
.endm

  .section .text.xz_lzma_symbol_loop, "ax", %progbits

@ xz_lzma_symbol_loop(r0 = struct lzma_loop_state *) -> r0 = 1 (stopped at the end or the
@ input limit; the record holds the state), 0 (corrupt data; the record is stale).
@ AAPCS: keeps r4-r11 and the stack; uses 48 bytes of stack besides the saved registers.
func xz_lzma_symbol_loop
  stmfd sp!, {r4-r11, lr}
  sub   sp, sp, #F_SIZE
  str   r0, [sp, #F_STATE_RECORD]
  ldr   AUX, [r0, #LOOP_END]
  str   AUX, [sp, #F_END]
  ldr   AUX, [r0, #LOOP_IN_LIMIT]
  str   AUX, [sp, #F_IN_LIMIT]
  ldr   AUX, [r0, #LOOP_PB_MASK]
  str   AUX, [sp, #F_PB_MASK]
  ldr   AUX, [r0, #LOOP_LITERAL_MASK]
  str   AUX, [sp, #F_LIT_MASK]
  ldr   AUX, [r0, #LOOP_LITERAL_SHIFT]
  str   AUX, [sp, #F_LIT_SHIFT]
  ldr   AUX, [r0, #LOOP_REP1]
  str   AUX, [sp, #F_REP1]
  ldr   AUX, [r0, #LOOP_REP2]
  str   AUX, [sp, #F_REP2]
  ldr   AUX, [r0, #LOOP_REP3]
  str   AUX, [sp, #F_REP3]
  ldr   PROBS, [r0, #LOOP_PROBS]
  add   AUX, PROBS, #(LZMA_LITERAL & 0xf00)
  add   AUX, AUX, #(LZMA_LITERAL & 0xff)
  str   AUX, [sp, #F_LIT_BASE]
  ldr   IN, [r0, #LOOP_IN]
  ldr   DICT, [r0, #LOOP_DICT]
  ldr   POS, [r0, #LOOP_POS]
  ldr   STATE, [r0, #LOOP_STATE]
  ldr   REP0, [r0, #LOOP_REP0]
  ldr   CODE, [r0, #LOOP_CODE]
  ldr   RANGE, [r0, #LOOP_RANGE]

.Lnext_symbol:
  ldr   AUX, [sp, #F_END]
  cmp   POS, AUX
  bhs   .Lstop
  ldr   AUX, [sp, #F_IN_LIMIT]
  cmp   IN, AUX
  bhs   .Lstop
  ldr   AUX, [sp, #F_PB_MASK]
  and   AUX, POS, AUX                   @ position state
  add   ADDR, PROBS, STATE, lsl #5
  add   ADDR, ADDR, AUX, lsl #1         @ is_match[state][pos_state]
  rc_bit ADDR
  bhs   lzma_match

@ A literal: its coder from the position and the previous byte (0 at the dictionary's start).
@ The labels without .L mark the parts for the benchmark that counts instructions by symbol.
lzma_literal:
  subs  AUX, POS, #1
  ldrbhs AUX, [DICT, AUX]
  movlo AUX, #0
  add   AUX, AUX, POS, lsl #8
  ldr   SYM, [sp, #F_LIT_MASK]
  and   AUX, AUX, SYM
  ldr   SYM, [sp, #F_LIT_SHIFT]
  mov   AUX, AUX, lsr SYM
  add   AUX, AUX, AUX, lsl #1
  ldr   SYM, [sp, #F_LIT_BASE]
  add   AUX, SYM, AUX, lsl #9           @ literal coder: 0x300 probabilities each
  mov   SYM, #1
  cmp   STATE, #7
  bhs   lzma_matched_literal
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
  tree_bit AUX
.Lliteral_done:
  strb  SYM, [DICT, POS]
  add   POS, POS, #1
  adr   AUX, state_after_literal
  ldrb  STATE, [AUX, STATE]
  b     .Lnext_symbol
@ The state after a literal, by the state before it.
state_after_literal:
  .byte 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5
  .balign 4
@ After a match the byte at rep0 predicts this one: while the bits agree, each is decoded with
@ the probabilities chosen by the predicted bit (OFFS = 0x100); from the first differing bit
@ on, with the plain ones (OFFS = 0). STATE and REP0 serve as scratch and are restored.
MATCH_BYTE .req r6
OFFS       .req r7
MATCH_BIT  .req lr
lzma_matched_literal:
  str   REP0, [sp, #F_NEXT_STATE]       @ kept here meanwhile
  str   STATE, [sp, #F_LEN]
  sub   AUX2, POS, REP0
  add   AUX2, DICT, AUX2
  ldrb  MATCH_BYTE, [AUX2, #-1]
  mov   OFFS, #0x100
.Lmatched_bit:
  mov   MATCH_BYTE, MATCH_BYTE, lsl #1
  and   MATCH_BIT, MATCH_BYTE, OFFS
  add   ADDR, OFFS, MATCH_BIT
  add   ADDR, ADDR, SYM
  add   ADDR, AUX, ADDR, lsl #1
  rc_bit ADDR
  adc   SYM, SYM, SYM
  movhs OFFS, MATCH_BIT
  eorlo OFFS, OFFS, MATCH_BIT
  cmp   SYM, #0x100
  blo   .Lmatched_bit
  ldr   REP0, [sp, #F_NEXT_STATE]
  ldr   STATE, [sp, #F_LEN]
  b     .Lliteral_done
  .unreq MATCH_BYTE
  .unreq OFFS
  .unreq MATCH_BIT

@ A match (AUX = position state).
lzma_match:
  add   ADDR, PROBS, #LZMA_IS_REP
  add   ADDR, ADDR, STATE, lsl #1
  rc_bit ADDR
  bhs   lzma_rep
  @ A new distance: the older ones move down.
  ldr   BOUND, [sp, #F_REP2]
  str   BOUND, [sp, #F_REP3]
  ldr   BOUND, [sp, #F_REP1]
  str   BOUND, [sp, #F_REP2]
  str   REP0, [sp, #F_REP1]
  cmp   STATE, #7
  movlo BOUND, #7
  movhs BOUND, #10
  str   BOUND, [sp, #F_NEXT_STATE]
  add   STATE, PROBS, #(LZMA_MATCH_LEN & 0xf00)
  add   STATE, STATE, #(LZMA_MATCH_LEN & 0xff)
  bl    lzma_length
  str   SYM, [sp, #F_LEN]
lzma_distance:
  cmp   SYM, #3
  movhs SYM, #3
  add   STATE, PROBS, #LZMA_DIST_SLOT
  add   STATE, STATE, SYM, lsl #7       @ dist_slot[min(len, 3)]
  mov   SYM, #1
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  sub   AUX, SYM, #64                   @ the slot
  cmp   AUX, #4
  movlo REP0, AUX
  blo   .Ldistance_done
  mov   AUX2, AUX, lsr #1
  sub   AUX2, AUX2, #1                  @ bits below the top two
  and   REP0, AUX, #1
  orr   REP0, REP0, #2
  mov   REP0, REP0, lsl AUX2
  cmp   AUX, #14
  bhs   .Lfar_distance
  @ The low bits from a reverse tree at dist_special + distance - slot.
  sub   STATE, REP0, AUX
  add   STATE, PROBS, STATE, lsl #1
  add   STATE, STATE, #(LZMA_DIST_SPECIAL & 0xf00)
  add   STATE, STATE, #(LZMA_DIST_SPECIAL & 0xff)
  mov   SYM, #1
  mov   AUX, #1
.Lspecial_bit:
  reverse_bit STATE, REP0, AUX
  mov   AUX, AUX, lsl #1
  subs  AUX2, AUX2, #1
  bne   .Lspecial_bit
  b     .Ldistance_done

.Lfar_distance:
  @ Bits of equal probability, then the lowest four from the alignment tree.
  sub   AUX2, AUX2, #4
  mov   SYM, #0
.Ldirect_bit:
  rc_normalize
  mov   RANGE, RANGE, lsr #1
  subs  CODE, CODE, RANGE
  addmi CODE, CODE, RANGE
  add   SYM, SYM, SYM
  addpl SYM, SYM, #1
  subs  AUX2, AUX2, #1
  bne   .Ldirect_bit
  add   REP0, REP0, SYM, lsl #4
  add   STATE, PROBS, #(LZMA_ALIGN & 0xf00)
  add   STATE, STATE, #(LZMA_ALIGN & 0xff)
  mov   SYM, #1
  reverse_bit STATE, REP0, #1
  reverse_bit STATE, REP0, #2
  reverse_bit STATE, REP0, #4
  reverse_bit STATE, REP0, #8           @ the end marker (0xffffffff) fails the test below
.Ldistance_done:
  ldr   SYM, [sp, #F_LEN]

@ Copies the match of length SYM + 2 at distance REP0 + 1; the next state waits in the frame.
lzma_copy:
  add   SYM, SYM, #2
  cmp   REP0, POS
  bhs   .Lcorrupt                       @ before the dictionary's start
  ldr   AUX, [sp, #F_END]
  sub   AUX, AUX, POS
  cmp   SYM, AUX
  bhi   .Lcorrupt                       @ past the chunk's end
  add   ADDR, DICT, POS
  sub   AUX, ADDR, REP0
  sub   AUX, AUX, #1
  add   POS, POS, SYM
  tst   SYM, #1
  ldrbne BOUND, [AUX], #1
  strbne BOUND, [ADDR], #1
  movs  SYM, SYM, lsr #1
  beq   .Lcopied
.Lcopy_two:
  ldrb  BOUND, [AUX], #1
  strb  BOUND, [ADDR], #1
  ldrb  BOUND, [AUX], #1
  strb  BOUND, [ADDR], #1
  subs  SYM, SYM, #1
  bne   .Lcopy_two
.Lcopied:
  ldr   STATE, [sp, #F_NEXT_STATE]
  b     .Lnext_symbol

@ A repeated match (AUX = position state).
lzma_rep:
  add   ADDR, PROBS, #LZMA_IS_REP0
  add   ADDR, ADDR, STATE, lsl #1
  rc_bit ADDR
  bhs   .Lrep_older
  add   ADDR, PROBS, #LZMA_IS_REP0_LONG
  add   ADDR, ADDR, STATE, lsl #5
  add   ADDR, ADDR, AUX, lsl #1
  rc_bit ADDR
  bhs   .Lrep_length
  @ One byte from rep0.
  cmp   REP0, POS
  bhs   .Lcorrupt
  sub   BOUND, POS, REP0
  add   BOUND, DICT, BOUND
  ldrb  BOUND, [BOUND, #-1]
  strb  BOUND, [DICT, POS]
  add   POS, POS, #1
  cmp   STATE, #7
  movlo STATE, #9
  movhs STATE, #11
  b     .Lnext_symbol

.Lrep_older:
  add   ADDR, PROBS, #LZMA_IS_REP1
  add   ADDR, ADDR, STATE, lsl #1
  rc_bit ADDR
  ldrlo SYM, [sp, #F_REP1]
  blo   .Lrep_rotated
  add   ADDR, PROBS, #LZMA_IS_REP2
  add   ADDR, ADDR, STATE, lsl #1
  rc_bit ADDR
  ldrlo SYM, [sp, #F_REP2]
  ldrhs SYM, [sp, #F_REP3]
  ldrhs BOUND, [sp, #F_REP2]
  strhs BOUND, [sp, #F_REP3]
  ldr   BOUND, [sp, #F_REP1]
  str   BOUND, [sp, #F_REP2]
.Lrep_rotated:
  str   REP0, [sp, #F_REP1]
  mov   REP0, SYM

.Lrep_length:
  cmp   STATE, #7
  movlo BOUND, #8
  movhs BOUND, #11
  str   BOUND, [sp, #F_NEXT_STATE]
  add   STATE, PROBS, #(LZMA_REP_LEN & 0xf00)
  add   STATE, STATE, #(LZMA_REP_LEN & 0xff)
  bl    lzma_length
  b     lzma_copy

.Lcorrupt:
  mov   r0, #0
  add   sp, sp, #F_SIZE
  ldmfd sp!, {r4-r11, pc}

.Lstop:
  rc_normalize
  ldr   AUX, [sp, #F_STATE_RECORD]
  str   RANGE, [AUX, #LOOP_RANGE]
  str   CODE, [AUX, #LOOP_CODE]
  str   IN, [AUX, #LOOP_IN]
  str   POS, [AUX, #LOOP_POS]
  str   STATE, [AUX, #LOOP_STATE]
  str   REP0, [AUX, #LOOP_REP0]
  ldr   BOUND, [sp, #F_REP1]
  str   BOUND, [AUX, #LOOP_REP1]
  ldr   BOUND, [sp, #F_REP2]
  str   BOUND, [AUX, #LOOP_REP2]
  ldr   BOUND, [sp, #F_REP3]
  str   BOUND, [AUX, #LOOP_REP3]
  mov   r0, #1
  add   sp, sp, #F_SIZE
  ldmfd sp!, {r4-r11, pc}
endfunc xz_lzma_symbol_loop

@ A match length minus 2 (0 to 271) into SYM, from the length model at STATE with the
@ position state in AUX. Uses STATE, PROB, BOUND, ADDR; returns through lr.
local_func lzma_length
  rc_bit STATE                          @ choice
  bhs   .Lnot_low
  add   STATE, STATE, #LZMA_LEN_LOW
  add   STATE, STATE, AUX, lsl #4
  mov   SYM, #1
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  sub   SYM, SYM, #8
  mov   pc, lr
.Lnot_low:
  add   ADDR, STATE, #LZMA_LEN_CHOICE2
  rc_bit ADDR
  bhs   .Lhigh
  add   STATE, STATE, #LZMA_LEN_MID
  add   STATE, STATE, AUX, lsl #4
  mov   SYM, #1
  tree_bit STATE
  tree_bit STATE
  tree_bit STATE
  mov   pc, lr                          @ 8 + (SYM - 8)
.Lhigh:
  add   STATE, STATE, #LZMA_LEN_HIGH
  mov   SYM, #1
.Lhigh_bit:
  tree_bit STATE
  cmp   SYM, #0x100
  blo   .Lhigh_bit
  sub   SYM, SYM, #240                  @ 16 + (SYM - 256)
  mov   pc, lr
endfunc lzma_length
