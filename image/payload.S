@ kernel_payload: the compressed kernel (one XZ stream) with unpacked_size_word, the
@ little-endian unpacked size, directly behind it. BOOT_PAYLOAD_FILE holds both.

#include "arch/asm_macros.inc"

#ifndef BOOT_PAYLOAD_FILE
#error "BOOT_PAYLOAD_FILE must name the payload file"
#endif

.section .kernel_payload, "a"
.balign 4
object kernel_payload
  .incbin BOOT_PAYLOAD_FILE
kernel_payload_end:
endobject kernel_payload

@ The size word is the payload file's last four bytes; the start-up code reads it byte
@ by byte, so its alignment does not matter.
.global unpacked_size_word
.hidden unpacked_size_word
.type unpacked_size_word, %object
.set unpacked_size_word, kernel_payload_end - 4
.size unpacked_size_word, 4

@ The end of the input that unpack_kernel hands to the decoder.
.global kernel_payload_end
.hidden kernel_payload_end
