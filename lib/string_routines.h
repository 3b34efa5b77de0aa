// The memory and string routines that both roads call: memcpy, memset, memcmp, strlen,
// strnlen, strcmp, strncmp and strstr, with their standard meaning. They keep no state,
// touch no globals and need no GOT, so they work before the start-up path's fix-up.
//
// On the host the same code is compiled under the names boot_memcpy, boot_strlen, ...
// so that the host's C library stays the one that everything else in a test program uses.
#pragma once

#include <stddef.h>

#if __STDC_HOSTED__
#define BOOT_STRING_ROUTINE(name) boot_##name
#else
#define BOOT_STRING_ROUTINE(name) name
#endif

extern "C" {
void* BOOT_STRING_ROUTINE(memcpy)(void* destination, const void* source, size_t count);
void* BOOT_STRING_ROUTINE(memset)(void* destination, int value, size_t count);
int BOOT_STRING_ROUTINE(memcmp)(const void* left, const void* right, size_t count);
size_t BOOT_STRING_ROUTINE(strlen)(const char* text);
size_t BOOT_STRING_ROUTINE(strnlen)(const char* text, size_t limit);
int BOOT_STRING_ROUTINE(strcmp)(const char* left, const char* right);
int BOOT_STRING_ROUTINE(strncmp)(const char* left, const char* right, size_t limit);
char* BOOT_STRING_ROUTINE(strstr)(const char* text, const char* word);
}
