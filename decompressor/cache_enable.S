@ Turning the caches on: the enable entry point, the flat 1 MiB section table, and one enable
@ routine per processor family (chosen by cpu_cache_ops_table, see cache_ops.S).
@
@ Every routine here runs without a stack and writes no memory but the section table. It may
@ destroy r0-r3, r9-r12 and lr, and keeps kernel_dest, appended_size, copy_offset, machine_nr,
@ tree_addr and sp. The enable routines expect MMU (or protection unit) and data cache off.

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"
#include "decompressor/boot_registers.inc"
#include "image/layout.h"

  .section .text.cache_enable, "ax", %progbits

@ cpu_caches_enable: turn MMU (or protection unit) and caches on for this processor.
@ In: kernel_dest with bit 0 clear; lr = return address. Out: nothing.
@ Runs the enable slot of the processor's row; returns to lr.
func cpu_caches_enable
  mov r3, #8                     @ enable_slot: third word of a row
  b cpu_cache_dispatch
endfunc cpu_caches_enable

@ build_section_table: write the 4096-entry flat mapping of 1 MiB sections.
@ In: kernel_dest, r2 = attribute value for cacheable sections (0x1e or 0x0e), r12 = the
@ return address of cpu_caches_enable's caller (every enable routine keeps it there), lr.
@ Out: r3 = table base, (kernel_dest - 16 KiB) rounded down to 16 KiB.
@ Destroys r0, r1, r9-r11. Keeps r2, r12. Writes the table and nothing else.
@ Sections in the 256 MiB window from the table base (rounded down to 256 KiB) are cacheable;
@ a window that would run past 4 GiB is cut at the top of the address space. The section of
@ this code and the one after it are cacheable (and executable) wherever they lie (past the
@ last section there is no entry: nothing is written there), and so is the section of the
@ caller's return address: outside the window every other section is execute-never on v7,
@ and the call site may lie in the MiB below this code.
func build_section_table
  sub r3, kernel_dest, #SECTION_TABLE_SIZE
  mov r3, r3, lsr #SECTION_TABLE_SHIFT
  mov r3, r3, lsl #SECTION_TABLE_SHIFT   @ table base
  mov r9, r3, lsr #18
  mov r9, r9, lsl #18            @ window start
  adds r10, r9, #0x10000000      @ window end
  mvncs r10, #0                  @ wrapped: the window reaches the top of the address space
  orr r11, r2, #0xc00
  orr r11, r11, #0x02            @ low bits of a window entry: section, AP = 0b11, attribute
  mov r1, #0                     @ section base
1:
  cmp r1, r9
  cmphs r10, r1                  @ hi: window start <= base < window end
  orrhi r0, r1, r11
  orrls r0, r1, #0xc00
  orrls r0, r0, #0x12            @ uncached, unbuffered, execute-never on v7
  str r0, [r3, r1, lsr #18]      @ entry number = base >> 20, four bytes each
  adds r1, r1, #0x100000
  bne 1b                         @ the base wraps to 0 after the last section

  adr r1, .
  mov r1, r1, lsr #20            @ section of the running code
  orr r0, r2, #0xc00
  orr r0, r0, #0x4
  orr r0, r0, r1, lsl #20
  str r0, [r3, r1, lsl #2]
  add r1, r1, #1
  cmp r1, #4096
  addlo r0, r0, #0x100000
  strlo r0, [r3, r1, lsl #2]
  mov r1, r12, lsr #20           @ the caller's section
  orr r0, r2, #0xc00
  orr r0, r0, #0x4
  orr r0, r0, r1, lsl #20
  str r0, [r3, r1, lsl #2]
  mov pc, lr
endfunc build_section_table

@ paging_common_enable: point the MMU at the section table and switch it on.
@ In: r0 = control value prepared by the enable routine, r3 = table base, lr.
@ Sets M, C, W in the control value; all domains manager. Destroys r0, r1.
@ The control-register write, its read-back and the return share one 32-byte block; the
@ return address depends on the read-back value, so the return waits for it.
func paging_common_enable
  orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
  write_sysreg r3, TTBR0
  mvn r1, #0
  write_sysreg r1, DACR
  .balign 32
  write_sysreg r0, SCTLR
  read_sysreg r0, SCTLR
  sub pc, lr, r0, lsr #32
endfunc paging_common_enable

@ v4_paging_cache_enable: flat mapping, MMU, caches and write buffer on (ARMv4 to ARMv6).
@ In: kernel_dest, lr. Destroys r0-r3, r9-r12.
func v4_paging_cache_enable
  mov r12, lr
  mov r2, #0x1e
  bl build_section_table
  mov r1, #(SCTLR_I | SCTLR_RR)
  orr r1, r1, #(SCTLR_P | SCTLR_D)
@ The rest of the enable, shared with fa526_cache_enable: r1 = the control bits to set,
@ r3 = table base, r12 = return address.
paging_enable_tail:
  mov r0, #0
  sysop CP15DSB, r0              @ drain the write buffer: the table is in memory
  sysop TLBIALL, r0
  read_sysreg r0, SCTLR
  orr r0, r0, r1
  bl paging_common_enable
  mov r0, #0
  sysop TLBIALL, r0
  mov pc, r12
endfunc v4_paging_cache_enable

@ v6_paging_cache_enable: as v4_paging_cache_enable, with alignment faults off and unaligned
@ access on first (ARM11). In: kernel_dest, lr. Destroys r0-r3, r9-r12.
func v6_paging_cache_enable
  read_sysreg r0, SCTLR
  bic r0, r0, #SCTLR_A
  orr r0, r0, #SCTLR_U
  write_sysreg r0, SCTLR
  b v4_paging_cache_enable
endfunc v6_paging_cache_enable

@ fa526_cache_enable: flat mapping, MMU, caches and write buffer on (Faraday FA526): both
@ caches invalidated first, then the steps of v4_paging_cache_enable with I as the only
@ extra control bit. In: kernel_dest, lr. Destroys r0-r3, r9-r12.
func fa526_cache_enable
  mov r12, lr
  mov r2, #0x1e
  bl build_section_table
  mov r0, #0
  sysop IDCIALL, r0
  mov r1, #SCTLR_I
  b paging_enable_tail
endfunc fa526_cache_enable

@ v7_paging_cache_enable: processors of the CPUID scheme. With the virtual memory system
@ (ID_MMFR0 bits 3:0 not 0): flat mapping with domain 0 client, short descriptors through
@ TTBR0, MMU and caches on. Without it: caches on, MMU left off, no table.
@ In: kernel_dest, lr. Destroys r0-r3, r9-r12.
func v7_paging_cache_enable
  mov r12, lr
  bl v7_enable_cp15_barriers
  read_sysreg r0, ID_MMFR0
  ands r2, r0, #ID_MMFR0_VMSA_MASK @ r2 = 0: no virtual memory system
  movne r2, #0x0e
  blne build_section_table       @ r3 = table base; keeps r2
  mov r0, #0
  sysop CP15DSB, r0
  cmp r2, #0                     @ from here on, ne: the virtual memory system is present
  sysop_if ne, TLBIALL, r0
  read_sysreg r0, SCTLR
  bic r0, r0, #SCTLR_TRE
  orr r0, r0, #(SCTLR_I | SCTLR_RR)
  orr r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)   @ W, P: should-be-one bits here
  bic r0, r0, #SCTLR_A
  orr r0, r0, #SCTLR_U
  beq 1f
  orr r0, r0, #SCTLR_M
  write_sysreg r3, TTBR0
  mvn r1, #0x2                   @ domain 0 client, domains 1-15 manager
  write_sysreg r1, DACR
  read_sysreg r1, TTBCR
  bic r1, r1, #TTBCR_EAE         @ short descriptors
  bic r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK) @ TTBR0 walks serve the whole address space
  write_sysreg r1, TTBCR
1:
  mov r1, #0
  sysop CP15ISB, r1
  write_sysreg r0, SCTLR
  read_sysreg r0, SCTLR
  sysop CP15ISB, r1
  mov pc, r12
endfunc v7_paging_cache_enable

@ v7_enable_cp15_barriers: processors of the CPUID scheme honour the CP15 barrier operations
@ only while SCTLR.CP15BEN (bit 5) is set. Sets it when it is clear and synchronises before
@ returning: the new value is only certain after a context synchronisation, which the CP15
@ ISB cannot give while it may still be disabled. Processors whose CTR has the ARMv7 format
@ (bit 31 set) have the ISB instruction; the ARM11 cores of the scheme (ARMv6 format) lack it
@ and always allow the CP15 form.
@ In: lr. Destroys r2 and the flags; keeps every other register. No stack.
func v7_enable_cp15_barriers
  read_sysreg r2, SCTLR
  tst r2, #SCTLR_CP15BEN
  movne pc, lr
  orr r2, r2, #SCTLR_CP15BEN
  write_sysreg r2, SCTLR
  read_sysreg r2, CTR
  tst r2, #CTR_FORMAT_V7
  bne armv7_isb_return
  mov r2, #0
  sysop CP15ISB, r2
  mov pc, lr
endfunc v7_enable_cp15_barriers

@ v4_region_cache_enable: protection unit with separate caches (ARM940T, ARM946E-S): region 7
@ covers 4 GiB, cacheable, bufferable, full access. In: lr. Destroys r0.
func v4_region_cache_enable
  mov r0, #0x3f                  @ base 0, size 4 GiB, enabled
  write_sysreg r0, PU_REGION7_D
  write_sysreg r0, PU_REGION7_I
  mov r0, #0x80                  @ only region 7
  write_sysreg r0, PU_CACHE_D
  write_sysreg r0, PU_CACHE_I
  write_sysreg r0, PU_BUFFER
  mov r0, #0xc000                @ region 7 full access, the others none
  write_sysreg r0, PU_ACCESS_I
  write_sysreg r0, PU_ACCESS_D
  mov r0, #0
  sysop CP15DSB, r0
  sysop ICIALLU, r0
  sysop DCIALL, r0
  read_sysreg r0, SCTLR
  orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)  @ protection unit, data cache, bits 3 and 5
  orr r0, r0, #SCTLR_I
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop ICIALLU, r0
  sysop DCIALL, r0
  mov pc, lr
endfunc v4_region_cache_enable

@ v3_region_cache_enable: protection unit with one unified cache (ARM740T): region 7 covers
@ 4 GiB, cacheable, bufferable, full access. In: lr. Destroys r0.
func v3_region_cache_enable
  mov r0, #0x3f
  write_sysreg r0, PU_REGION7_D
  mov r0, #0x80
  write_sysreg r0, PU_CACHE_D
  write_sysreg r0, PU_BUFFER
  mov r0, #0xc000
  write_sysreg r0, PU_ACCESS_D
  mov r0, #0
  sysop IDCIALL_V3, r0
  read_sysreg r0, SCTLR
  orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)  @ protection unit, cache, write buffer
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop IDCIALL_V3, r0
  mov pc, lr
endfunc v3_region_cache_enable

.arch armv7-a

@ armv7_isb_return: the ISB instruction, then return to lr. ARMv7 only: reached from
@ v7_enable_cp15_barriers after CTR has shown the ARMv7 format.
func armv7_isb_return
  isb
  mov pc, lr
endfunc armv7_isb_return
