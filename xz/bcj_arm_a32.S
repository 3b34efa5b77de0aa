@ The ARM branch-call converter, decoding direction, in A32 (ARMv4): the routine that
@ bcj_arm.cpp holds for hosts, for the image. Byte accesses only, so the data may start at any
@ address.

#include "arch/asm_macros.inc"

DATA  .req r0
LAST  .req r1   @ the last word's address
BIAS  .req r2   @ start_position + 8 - data: a word's position + 8 is BIAS + its address
BYTE  .req r3
WORD  .req r12
UNTIL .req lr   @ the last address at which four more words fit

  .section .text.bcj_arm_decode, "ax", %progbits

@ A BL at DATA (its top byte seen): its absolute target back to an offset. Uses BYTE, WORD.
.macro convert_call
  ldrb  WORD, [DATA]
  ldrb  BYTE, [DATA, #1]
  orr   WORD, WORD, BYTE, lsl #8
  ldrb  BYTE, [DATA, #2]
  orr   WORD, WORD, BYTE, lsl #16
  add   BYTE, BIAS, DATA
  rsb   WORD, BYTE, WORD, lsl #2        @ (target << 2) - (position + 8)
  mov   WORD, WORD, lsr #2
  strb  WORD, [DATA]
  mov   WORD, WORD, lsr #8
  strb  WORD, [DATA, #1]
  mov   WORD, WORD, lsr #8
  strb  WORD, [DATA, #2]
.endm

@ One word: converted when its top byte is 0xeb (BL, condition "always").
.macro word_at offset
  ldrb  BYTE, [DATA, #(\offset + 3)]
  cmp   BYTE, #0xeb
  bne   .Lkept\@
  add   DATA, DATA, #\offset
  convert_call
  sub   DATA, DATA, #\offset
.Lkept\@:
.endm

@ bcj_arm_decode(r0 = data, r1 = size, r2 = start_position): as declared in bcj_arm.h.
@ AAPCS; keeps r4-r11, uses no stack but lr's slot.
func bcj_arm_decode
  subs  LAST, r1, #4
  movlo pc, lr                          @ no whole word
  stmfd sp!, {lr}
  add   BIAS, r2, #8
  sub   BIAS, BIAS, DATA
  add   LAST, DATA, LAST
  cmp   r1, #16
  blo   .Lone_word
  sub   UNTIL, LAST, #12
.Lfour_words:
  word_at 0
  word_at 4
  word_at 8
  word_at 12
  add   DATA, DATA, #16
  cmp   DATA, UNTIL
  bls   .Lfour_words
  cmp   DATA, LAST
  bhi   .Ldone
.Lone_word:
  word_at 0
  add   DATA, DATA, #4
  cmp   DATA, LAST
  bls   .Lone_word
.Ldone:
  ldmfd sp!, {pc}
endfunc bcj_arm_decode
