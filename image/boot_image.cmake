# add_boot_image(<name> KERNEL <raw kernel file> [BSS <bytes> | BSS_FILE <file>] [PAYLOAD <file>]
#                [UART_OUTPUT <base address>] [DEPENDS <targets or files>...] [NOT_IN_ALL])
#
# Links the boot image <name> (Arm build only) and writes ${CMAKE_CURRENT_BINARY_DIR}/<name>.img
# (the file to boot) next to <name>.elf (for tools: symbols, --emit-relocs) and <name>.map.
#   KERNEL       the raw kernel; compressed as `xz --check=crc32 --arm
#                --lzma2=preset=9e,dict=32MiB` with its 4-byte little-endian size behind it
#   BSS          the kernel's BSS size for loader_info_table (default 0)
#   BSS_FILE     a file that holds that size as a decimal number (read at build time)
#   PAYLOAD      a ready payload (XZ stream + size word) used instead of compressing KERNEL,
#                e.g. a deliberately broken one
#   UART_OUTPUT  the halt's messages go to the PL011 UART at this base instead of nowhere
#   DEPENDS      targets (or files) that produce KERNEL or PAYLOAD
#   NOT_IN_ALL   built only when asked for (by name or by a target that needs it)
# The target <name> builds the image. Everything in the libraries of the image (boot_lib,
# boot_xz, boot_fdt, boot_decompressor, boot_unpack, boot_uefi_stub) goes in; the linker script
# image/boot_image.ld lays it out, after the C preprocessor has put in the numbers of
# image/layout.h (one copy in the build folder serves every image).

# Cached so that add_boot_image works from every folder of the Arm build.
set(BOOT_IMAGE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "image/ source folder")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BOOT_IMAGE_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python for the image tools")

set(BOOT_IMAGE_LINKER_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/boot_image.ld
    CACHE INTERNAL "The image's linker script with the layout numbers put in")
add_custom_command(OUTPUT ${BOOT_IMAGE_LINKER_SCRIPT}
  COMMAND ${CMAKE_C_COMPILER} -E -P -undef -x c -I ${CMAKE_SOURCE_DIR}
          ${CMAKE_CURRENT_LIST_DIR}/boot_image.ld -o ${BOOT_IMAGE_LINKER_SCRIPT}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/boot_image.ld ${CMAKE_SOURCE_DIR}/image/layout.h
  COMMENT "Preprocessing the image's linker script"
  VERBATIM)
add_custom_target(boot_image_linker_script DEPENDS ${BOOT_IMAGE_LINKER_SCRIPT})

function(add_boot_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NOT_IN_ALL" "KERNEL;BSS;BSS_FILE;PAYLOAD;UART_OUTPUT" "DEPENDS")
  if(NOT arg_KERNEL AND NOT arg_PAYLOAD)
    message(FATAL_ERROR "add_boot_image(${name}): KERNEL or PAYLOAD is required")
  endif()
  if(NOT DEFINED arg_BSS)
    set(arg_BSS 0)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR})

  if(arg_PAYLOAD)
    set(payload ${arg_PAYLOAD})
  else()
    set(payload ${out}/${name}.payload)
    add_custom_command(OUTPUT ${payload}
      COMMAND ${BOOT_IMAGE_PYTHON} ${BOOT_IMAGE_SOURCE_DIR}/make_payload.py ${arg_KERNEL} ${payload}
      DEPENDS ${arg_KERNEL} ${BOOT_IMAGE_SOURCE_DIR}/make_payload.py ${arg_DEPENDS}
      COMMENT "Compressing the kernel of ${name}"
      VERBATIM)
  endif()
  add_custom_target(${name}_payload DEPENDS ${payload} ${arg_DEPENDS})

  # The payload and loader_info_table differ per image: one small generated source each.
  set(image_data ${out}/${name}_image_data.S)
  if(arg_BSS_FILE)
    set(bss_args -DBSS_FILE=${arg_BSS_FILE})
  else()
    set(bss_args -DBSS=${arg_BSS})
  endif()
  add_custom_command(OUTPUT ${image_data}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${image_data} -DPAYLOAD=${payload} ${bss_args}
            -P ${BOOT_IMAGE_SOURCE_DIR}/write_image_data.cmake
    DEPENDS ${BOOT_IMAGE_SOURCE_DIR}/write_image_data.cmake ${arg_BSS_FILE} ${arg_DEPENDS}
    VERBATIM)
  set_source_files_properties(${image_data} PROPERTIES OBJECT_DEPENDS ${payload})

  add_executable(${name}_elf ${image_data})
  boot_road_code(${name}_elf)
  add_dependencies(${name}_elf ${name}_payload boot_image_linker_script)

  set(libraries boot_image_head boot_decompressor boot_unpack boot_lib boot_xz boot_fdt
      boot_uefi_stub)
  if(arg_UART_OUTPUT)
    boot_output_uart_for(${arg_UART_OUTPUT})
    list(APPEND libraries boot_output_uart_${arg_UART_OUTPUT})
  else()
    list(APPEND libraries boot_output_discard)
  endif()
  target_link_libraries(${name}_elf PRIVATE ${libraries})

  target_link_options(${name}_elf PRIVATE ${BOOT_LINK_FLAGS}
    -T ${BOOT_IMAGE_LINKER_SCRIPT} -Wl,-Map=${out}/${name}.map)
  set_target_properties(${name}_elf PROPERTIES
    OUTPUT_NAME ${name}.elf SUFFIX "" LINKER_LANGUAGE CXX
    LINK_DEPENDS ${BOOT_IMAGE_LINKER_SCRIPT})

  add_custom_command(OUTPUT ${out}/${name}.img
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}_elf> ${out}/${name}.img
    DEPENDS ${name}_elf
    COMMENT "Writing boot image ${name}.img"
    VERBATIM)
  if(arg_NOT_IN_ALL)
    set(in_all "")
    set_target_properties(${name}_elf PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    set(in_all ALL)
  endif()
  add_custom_target(${name} ${in_all} DEPENDS ${out}/${name}.img)
endfunction()
