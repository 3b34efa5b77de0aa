/*
 * Computes CRC32 a byte at a time; crc32_make_table must fill the table before crc32_update reads
 * it. Inverting at both ends lets calls be chained.
 */
#include "tests/kernel/crc32.h"

void crc32_make_table(uint32_t* table)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
        table[i] = c;
    }
}

uint32_t crc32_update(const uint32_t* table, uint32_t crc, const uint8_t* bytes, uint32_t length)
{
    crc = ~crc;
    for (uint32_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
