@ The processor-type table with its dispatcher, and the disable and clean routines.
@
@ The dispatcher, the table, cpu_caches_disable with the disable routines and
@ cpu_caches_clean_range with the clean routines lie together in this order: the hand-over
@ entry cleans them as one range. Every routine here runs without a stack, writes no memory, may
@ destroy r0-r3, r9-r12 and lr, and keeps kernel_dest, appended_size, copy_offset,
@ machine_nr, tree_addr and sp.

#include "arch/asm_macros.inc"
#include "arch/sysregs.h"
#include "decompressor/boot_registers.inc"
#include "decompressor/cache_macros.inc"

  .section .text.cache_ops, "ax", %progbits

@ cpu_cache_dispatch: run the selected slot of the first row that matches this processor.
@ In: r3 = offset of the slot in a row (8 enable, 12 disable, 16 clean), lr = the entry
@ point's caller; r0, r1 pass through untouched (the clean range).
@ The slot runs with r9 = MIDR and lr unchanged, so its routine returns straight to the
@ caller. Destroys r9-r12. The last row matches everything: the walk needs no end test.
func cpu_cache_dispatch
  read_sysreg r9, MIDR
  adr r12, cpu_cache_ops_table
1:
  ldr r10, [r12]                 @ cpu_id_value
  ldr r11, [r12, #4]             @ cpu_id_mask
  eor r10, r10, r9
  tst r10, r11
  addeq pc, r12, r3              @ execute the slot; it branches relative to its own address
  add r12, r12, #20
  b 1b
endfunc cpu_cache_dispatch

@ A slot is one instruction: a branch to the routine, or a return to the caller ("none").
.macro cache_slot routine
  .ifc \routine, none
    mov pc, lr
  .else
    b \routine
  .endif
.endm

.macro cache_row value, mask, enable, disable, clean
  .word \value, \mask
  cache_slot \enable
  cache_slot \disable
  cache_slot \clean
.endm

@ Five words a row: MIDR value, MIDR mask, enable, disable and clean slots. A row matches
@ when ((value ^ MIDR) & mask) == 0; the first match wins, so the family rows at the end
@ only catch what the specific rows above them left.
object cpu_cache_ops_table
  @ Arm cores before the ARM7 family (bits 15:12 = 0)
  cache_row 0x41000000, 0xff00f000, none, none, none
  @ early ARM7 cores: Arm parts 0x700-0x71f with bits 23:19 = 0
  cache_row 0x41007000, 0xfff8fe00, none, none, none
  @ ARM720T
  cache_row 0x41807200, 0xffffff00, v4_paging_cache_enable, v4_paging_cache_disable, none
  @ ARM740T
  cache_row 0x41007400, 0xff00ff00, v3_region_cache_enable, v3_region_cache_disable, v3_region_cache_clean
  @ ARM940T, ARM946E-S
  cache_row 0x41009400, 0xff00ff00, v4_region_cache_enable, v4_region_cache_disable, v4_region_cache_clean
  @ ARM926EJ-S
  cache_row 0x41069260, 0xff0ffff0, v4_paging_cache_enable, v4_paging_cache_disable, v5tej_dcache_clean
  @ the remaining ARM7 family, any implementer
  cache_row 0x00007000, 0x0000f000, none, none, none
  @ SA-110
  cache_row 0x4401a100, 0xffffffe0, v4_paging_cache_enable, v4_paging_cache_disable, v4_dcache_sweep
  @ SA-1100
  cache_row 0x6901b110, 0xfffffff0, v4_paging_cache_enable, v4_paging_cache_disable, v4_dcache_sweep
  @ Marvell, architecture 5, parts 0x690-0x69f
  cache_row 0x56056900, 0xffffff00, v4_paging_cache_enable, v4_paging_cache_disable, v4_dcache_sweep
  @ Marvell, variant 1, architecture 5, parts 0x800-0x8ff
  cache_row 0x56158000, 0xfffff000, v4_paging_cache_enable, v4_paging_cache_disable, v5tej_dcache_clean
  @ Marvell, architecture 5, any other part
  cache_row 0x56050000, 0xff0f0000, v4_paging_cache_enable, v4_paging_cache_disable, v5tej_dcache_clean
  @ Faraday FA526
  cache_row 0x66015261, 0xff01fff1, fa526_cache_enable, v4_paging_cache_disable, fa526_dcache_clean
  @ any other ARMv4T core
  cache_row 0x00020000, 0x000f0000, v4_paging_cache_enable, v4_paging_cache_disable, v4_dcache_sweep
  @ any other ARMv5TE core
  cache_row 0x00050000, 0x000f0000, v4_paging_cache_enable, v4_paging_cache_disable, v4_dcache_sweep
  @ any other ARMv5TEJ core
  cache_row 0x00060000, 0x000f0000, v4_paging_cache_enable, v4_paging_cache_disable, v5tej_dcache_clean
  @ ARMv6 cores with parts 0xb00-0xbff (ARM11)
  cache_row 0x0007b000, 0x000ff000, v6_paging_cache_enable, v4_paging_cache_disable, v6_dcache_clean
  @ every processor of the CPUID scheme
  cache_row 0x000f0000, 0x000f0000, v7_paging_cache_enable, v7_paging_cache_disable, v7_dcache_clean
  @ any other processor: caches left as they are
  cache_row 0x00000000, 0x00000000, none, none, none
endobject cpu_cache_ops_table

  .balign 32                     @ no-op fill up to cpu_caches_disable

@ cpu_caches_disable: turn MMU (or protection unit) and data cache off; cleans nothing.
@ In: lr. Runs the disable slot of the processor's row; returns to lr.
func cpu_caches_disable
  mov r3, #12                    @ disable_slot: fourth word of a row
  b cpu_cache_dispatch
endfunc cpu_caches_disable

@ v4_paging_cache_disable: MMU, data cache and write buffer off (M, C, W), then invalidate
@ both caches and the TLBs. The instruction cache stays as it is. Destroys r0.
func v4_paging_cache_disable
  read_sysreg r0, SCTLR
  bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop IDCIALL, r0
  sysop TLBIALL, r0
  mov pc, lr
endfunc v4_paging_cache_disable

@ v7_paging_cache_disable: MMU and data cache off (M, C), then invalidate the TLB and the
@ branch predictor; the caches keep their contents. Destroys r0.
func v7_paging_cache_disable
  read_sysreg r0, SCTLR
  bic r0, r0, #(SCTLR_M | SCTLR_C)
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop TLBIALL, r0
  sysop BPIALL, r0
  sysop CP15DSB, r0
  sysop CP15ISB, r0
  mov pc, lr
endfunc v7_paging_cache_disable

@ v4_region_cache_disable: protection unit, data cache and bit 3 off, then drain the write
@ buffer and invalidate both caches; the region registers stay. Destroys r0.
func v4_region_cache_disable
  read_sysreg r0, SCTLR
  bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop CP15DSB, r0
  sysop DCIALL, r0
  sysop ICIALLU, r0
  mov pc, lr
endfunc v4_region_cache_disable

@ v3_region_cache_disable: protection unit, cache and write buffer off, then invalidate the
@ cache; the region registers stay. Destroys r0.
func v3_region_cache_disable
  read_sysreg r0, SCTLR
  bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
  write_sysreg r0, SCTLR
  mov r0, #0
  sysop IDCIALL_V3, r0
  mov pc, lr
endfunc v3_region_cache_disable

@ cpu_caches_clean_range: write the data cache back and invalidate it over [r0, r1) (or the
@ whole cache), invalidate the instruction cache. In: r0 = start, r1 = end (first address
@ past the range), kernel_dest whose bit 0 set means the caches are still off (then only
@ the barrier and instruction-side steps of the processor's routine run), lr.
@ Runs the clean slot of the processor's row; returns to lr.
func cpu_caches_clean_range
  mov r3, #16                    @ clean_slot: fifth word of a row
  b cpu_cache_dispatch
endfunc cpu_caches_clean_range

@ v7_dcache_clean: CPUID-scheme cores. By line over [r0, r1) with the smallest data-cache
@ line of CTR, or the whole data cache where ID_MMFR1 offers whole-cache operations.
@ Every line from the one holding r0 to the one holding r1 - 1 is cleaned once, in rising
@ order (unsigned compare: a range across 0x80000000 is fine). With the caches still off only
@ the barrier enable, the barriers and the instruction-cache invalidate. Destroys r0-r3, r12.
func v7_dcache_clean
  mov r12, lr
  bl v7_enable_cp15_barriers     @ keeps r0, r1
  skip_data_cache_work_if_pending 3f
  read_sysreg r2, ID_MMFR1
  tst r2, #ID_MMFR1_L1_WHOLE_MASK
  beq 1f
  mov r2, #0
  sysop DCCIALL, r2
  b 3f
1:
  read_sysreg r2, CTR
  mov r2, r2, lsr #16
  and r2, r2, #0xf               @ log2 of the data line in words
  mov r3, #4
  mov r2, r3, lsl r2             @ line size in bytes
  sub r3, r2, #1
  bic r0, r0, r3                 @ first line
  sub r1, r1, #1
  bic r1, r1, r3                 @ last line
2:
  sysop DCCIMVAC, r0
  cmp r0, r1
  add r0, r0, r2
  blo 2b
3:
  mov r2, #0
  sysop CP15DSB, r2
  sysop ICIALLU, r2
  sysop CP15DSB, r2
  sysop CP15ISB, r2
  mov pc, r12
endfunc v7_dcache_clean

@ v6_dcache_clean: ARM11. Whole data cache, instruction cache, whole unified cache, write
@ buffer; with the caches still off only the instruction cache and the drain. Destroys r2.
func v6_dcache_clean
  mov r2, #0
  tst kernel_dest, #1            @ the flags survive the CP15 writes below
  bne 1f
  sysop DCCIALL, r2
1:
  sysop ICIALLU, r2
  bne 2f
  sysop UCCIALL, r2
2:
  sysop CP15DSB, r2
  mov pc, lr
endfunc v6_dcache_clean

@ v5tej_dcache_clean: ARMv5TEJ cores. Test, clean and invalidate until the data cache reports
@ clean (Z set), then instruction cache and write buffer; with the caches still off only the
@ last two. Destroys r2 and the flags.
func v5tej_dcache_clean
  skip_data_cache_work_if_pending 2f
1:
  read_sysreg APSR_nzcv, DCTESTCI
  bne 1b
2:
  mov r2, #0
  sysop ICIALLU, r2
  sysop CP15DSB, r2
  mov pc, lr
endfunc v5tej_dcache_clean

@ fa526_dcache_clean: Faraday FA526. Whole data cache, instruction cache, write buffer; with
@ the caches still off only the last two. Destroys r2.
func fa526_dcache_clean
  mov r2, #0
  tst kernel_dest, #1            @ the flags survive the CP15 writes below
  sysop_if eq, DCCIALL, r2
  sysop ICIALLU, r2
  sysop CP15DSB, r2
  mov pc, lr
endfunc fa526_dcache_clean

@ v4_dcache_sweep: cores that can only clean by displacement. Reads one word per line over
@ twice the data cache, from this code (rounded down to 64 bytes) upwards: the image lies
@ there and is larger than the largest sweep (192 KiB). Then invalidates both caches and
@ drains the write buffer. With the caches still off: only the instruction cache and the
@ drain (the data cache is not ours to invalidate before it was turned on).
@ In: r9 = MIDR (from the dispatcher): a CTR that reads as MIDR means there is no cache type
@ register, and 64 KiB in 32-byte steps stand. Destroys r0-r3.
func v4_dcache_sweep
  skip_data_cache_work_if_pending 3f
  read_sysreg r3, CTR
  mov r1, #0x10000               @ sweep size
  mov r2, #32                    @ line
  teq r3, r9
  beq 1f
  mov r0, r3, lsr #18
  and r0, r0, #7
  mov r1, #1024
  mov r1, r1, lsl r0             @ 1024 << CTR[20:18]: twice the data cache
  tst r3, #0x4000
  addne r1, r1, r1, lsr #1       @ multiplier bit: one and a half times that
  mov r0, r3, lsr #12
  and r0, r0, #3
  mov r2, #8
  mov r2, r2, lsl r0             @ 8 << CTR[13:12]
1:
  adr r0, v4_dcache_sweep
  bic r0, r0, #63                @ sweep start
  add r1, r0, r1                 @ sweep end
2:
  ldr r3, [r0], r2
  cmp r0, r1
  blo 2b
3:
  mov r0, #0
  sysop ICIALLU, r0
  tst kernel_dest, #1
  sysop_if eq, DCIALL, r0
  sysop CP15DSB, r0
  mov pc, lr
endfunc v4_dcache_sweep

@ v4_region_cache_clean: ARM940T, ARM946E-S. Clean and invalidate every data-cache line by
@ its index value (c7, c14, 2), then invalidate the instruction cache and drain the write
@ buffer; with the caches still off only the last two. The two cores address their lines
@ differently; the part number in MIDR (r9, from the dispatcher) tells them apart:
@   ARM940T (part 0x940): 4 KiB in 4 segments of 64 lines of 16 bytes; index in bits 31:26,
@     segment in bits 5:4 (256 lines).
@   ARM946E-S (part 0x946): 4 ways of 32-byte lines; way in bits 31:30, set in bits S+4:5,
@     where the sets are the data-cache size / 128 bytes and the size is 512 << CTR[21:18]
@     (4 KiB: 32 sets, up to 1 MiB: 8192); the bits between stay zero.
@ The outer field (segment or way, r1 by r2) and the inner one (index or set, r0 by r10 from
@ r3) both count down to 0. Destroys r0-r3, r10, r11.
func v4_region_cache_clean
  skip_data_cache_work_if_pending 3f
  tst r9, #0xf0
  moveq r1, #0x30                @ ARM940T: segment 3
  moveq r2, #0x10
  moveq r3, #0xfc000000          @ index 63
  moveq r10, #0x04000000
  beq 1f
  read_sysreg r3, CTR            @ ARM946E-S
  mov r3, r3, lsr #18
  and r3, r3, #0xf               @ data-cache size field
  mov r10, #0x80                 @ 4 sets << 5
  mov r3, r10, lsl r3            @ sets << 5
  mov r10, #0x20                 @ one set
  sub r3, r3, r10                @ the last set
  mov r1, #0xc0000000            @ way 3
  mov r2, #0x40000000
1:
  mov r0, r3
2:
  orr r11, r1, r0
  sysop DCCISW, r11
  cmp r0, #0
  sub r0, r0, r10
  bne 2b
  cmp r1, #0
  sub r1, r1, r2
  bne 1b
3:
  mov r0, #0
  sysop ICIALLU, r0
  sysop CP15DSB, r0
  mov pc, lr
endfunc v4_region_cache_clean

@ v3_region_cache_clean: ARM740T. Invalidate the one cache (it writes through). Nothing with
@ the caches off: the one cache is then off too. Destroys r0.
func v3_region_cache_clean
  return_if_caches_pending
  mov r0, #0
  sysop IDCIALL_V3, r0
  mov pc, lr
endfunc v3_region_cache_clean

@ End of the code that the start-up path runs in the original image after its self-copy (the
@ clean entry point, the dispatcher with its table and every clean routine): the linker
@ keeps it below the lowest place the copy can go.
object cache_clean_code_end
endobject cache_clean_code_end
