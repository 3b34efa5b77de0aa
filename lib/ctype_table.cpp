#include "lib/ctype_table.h"

namespace {
constexpr uint8_t U = ctype_upper;
constexpr uint8_t L = ctype_lower;
constexpr uint8_t D = ctype_digit;
constexpr uint8_t C = ctype_control;
constexpr uint8_t P = ctype_punct;
constexpr uint8_t S = ctype_space;
constexpr uint8_t X = ctype_hex_letter;
constexpr uint8_t H = ctype_hard_space;
}  // namespace

// 0x80-0x9f are the C1 controls of Latin-1; they get no class at all.
extern "C" const uint8_t ctype_table[256] = {
    /* 0x00 */ C, C, C, C, C, C, C, C, C, C|S, C|S, C|S, C|S, C|S, C, C,
    /* 0x10 */ C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,
    /* 0x20 */ S|H, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
    /* 0x30 */ D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,
    /* 0x40 */ P, U|X, U|X, U|X, U|X, U|X, U|X, U, U, U, U, U, U, U, U, U,
    /* 0x50 */ U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,
    /* 0x60 */ P, L|X, L|X, L|X, L|X, L|X, L|X, L, L, L, L, L, L, L, L, L,
    /* 0x70 */ L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,
    /* 0x80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0xa0 */ S|H, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
    /* 0xb0 */ P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,
    /* 0xc0 */ U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,
    /* 0xd0 */ U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L,
    /* 0xe0 */ L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,
    /* 0xf0 */ L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L,
};
