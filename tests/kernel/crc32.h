// CRC32 (the reflected 0xedb88320 polynomial that XZ and zip use), table-driven.
#pragma once
#include <stdint.h>

// Fills table[256]; the caller owns the memory (the kernel has no data section to spare).
void crc32_make_table(uint32_t* table);
// Continues crc (start with 0) over length bytes.
uint32_t crc32_update(const uint32_t* table, uint32_t crc, const uint8_t* bytes, uint32_t length);
