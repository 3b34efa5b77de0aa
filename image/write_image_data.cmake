# Writes the per-image source that carries the payload and loader_info_table, at build time:
#   cmake -DOUTPUT=<file.S> -DPAYLOAD=<payload> [-DBSS=<bytes> | -DBSS_FILE=<file>] -P write_image_data.cmake
# BSS_FILE holds the kernel's BSS size as a decimal number (as the kernel's build writes it).
if(BSS_FILE)
  file(READ ${BSS_FILE} BSS)
  string(STRIP "${BSS}" BSS)
endif()
if(NOT BSS MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR "write_image_data: the kernel's BSS size must be a number, got '${BSS}'")
endif()
set(content "#define BOOT_PAYLOAD_FILE \"${PAYLOAD}\"
#define BOOT_KERNEL_BSS_SIZE ${BSS}
#include \"image/loader_info_table.S\"
#include \"image/payload.S\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
