@ The boot-loader road, from the branch at byte 0 of the image to the kernel's first
@ instruction: processor mode, RAM base, kernel destination, early cache enable
@ (boot_entry); overlap test and self-copy (resume_point); GOT fix-up, BSS clear,
@ unpacking, clean, caches off and the exit (fixup_and_unpack, which the UEFI hand-over
@ entry joins). All of it runs on ARMv4; the HYP-only instructions live in hyp_stub.S.
@
@ Until the BSS is cleared the path keeps its state in the registers of
@ boot_registers.inc and in the supervisor mode's SPSR (the boot-mode record: the CPSR at
@ entry, whose mode 0x1a means a HYP start). No routine that reads the GOT runs before
@ the fix-up.

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"
#include "decompressor/boot_registers.inc"
#include "decompressor/startup_macros.inc"

@ The CPSR as the boot loader left it, held only until step 4 stores it in the SPSR. It and
@ the boot loader's r2 stay in low registers until supervisor mode is reached: r8-r12 are
@ banked in FIQ mode, so values put there before the switch would be lost.
entry_cpsr      .req r3

.section .text.boot_entry, "ax"

@ boot_entry: the target of the branch at byte 0.
@ In:  r1 = machine number, r2 = device tree or boot tags (0 for none), r0 ignored; any
@      mode (user, supervisor or another privileged mode, HYP); MMU and data cache off.
@ Out: continues at resume_point in supervisor mode with IRQ and FIQ masked (asynchronous
@      aborts too after a HYP start), the boot-mode record in the SPSR, sp = top of
@      image_stack, kernel_dest set (bit 0 set when the cache enable is deferred).
func boot_entry
  mrs     entry_cpsr, cpsr
  mov     machine_nr, r1
  bl      prepare_hyp_mode              @ acts only in HYP mode; keeps r0-r11

  tst     entry_cpsr, #3                @ user mode: mode bits 1:0 both clear
  bne     1f
  mov     r0, #MONITOR_ENTER_SVC        @ the debug monitor returns here in supervisor mode
  svc     #MONITOR_SVC_IMMEDIATE
1:
  @ Supervisor mode with IRQ and FIQ masked. Only an exception return leaves HYP mode.
  mrs     r0, cpsr
  and     r1, r0, #PSR_MODE_MASK
  bic     r0, r0, #PSR_MODE_MASK
  orr     r0, r0, #PSR_SVC_IRQ_FIQ_MASKED
  cmp     r1, #PSR_MODE_HYP
  msrne   cpsr_c, r0                    @ mode, I, F and T only; A and the flags stay
  bleq    hyp_leave_for_svc             @ exception return to the next instruction

  msr     spsr_cxsf, entry_cpsr         @ the boot-mode record
  mov     tree_addr, r2

  @ RAM base: the running address on a 128 MiB boundary, corrected from the device tree.
  @ The stack and the heap lie above this code: a heap end at or below it wrapped past 4 GiB.
  add_distance_word r1, layout_stack_top, r2
  add     r3, r1, #UNPACK_HEAP_SIZE
  cmp     r3, pc
  bls     halt_heap_wrap
  bic     sp, r1, #7                    @ a 4-mod-8 load address must not misalign C++
  mov     r0, pc
  and     r0, r0, #RAM_BASE_GUESS_MASK
  mov     r1, tree_addr
  bl      choose_ram_base
  add     kernel_dest, r0, #KERNEL_PLACEMENT_OFFSET

  @ Early cache enable, unless the section table 16 KiB below the kernel could fall into
  @ the image, its stack or its heap: then defer it (bit 0) until the image is out of
  @ the way. limit = running end of the BSS + 1 MiB + 16 KiB - 8.
  adr     r1, resume_point
  sub     r1, r1, #8
  ldr     r2, cache_headroom
  adds    r1, r1, r2
  mvncs   r1, #0                        @ a limit past 4 GiB is above every destination
early_enable_test:
  adr     r0, early_enable_test
  cmp     r0, kernel_dest
  cmplo   kernel_dest, r1
  orrlo   kernel_dest, kernel_dest, #1  @ here < destination < limit: defer
  blhs    cpu_caches_enable
endfunc boot_entry

@ resume_point: also where a copy of the image goes on after the self-copy.
@ In:  supervisor mode, kernel_dest, machine_nr, tree_addr, boot-mode record in the
@      SPSR; entered by falling out of boot_entry or by the jump into a copy.
@ Out: continues at fixup_and_unpack (no copy) or at resume_point in the copy; halts when
@      the kernel, the heap or the copy would end past 4 GiB.
func resume_point
  add_distance_word r10, layout_stack_top, r0   @ stack top
  bic     sp, r10, #7
  adr     r11, layout_stack_top
  ldr     r0, layout_image_end
  add     r11, r11, r0                  @ end of the image (of the file)
  read_unpacked_size r12, r0, r1
  mov     appended_size, #0

  @ Overlap test; kernel_dest is compared with its bit 0. (boot_entry, or the copy before it
  @ was made, has checked that the heap ends below 4 GiB.)
  adds    r2, kernel_dest, r12          @ end of the unpacked kernel
  bcs     halt_kernel_wrap
  add     r3, r10, #UNPACK_HEAP_SIZE    @ end of the heap
  adds    r0, r3, #SECTION_TABLE_SIZE
  bcs     1f                            @ no destination lies above a guard past 4 GiB
  cmp     kernel_dest, r0
  bhs     fixup_and_unpack              @ kernel above the heap with 16 KiB to spare
1:
  adr     r1, fixup_and_unpack
  cmp     r2, r1
  bls     fixup_and_unpack              @ kernel ends below all code still to run

  @ Self-copy to just above the kernel's end. The target lies above the source, so a
  @ top-down copy is safe even when the two overlap.
  adds    r0, r2, #SELF_COPY_GAP
  bcs     halt_copy_wrap
  bic     r0, r0, #(SELF_COPY_ALIGN - 1) @ target
  adr     r1, resume_point
  bic     r1, r1, #31                   @ source
  sub     copy_offset, r0, r1
  add     r3, r3, copy_offset           @ the copy's heap end lies above the target,
  cmp     r3, r0                        @ unless it wrapped past 4 GiB
  bls     halt_copy_wrap
  sub     r2, r11, r1
  add     r2, r2, #31
  bic     r2, r2, #31                   @ length
  add     r5, r1, r2                    @ end of the source (appended_size is free here)
  mov     r11, r1                       @ start of the source
  add     r12, r0, r2                   @ end of the target

  test_boot_mode_hyp r0
  bne     2f
  adr_far r0, hyp_trap_vectors
  add     r0, r0, copy_offset           @ the vectors as they will lie in the copy
  bl      hvc_change_vector_base        @ destroys r0, r1, lr only
2:
  mov     lr, r12
  mov     sp, r11                       @ no stack is used while the copy runs
3:
  ldmdb   r5!, {r0-r3, r9-r12}
  stmdb   lr!, {r0-r3, r9-r12}
  cmp     r5, sp
  bhi     3b

  @ Make the copy visible to instruction fetch (the copy up to its stack top).
  add     r0, sp, copy_offset
  add_distance_word r1, layout_stack_top, r2
  add     r1, r1, copy_offset
  bl      cpu_caches_clean_range
  adr     r0, resume_point
  add     pc, r0, copy_offset
endfunc resume_point

@ fixup_and_unpack: GOT fix-up, BSS clear, deferred cache enable, unpacking, clean,
@ caches off, exit. Joined by enter_from_uefi_stub. Code below this point may be
@ overwritten by the unpacked kernel once the overlap test has let it stay.
@ In:  kernel_dest (bit 0: enable still pending), appended_size = 0, machine_nr,
@      tree_addr, boot-mode record in the SPSR of the current mode, a stack at the top
@      of image_stack.
@ Out: the kernel, entered through jump_to_kernel (or through HYP mode after a HYP start).
func fixup_and_unpack
  adr     r0, layout_link_address
  ldmia   r0, {r1, r2, r3, r9, r10}     @ link address, BSS start/end, GOT start/end
  subs    r0, r0, r1                    @ load offset
  cmpeq   appended_size, #0
  beq     2f
  add     r2, r2, r0
  add     r3, r3, r0
  add     r9, r9, r0
  add     r10, r10, r0
1:
  cmp     r9, r10
  bhs     2f
  ldr     r1, [r9]
  add     r1, r1, r0
  cmp     r1, r2                        @ pointers into the BSS also move by the size of
  bcc     3f                            @ data appended behind the image (always 0 here)
  cmp     r1, r3
  addcc   r1, r1, appended_size
3:
  str     r1, [r9], #4
  b       1b
2:
  add     r2, r2, appended_size
  add     r3, r3, appended_size

  @ BSS clear, 16 bytes a step; up to 12 bytes beyond the end fall into the unused
  @ bottom of image_stack.
  mov     r0, #0
  mov     r1, #0
  mov     r9, #0
  mov     r10, #0
4:
  cmp     r2, r3
  stmcc   r2!, {r0, r1, r9, r10}
  bcc     4b

  tst     kernel_dest, #1
  bicne   kernel_dest, kernel_dest, #1
  blne    cpu_caches_enable

  @ unpack_kernel(destination, heap base = stack top, heap limit, machine number).
  @ The heap and the kernel must end below 4 GiB (checked again for the UEFI road).
  add_distance_word r9, layout_stack_top, r0
  bic     sp, r9, #7
  add     r10, r9, #UNPACK_HEAP_SIZE
  adr     r0, fixup_and_unpack
  cmp     r10, r0
  bls     halt_heap_wrap
  read_unpacked_size r11, r0, r1
  adds    r0, kernel_dest, r11
  bcs     halt_kernel_wrap
  mov     r0, kernel_dest
  mov     r1, r9
  mov     r2, r10
  mov     r3, machine_nr
  bl      unpack_kernel

  @ Write back the kernel, then the image's own working area: the GOT and data that the fix-up
  @ wrote, the BSS, the stack and the heap. Left dirty, those lines could later be written back
  @ over the kernel's memory (they may lie in its BSS) by a kernel that cleans by set/way or
  @ has written that memory with its caches off. r11 still holds the unpacked size: the
  @ procedure-call standard keeps it across unpack_kernel.
  mov     r0, kernel_dest
  add     r1, kernel_dest, r11
  bl      cpu_caches_clean_range
  adr     r2, working_area_start
  ldmia   r2, {r0, r1}
  add     r0, r0, r2
  add     r1, r1, r2
  bl      cpu_caches_clean_range
  bl      cpu_caches_disable

  test_boot_mode_hyp r0
  bne     jump_to_kernel
  adr_far r0, hyp_return_vectors
  bl      hvc_change_vector_base        @ in HYP mode (UEFI road) this ends in the kernel
  b       hvc_enter_kernel
working_area_start:                     @ the working area, as distances from this word
  .word   data_start - working_area_start
  .word   unpack_heap_end - working_area_start
endfunc fixup_and_unpack

@ Link-time words through which the start-up code finds where it runs. Words 1-5 are
@ link addresses (load offset = running address of word 1 minus its value); words 6, 7
@ and 9 are distances from the running address of word 6 or 9; word 8 is added to a
@ running address near resume_point.
.balign 4
object image_layout_words
layout_link_address:
  .word   layout_link_address
layout_bss_start:
  .word   bss_start
layout_bss_end:
  .word   bss_end
layout_got_start:
  .word   got_start
layout_got_end:
  .word   got_end
layout_stack_top:
  .word   image_stack_top - layout_stack_top
layout_image_end:
  .word   image_file_end - layout_stack_top
cache_headroom:
  .word   bss_end - resume_point + SECTION_TABLE_SIZE + 0x100000
layout_size_word:
  .word   unpacked_size_word - layout_size_word
endobject image_layout_words

@ The start-up path's halts for sums that wrapped past 4 GiB, reached by a conditional branch
@ before anything is unpacked. They lie out of line, behind the start-up code, which keeps the
@ code between fixup_and_unpack and the end of the clean routines short (see the self-copy
@ check in the linker script). The halt's stack goes just below resume_point: code that has
@ already run, and memory that exists even when the image's own stack top has wrapped.
.section .text.startup_halts, "ax"

local_func halt_kernel_wrap
  adr     r0, kernel_wrap_text
  b       1f
halt_heap_wrap:
  adr     r0, heap_wrap_text
  b       1f
halt_copy_wrap:
  adr     r0, copy_wrap_text
1:
  adr_far r1, resume_point
  bic     sp, r1, #7
  bl      halt_with_message
endfunc halt_kernel_wrap

kernel_wrap_text:
  .asciz  "The unpacked kernel would end past the top of the 32-bit address space"
heap_wrap_text:
  .asciz  "The unpack heap would end past the top of the 32-bit address space"
copy_wrap_text:
  .asciz  "The image's copy would end past the top of the 32-bit address space"

@ The self-copy's placement, for the linker script's check.
.global self_copy_gap, self_copy_align
.hidden self_copy_gap, self_copy_align
.set    self_copy_gap, SELF_COPY_GAP
.set    self_copy_align, SELF_COPY_ALIGN
