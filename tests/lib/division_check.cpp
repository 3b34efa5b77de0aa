// Runs the image's run-time division routines on an ARMv4 core (QEMU's SA-1110, which faults
// on BX and every later instruction) and reports through semihosting: a table of quotients
// and remainders with the edge cases, a sweep checked against the defining identities, the
// compiler's own calls for / and %, and the zero-divisor path of each of the four routines.
#include <stdint.h>

#include "tests/lib/semihosting.h"

extern "C" {
uint32_t __aeabi_uidiv(uint32_t dividend, uint32_t divisor);
uint64_t __aeabi_uidivmod(uint32_t dividend, uint32_t divisor);  // r0 quotient, r1 remainder
int32_t __aeabi_idiv(int32_t dividend, int32_t divisor);
int64_t __aeabi_idivmod(int32_t dividend, int32_t divisor);      // r0 quotient, r1 remainder
[[noreturn]] void restart_division_check();
}

namespace {

struct unsigned_case {
  uint32_t dividend, divisor, quotient, remainder;
};
struct signed_case {
  int32_t dividend, divisor, quotient, remainder;
};

constexpr unsigned_case unsigned_cases[] = {
    {0x00000000u, 0x00000001u, 0x00000000u, 0x00000000u},
    {0x00000001u, 0x00000001u, 0x00000001u, 0x00000000u},
    {0x00000007u, 0x00000002u, 0x00000003u, 0x00000001u},
    {0x00000005u, 0x00000007u, 0x00000000u, 0x00000005u},
    {0xffffffffu, 0x00000001u, 0xffffffffu, 0x00000000u},
    {0xffffffffu, 0xffffffffu, 0x00000001u, 0x00000000u},
    {0xfffffffeu, 0xffffffffu, 0x00000000u, 0xfffffffeu},
    {0x80000000u, 0x80000001u, 0x00000000u, 0x80000000u},
    {0xffffffffu, 0x80000000u, 0x00000001u, 0x7fffffffu},
    {0xffffffffu, 0x00000002u, 0x7fffffffu, 0x00000001u},
    {0xffffffffu, 0x00000003u, 0x55555555u, 0x00000000u},
    {0xffffffffu, 0x00000010u, 0x0fffffffu, 0x0000000fu},
    {0x80000000u, 0x00000001u, 0x80000000u, 0x00000000u},
    {0x3b9aca07u, 0x0000000au, 0x05f5e100u, 0x00000007u},
    {0xdeadbeefu, 0x00001234u, 0x000c3ba5u, 0x0000076bu},
    {0xdeadbeefu, 0x7fffffffu, 0x00000001u, 0x5eadbef0u},
    {0x12345678u, 0x12345679u, 0x00000000u, 0x12345678u},
    {0x7fffffffu, 0x40000000u, 0x00000001u, 0x3fffffffu},
    {0xf0000000u, 0x0f000000u, 0x00000010u, 0x00000000u},
};

constexpr signed_case signed_cases[] = {
    {INT32_MIN, -1, INT32_MIN, 0},  // the one quotient that does not fit: it wraps
    {INT32_MIN, 1, INT32_MIN, 0},
    {INT32_MIN, 2, -1073741824, 0},
    {INT32_MIN, 3, -715827882, -2},
    {-7, 2, -3, -1},
    {7, -2, -3, 1},
    {-7, -2, 3, -1},
    {2147483647, -1, -2147483647, 0},
    {2147483647, INT32_MIN, 0, 2147483647},
    {INT32_MIN, INT32_MIN, 1, 0},
    {0, -5, 0, 0},
    {-1, INT32_MIN, 0, -1},
    {5, 7, 0, 5},
    {-5, 7, 0, -5},
    {-2147483647, 2147483647, -1, 0},
    {-1000000007, 10, -100000000, -7},
    {100, -7, -14, 2},
};

int failures;
// Zero-divisor halts seen so far; each one restarts the program with a fresh stack (the
// start code does not clear the BSS: the loader leaves it zero for the first start only).
volatile uint32_t zero_divisor_halts;

void report_unsigned(const char* what, uint32_t dividend, uint32_t divisor, uint32_t got,
                     uint32_t expected) {
  ++failures;
  semihost_write("FAIL ");
  semihost_write(what);
  semihost_write(" ");
  semihost_write_hex(dividend);
  semihost_write(" / ");
  semihost_write_hex(divisor);
  semihost_write(": got ");
  semihost_write_hex(got);
  semihost_write(", expected ");
  semihost_write_hex(expected);
  semihost_write("\n");
}

void check(const char* what, uint32_t dividend, uint32_t divisor, uint32_t got, uint32_t expected) {
  if (got != expected) report_unsigned(what, dividend, divisor, got, expected);
}

void check_unsigned(uint32_t n, uint32_t d, uint32_t q, uint32_t r) {
  const uint64_t both = __aeabi_uidivmod(n, d);
  check("uidivmod quotient", n, d, static_cast<uint32_t>(both), q);
  check("uidivmod remainder", n, d, static_cast<uint32_t>(both >> 32), r);
  check("uidiv", n, d, __aeabi_uidiv(n, d), q);
  volatile uint32_t vn = n, vd = d;  // the compiler's own calls for / and %
  check("operator /", n, d, vn / vd, q);
  check("operator %", n, d, vn % vd, r);
}

void check_signed(int32_t n, int32_t d, int32_t q, int32_t r) {
  const auto un = static_cast<uint32_t>(n), ud = static_cast<uint32_t>(d);
  const int64_t both = __aeabi_idivmod(n, d);
  check("idivmod quotient", un, ud, static_cast<uint32_t>(both), static_cast<uint32_t>(q));
  check("idivmod remainder", un, ud, static_cast<uint32_t>(static_cast<uint64_t>(both) >> 32),
        static_cast<uint32_t>(r));
  check("idiv", un, ud, static_cast<uint32_t>(__aeabi_idiv(n, d)), static_cast<uint32_t>(q));
  if (n != INT32_MIN || d != -1) {  // for that pair the C operators are undefined
    volatile int32_t vn = n, vd = d;
    check("operator / (signed)", un, ud, static_cast<uint32_t>(vn / vd), static_cast<uint32_t>(q));
    check("operator % (signed)", un, ud, static_cast<uint32_t>(vn % vd), static_cast<uint32_t>(r));
  }
}

uint32_t next_random(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

// Dividends and divisors of every magnitude; the answers are proven by the identities
// dividend = quotient * divisor + remainder (in 64 bits) and |remainder| < |divisor|,
// with the remainder taking the dividend's sign.
void sweep() {
  uint32_t state = 0x2545f491u;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t n = next_random(state) >> (next_random(state) % 32);
    uint32_t d = next_random(state) >> (next_random(state) % 32);
    if (d == 0) d = 1;

    const uint64_t both = __aeabi_uidivmod(n, d);
    const auto q = static_cast<uint32_t>(both), r = static_cast<uint32_t>(both >> 32);
    if (static_cast<uint64_t>(q) * d + r != n || r >= d) report_unsigned("uidivmod identity", n, d, q, r);

    const auto sn = static_cast<int32_t>(n ^ (next_random(state) & 0x80000000u));
    auto sd = static_cast<int32_t>(d ^ (next_random(state) & 0x80000000u));
    if (sd == 0) sd = 1;
    const int64_t sboth = __aeabi_idivmod(sn, sd);
    const auto sq = static_cast<int32_t>(static_cast<uint32_t>(sboth));
    const auto sr = static_cast<int32_t>(static_cast<uint64_t>(sboth) >> 32);
    const int64_t magnitude_r = sr < 0 ? -static_cast<int64_t>(sr) : sr;
    const int64_t magnitude_d = sd < 0 ? -static_cast<int64_t>(sd) : sd;
    const bool wraps = sn == INT32_MIN && sd == -1;
    const bool sign_ok = sr == 0 || ((sr < 0) == (sn < 0));
    if (!wraps && (static_cast<int64_t>(sq) * sd + sr != sn || magnitude_r >= magnitude_d || !sign_ok))
      report_unsigned("idivmod identity", static_cast<uint32_t>(sn), static_cast<uint32_t>(sd),
                      static_cast<uint32_t>(sq), static_cast<uint32_t>(sr));
  }
}

// Calls routine number `which` with a zero divisor; none of them may come back.
void divide_by_zero_with(uint32_t which) {
  volatile uint32_t zero = 0;
  switch (which) {
    case 0: __aeabi_uidiv(1234, zero); break;
    case 1: __aeabi_uidivmod(1234, zero); break;
    case 2: __aeabi_idiv(-1234, static_cast<int32_t>(zero)); break;
    case 3: __aeabi_idivmod(-1234, static_cast<int32_t>(zero)); break;
  }
  semihost_write("FAIL a division routine returned from a zero divisor: ");
  semihost_write_hex(which);
  semihost_write("\n");
  semihost_exit(false);
}

}  // namespace

// Stands in for the decompressor's halt, so that each zero divisor can be counted.
extern "C" [[noreturn]] void divide_by_zero_halt() {
  zero_divisor_halts = zero_divisor_halts + 1;
  restart_division_check();
}

extern "C" [[noreturn]] void division_check_main() {
  if (zero_divisor_halts == 0) {
    for (const auto& c : unsigned_cases) check_unsigned(c.dividend, c.divisor, c.quotient, c.remainder);
    for (const auto& c : signed_cases) check_signed(c.dividend, c.divisor, c.quotient, c.remainder);
    sweep();
    if (failures != 0) semihost_exit(false);
    semihost_write("division tables and sweep passed\n");
  }
  if (zero_divisor_halts < 4) divide_by_zero_with(zero_divisor_halts);
  semihost_write("all four routines halt on a zero divisor\nPASS\n");
  semihost_exit(true);
}
