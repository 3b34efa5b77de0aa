# Scenarios that prove the harness itself: the test kernel started alone (QEMU's loader and the
# shim, every start mode), the CRC check catching a corrupted body, EFI applications started by
# U-Boot and by the UEFI firmware, and U-Boot's extlinux route once the demo image exists.
set(kernels ${ARM_BUILD_DIR}/tests/kernel)

# QEMU's own loader: RAM start + 0x10000, r1 = the board's machine number, tree or boot tags.
add_qemu_scenario(kernel_virt_svc IMAGE ${kernels}/test_kernel_small.bin
    EXPECT mode=svc irq=off fiq=off "entry={ram_base+0x10000}" r1=0xffffffff dtb=ok
           "memory.base={ram_base}" chosen=yes uefi=none)
add_qemu_scenario(kernel_virt_hyp_15m IMAGE ${kernels}/test_kernel_15m.bin HYP
    EXPECT mode=hyp "entry={ram_base+0x10000}" hcr=0 hsctlr=0 kernel_size=15313428 dtb=ok)
add_qemu_scenario(kernel_detects_corruption IMAGE ${kernels}/test_kernel_1m_corrupt.bin
    EXPECT crc=bad result=fail "fail_reason=kernel body corrupted" EXPECT_EXIT 1)
add_qemu_scenario(kernel_vexpress_a15_hyp IMAGE ${kernels}/test_kernel_small.bin MACHINE vexpress-a15 HYP
    EXPECT mode=hyp "entry={ram_base+0x10000}" r1=0x8e0 tags=ok)
# Boards with boot tags instead of a tree, and cores from ARMv4 up.
foreach(row "vexpress-a15|0x8e0" "versatilepb|0x183" "realview-eb|0x33b" "collie|0x208"
            "mainstone|0x196" "sx1|0x265")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 board)
  list(GET row 1 machine_number)
  add_qemu_scenario(kernel_${board} IMAGE ${kernels}/test_kernel_small.bin MACHINE ${board}
      EXPECT mode=svc "entry={ram_base+0x10000}" r1=${machine_number} "r2={ram_base+0x100}"
             dtb=none tags=ok)
endforeach()

# The shim: image placed at 0x40400000, a copy of the board's tree at RAM start + 128 MiB in r2.
add_qemu_scenario(shim_kernel_svc ROUTE shim SHIM_MODE svc IMAGE ${kernels}/test_kernel_1m.bin
    EXPECT mode=svc "entry={load_addr}" r1=0xffffffff "r2={board_tree}" dtb=ok)
add_qemu_scenario(shim_kernel_svc_from_hyp ROUTE shim SHIM_MODE svc HYP R1 0x1234 R2 0
    IMAGE ${kernels}/test_kernel_small.bin EXPECT mode=svc r1=0x1234 r2=0 dtb=none tags=none)
add_qemu_scenario(shim_kernel_hyp ROUTE shim SHIM_MODE hyp IMAGE ${kernels}/test_kernel_small.bin
    LOAD_ADDR 0x44000000 EXPECT mode=hyp entry=0x44000000 hcr=0 vpidr={midr})
# The dirtied HYP registers reach the kernel unchanged when nothing in between resets them: the
# kernel sees them and fails on the caches that the shim turned "on".
add_qemu_scenario(shim_kernel_hyp_dirty ROUTE shim SHIM_MODE hyp HYP_DIRTY
    IMAGE ${kernels}/test_kernel_small.bin EXPECT_EXIT 1
    EXPECT mode=hyp hcr=0x18 hstr=0x8000 hcptr=0xc00 hdcr=0x63 vpidr=0x41ffc0f0 vmpidr=0x80000f0f
           hsctlr=0x1004 sctlr=0x00dd01d8 result=fail
           "fail_reason=entered in HYP mode with the HYP MMU or data cache on")
# With a GICv3 the shim also sets ICH_HCR (QEMU ignores writes to ICC_HSRE's SRE and enable bits).
add_qemu_scenario(shim_kernel_hyp_dirty_gicv3 ROUTE shim SHIM_MODE hyp HYP_DIRTY CPU max
    QEMU_ARGS -machine gic-version=3 IMAGE ${kernels}/test_kernel_small.bin EXPECT_EXIT 1
    EXPECT mode=hyp icc_hsre=0xf ich_hcr=0x1c00 sctlr=0x00dd0998 result=fail)
add_qemu_scenario(shim_kernel_user ROUTE shim SHIM_MODE usr IMAGE ${kernels}/test_kernel_small.bin
    EXPECT mode=usr mode_after_monitor=svc "entry={load_addr}")

# EFI applications: the tests' own one proves the routes that the image's UEFI entry will take.
set(efi_hello ${ARM_BUILD_DIR}/tests/efi_hello/efi_hello.efi)
add_qemu_scenario(efi_hello_uefi_shell ROUTE uefi IMAGE ${efi_hello} NO_REPORT
    EFI_OPTIONS "initrd=initrd.img console=serial0"
    EXPECT_TEXT "efi_hello: hello from the tests' EFI application"
                "efi_hello: load options [efi_hello.efi initrd=initrd.img console=serial0]"
                "startup.nsh: application returned")
add_qemu_scenario(efi_hello_uefi_removable ROUTE uefi EFI_REMOVABLE IMAGE ${efi_hello} NO_REPORT
    STOP_ON "efi_hello: load options" EXPECT_TEXT "efi_hello: load options []")
add_qemu_scenario(efi_hello_uboot ROUTE uboot-efi IMAGE ${efi_hello} NO_REPORT
    STOP_ON "efi_hello: load options"
    EXPECT_TEXT "efi_hello: hello from the tests' EFI application" "efi_hello: load options")
# U-Boot with virtualization=on runs EFI applications in HYP mode with the HYP MMU on.
add_qemu_scenario(efi_hello_uboot_hyp ROUTE uboot-efi HYP IMAGE ${efi_hello} NO_REPORT
    STOP_ON "efi_hello: load options" EXPECT_TEXT " hsctlr=0x00001005")

# The boot image on the routes the harness provides: U-Boot's extlinux boot (supervisor and HYP
# starts) and the shim's calls of the hand-over entry in the four firmware states. The table
# base the kernel finds in TTBR0 shows whether the caches were turned on after the hand-over:
# the section table 16 KiB below the kernel when the firmware left the MMU off (A off, C), the
# shim's own identity map when it left it on (A on), and QEMU's reset value 0 when the HYP MMU
# was on and the supervisor-mode MMU never used (B).
set(demo_image ${ARM_BUILD_DIR}/image/demo_image.img)
add_qemu_scenario(demo_image_uboot_extlinux ROUTE uboot-extlinux IMAGE ${demo_image}
    EXTLINUX_APPEND "console=serial0 from=extlinux"
    EXPECT mode=svc "entry={ram_base+0x8000}" r1=0 r2=0x40000000 dtb=ok crc=ok
           "chosen.bootargs=console=serial0 from=extlinux")
add_qemu_scenario(demo_image_uboot_extlinux_hyp ROUTE uboot-extlinux HYP IMAGE ${demo_image}
    EXPECT mode=hyp "entry={ram_base+0x8000}" r1=0 r2=0x40000000 hsctlr=0 dtb=ok crc=ok)
set(section_table "{(kernel_dest - 0x4000) & ~0x3fff}")
set(shim_identity_map "{shim_addr + 0x4000}")
foreach(row "uefi-a-mmu-off|svc|${section_table}" "uefi-a-mmu-on|svc|${shim_identity_map}"
            "uefi-b|hyp|0" "uefi-c|hyp|${section_table}")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 state)
  list(GET row 1 mode)
  list(GET row 2 table)
  string(REPLACE "-" "_" name "${state}")
  add_qemu_scenario(shim_handover_${name} ROUTE shim SHIM_MODE ${state} IMAGE ${demo_image}
      EXPECT mode=${mode} "entry={kernel_dest}" r1=0xffffffff "r2={new_tree}" mmu=off dcache=off
             "ttbr0=${table}")
endforeach()

# The records the UEFI road leaves for the kernel (system table, final memory map, "/chosen"),
# made here so that the kernel's own UEFI checks are proven on the target: accepted when right,
# rejected while kavro,uefi-mmap-start still holds its placeholder.
find_program(DTC dtc REQUIRED)
set(records ${CMAKE_CURRENT_BINARY_DIR}/uefi_records)
set(make_records ${CMAKE_CURRENT_SOURCE_DIR}/uefi_records/make_uefi_records.py)
add_custom_command(
    OUTPUT ${records}/tree.dtb ${records}/tree_unpatched.dtb ${records}/system_table.bin
           ${records}/memory_map.bin
    COMMAND ${Python3_EXECUTABLE} ${make_records} ${records}
    COMMAND ${Python3_EXECUTABLE} ${make_records} ${records} --unpatched
    COMMAND ${DTC} -q -I dts -O dtb -o ${records}/tree.dtb ${records}/tree.dts
    COMMAND ${DTC} -q -I dts -O dtb -o ${records}/tree_unpatched.dtb ${records}/tree_unpatched.dts
    DEPENDS ${make_records})
add_custom_target(uefi_records ALL DEPENDS ${records}/tree.dtb ${records}/tree_unpatched.dtb)
set(uefi_memory LOAD ${records}/system_table.bin@0x4d000000 ${records}/memory_map.bin@0x4d001000)

add_qemu_scenario(kernel_uefi_records ROUTE shim SHIM_MODE svc IMAGE ${kernels}/test_kernel_small.bin
    LOAD_ADDR 0x40c08000 R2 0x4c000000 ${uefi_memory} ${records}/tree.dtb@0x4c000000
    EXPECT uefi=ok uefi.mmap_entries=4 uefi.kernel_area_type=2 uefi.tree_area_type=2
           uefi_tables=ok uefi.config_tables=0
           "chosen.kavro,uefi-system-table=0x4d000000" "chosen.bootargs=console=serial0 from=uefi")
add_qemu_scenario(kernel_uefi_records_unpatched ROUTE shim SHIM_MODE svc
    IMAGE ${kernels}/test_kernel_small.bin LOAD_ADDR 0x40c08000 R2 0x4c000000
    ${uefi_memory} ${records}/tree_unpatched.dtb@0x4c000000
    EXPECT uefi=bad "uefi_reason=uefi-mmap-start malformed or not patched" result=fail EXPECT_EXIT 1)
add_qemu_scenario(shim_handover_uefi_records ROUTE shim SHIM_MODE uefi-a-mmu-on IMAGE ${demo_image}
    NEW_TREE ${records}/tree.dtb ${uefi_memory}
    EXPECT uefi=ok "entry={kernel_dest}" "r2={new_tree}" uefi.kernel_area_type=2 uefi.tree_area_type=2)
