@ The payload as the image stores it, and the kernel it must unpack to, for the driver check.
  .section .rodata.payload, "a", %progbits
  .balign 4
  .global kernel_payload
  .global kernel_payload_end
kernel_payload:
  .incbin PAYLOAD_FILE
kernel_payload_end:
  .balign 4
  .global expected_kernel
  .global expected_kernel_end
expected_kernel:
  .incbin KERNEL_FILE
expected_kernel_end:

