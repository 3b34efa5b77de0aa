// The few routines the compiler may call on its own in freestanding code; the kernel carries its
// own so that it shares nothing with the image it checks. (Built without loop-to-call rewriting,
// so these loops stay loops.)
#include <stddef.h>
#include <stdint.h>

extern "C" void* memset(void* to, int value, size_t n)
{
    auto p = static_cast<uint8_t*>(to);
    while (n--)
        *p++ = static_cast<uint8_t>(value);
    return to;
}

extern "C" void* memcpy(void* to, const void* from, size_t n)
{
    auto d = static_cast<uint8_t*>(to);
    auto s = static_cast<const uint8_t*>(from);
    while (n--)
        *d++ = *s++;
    return to;
}
