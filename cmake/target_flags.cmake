# Compiler and linker rules for everything that goes into the image (and the test payloads).
#
# Every object is A32, position-independent, freestanding and free of unaligned accesses.
# Code on the boot-loader road must run on ARMv4 (no BX, BLX, CLZ, LDRD, ...); the UEFI stub
# only ever runs on ARMv7 and may use its instructions.

set(BOOT_COMMON_FLAGS
    -marm -mfloat-abi=soft -mno-unaligned-access
    -ffreestanding -fno-builtin -fno-common
    -fPIC -fvisibility=hidden
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections
    -Os -g -Wall -Wextra)
set(BOOT_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

set(BOOT_ROAD_ARCH_FLAGS -march=armv4)
set(UEFI_STUB_ARCH_FLAGS -march=armv7-a)

function(_boot_apply_flags target arch_flags)
  target_compile_options(${target} PRIVATE ${BOOT_COMMON_FLAGS} ${arch_flags}
      $<$<COMPILE_LANGUAGE:CXX>:${BOOT_CXX_FLAGS}>)
endfunction()

# Code that runs on the boot-loader road (and everything it shares with the UEFI stub).
function(boot_road_code target)
  _boot_apply_flags(${target} "${BOOT_ROAD_ARCH_FLAGS}")
endfunction()

# Code that only ever runs under UEFI firmware (ARMv7).
function(uefi_stub_code target)
  _boot_apply_flags(${target} "${UEFI_STUB_ARCH_FLAGS}")
endfunction()

# Decompression routines that reach their globals through the GOT (the GOT fix-up relocates them).
function(got_user_code target)
  target_compile_options(${target} PRIVATE -fvisibility=default)
endfunction()

set(BOOT_LINK_FLAGS -nostdlib -nostartfiles -static -Wl,--build-id=none -Wl,--gc-sections
    -Wl,--emit-relocs -Wl,--no-warn-rwx-segments)
