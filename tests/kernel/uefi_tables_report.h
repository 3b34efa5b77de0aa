// Report lines of the configuration tables that the kernel found after the UEFI road:
//   uefi.config_tables uefi.config_tables_virtual (yes: the array's address was a runtime
//     virtual one, translated through the memory map)
//   display initrd seed tpm_log final_events memreserve (yes|none), each with .memory_type and
//   display.kind .width .height .depth .base .base_high .bytes .line .colours .pages .flags
//   initrd.address .length .crc (CRC32 of its bytes)   seed.length .bytes (hex, first 64)
//   tpm_log.format .length .final_events .entries   final_events.count .bytes
//   tpm_event.<tag id>.pcr .where (log|final) .sha256: each tagged event of the log copy and
//     of the final events
//   memreserve.size .count .next
#pragma once
#include <stdint.h>
#include "tests/kernel/output.h"
#include "tests/kernel/uefi_tables.h"

// crc_table: room for the 256 words of the CRC table.
void report_uefi_tables(const output& out, const uefi_tables& tables, uint32_t* crc_table);
