// A view of guest memory by physical address: all of it on the target, a buffer in host tests.
#pragma once
#include <stdint.h>

struct memory_window {
    uintptr_t host_base;   // where address `origin` is for the code that reads
    uint32_t origin;
    uint32_t size;         // bytes from origin; reads outside the window fail

    // Pointer to [address, address + length), or null when that is not wholly inside.
    const uint8_t* at(uint32_t address, uint32_t length) const
    {
        if (address < origin || address - origin > size || length > size - (address - origin))
            return nullptr;
        return reinterpret_cast<const uint8_t*>(host_base + (address - origin));
    }
};

inline uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
