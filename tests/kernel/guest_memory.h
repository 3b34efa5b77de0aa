// Host tests of the kernel's checks: a block of fake guest memory at a fixed guest address,
// and byte writers for the records placed in it.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/kernel/memory_window.h"

constexpr uint32_t guest_base = 0x48000000;   // where the fake guest memory starts

struct guest_memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x40000);
    memory_window window() const
    {
        return {reinterpret_cast<uintptr_t>(bytes.data()), guest_base, uint32_t(bytes.size())};
    }
    uint8_t* at(uint32_t address) { return bytes.data() + (address - guest_base); }
};

inline void be32(uint8_t* p, uint32_t v)
{
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

inline void le32(uint8_t* p, uint32_t v)
{
    p[0] = v;
    p[1] = v >> 8;
    p[2] = v >> 16;
    p[3] = v >> 24;
}

inline void le16(uint8_t* p, uint16_t v)
{
    p[0] = v;
    p[1] = v >> 8;
}
