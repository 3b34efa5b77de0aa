/* kernel_payload and kernel_payload_end for host tests of unpack_kernel, as the image lays
   them out: the payload file (stream and size word) between the two symbols. */
.section .rodata
.balign 4
.global kernel_payload
.global kernel_payload_end
kernel_payload:
.incbin PAYLOAD_FILE
kernel_payload_end:
.section .note.GNU-stack, "", %progbits
