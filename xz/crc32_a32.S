@ The eight-bytes-a-step part of the CRC-32 in A32 (ARMv4), with the eight table bases held in
@ registers for the whole run; crc32.cpp does the bytes before and behind it.

#include "arch/asm_macros.inc"

CRC   .req r0
WORDS .req r1
COUNT .req r2
LOW   .req r3
HIGH  .req r12
ENTRY .req lr

  .section .text.xz_crc32_blocks, "ax", %progbits

@ One table lookup: CRC ^= table[the byte of \word at bit \shift].
.macro lookup table, word, shift
.if \shift == 0
  and   ENTRY, \word, #0xff
  ldr   ENTRY, [\table, ENTRY, lsl #2]
.elseif \shift == 24
  mov   ENTRY, \word, lsr #24
  ldr   ENTRY, [\table, ENTRY, lsl #2]
.else
  and   ENTRY, \word, #(0xff << \shift)
  ldr   ENTRY, [\table, ENTRY, lsr #(\shift - 2)]
.endif
  eor   CRC, CRC, ENTRY
.endm

@ xz_crc32_blocks(r0 = crc, inverted; r1 = 4-byte aligned words; r2 = count of 8-byte blocks,
@ at least 1; r3 = the byte table; [sp] = the seven tables of a byte followed by 1 to 7 zero
@ bytes, 256 words each) -> r0 = the crc behind the blocks, inverted as it came.
@ AAPCS; keeps r4-r11.
func xz_crc32_blocks
  stmfd sp!, {r4-r11, lr}
  mov   r4, r3
  ldr   r5, [sp, #36]
  add   r6, r5, #0x400
  add   r7, r5, #0x800
  add   r8, r5, #0xc00
  add   r9, r5, #0x1000
  add   r10, r5, #0x1400
  add   r11, r5, #0x1800
.Lblock:
  ldmia WORDS!, {LOW, HIGH}
  eor   LOW, LOW, CRC
  and   ENTRY, LOW, #0xff
  ldr   CRC, [r11, ENTRY, lsl #2]
  lookup r10, LOW, 8
  lookup r9, LOW, 16
  lookup r8, LOW, 24
  lookup r7, HIGH, 0
  lookup r6, HIGH, 8
  lookup r5, HIGH, 16
  lookup r4, HIGH, 24
  subs  COUNT, COUNT, #1
  bne   .Lblock
  ldmfd sp!, {r4-r11, pc}
endfunc xz_crc32_blocks
