// The HYP-mode stub of the image, run on a core with the virtualization extensions under QEMU:
// prepare_hyp_mode from a HYP state whose every register it must set was dirtied first, and
// in supervisor mode, where it must do nothing; then, from supervisor mode, a table of
// hypervisor calls: function 0 moves HVBAR, function 1 continues in HYP mode, every other code
// answers 0x0badca11 and leaves HVBAR alone, and no call changes a register but r0 (and r1 for
// hvc_change_vector_base). Results go out through semihosting; the exit status says whether
// every check held.
#include <stdint.h>

#include "tests/lib/semihosting.h"

extern "C" {
#define SYSREG(name) uint32_t read_##name(); void write_##name(uint32_t value);
SYSREG(midr) SYSREG(mpidr) SYSREG(id_pfr1) SYSREG(sctlr) SYSREG(vpidr) SYSREG(vmpidr)
SYSREG(hsctlr) SYSREG(hcr) SYSREG(hdcr) SYSREG(hcptr) SYSREG(hstr) SYSREG(hvbar)
SYSREG(icc_hsre) SYSREG(ich_hcr)
#undef SYSREG
uint32_t current_mode();
void marked_call(void (*routine)(), uint32_t first, uint32_t second, uint32_t* after);
void leave_hyp();
void visit_hyp(uint32_t* seen);
void hvc_call();
// The stub under test.
void prepare_hyp_mode();
void hvc_change_vector_base();
extern const uint32_t hyp_trap_vectors[8];
// The check's own table, whose slot 5 is the stub's handler.
extern const uint32_t check_hyp_vectors[8];
}

namespace {

constexpr uint32_t mode_svc = 0x13, mode_hyp = 0x1a;
constexpr uint32_t sctlr_cp15ben = 1u << 5, sctlr_itd_sed = 3u << 7, sctlr_wxn_uwxn = 3u << 19;
constexpr uint32_t id_pfr1_gic_sysregs = 0xf0000000;
constexpr uint32_t icc_hsre_enable = 1u << 3, icc_hsre_sre_enable = icc_hsre_enable | 1u;
constexpr uint32_t unknown_function = 0x0badca11;

// Before prepare_hyp_mode: every trap and control it must clear set, a counter count of 3 for
// PL1 and PL0, made-up ID values, the HYP caches on, the CP15 barriers off and ITD, SED, WXN,
// UWXN on; with the GIC's system registers, the lower modes' enable off and traps in ICH_HCR.
constexpr uint32_t dirty_hcr = 0x18, dirty_hcptr = 0xc00, dirty_hstr = 0x8000;
constexpr uint32_t dirty_hsctlr = 0x1004, dirty_hdcr = 0x63;
constexpr uint32_t dirty_vpidr = 0x41ffc0f0, dirty_vmpidr = 0x80000f0f;
constexpr uint32_t dirty_ich_hcr = 0x1c00;

int failures;

void check(const char* what, const char* detail, uint32_t got, uint32_t want) {
  if (got == want) return;
  ++failures;
  semihost_write("FAIL ");
  semihost_write(what);
  semihost_write(": ");
  semihost_write(detail);
  semihost_write(": got ");
  semihost_write_hex(got);
  semihost_write(", want ");
  semihost_write_hex(want);
  semihost_write("\n");
}

uint32_t address(const void* p) { return reinterpret_cast<uint32_t>(p); }
uint32_t address(void (*routine)()) { return reinterpret_cast<uint32_t>(routine); }

// After marked_call: r2-r11 hold their markers, r12 the routine unless it may destroy r12, and
// r1 the second argument unless it may destroy r1.
void check_registers_kept(const char* what, const uint32_t* after, bool r1_kept, uint32_t second,
                          bool r12_kept, uint32_t routine) {
  if (r1_kept) check(what, "r1", after[1], second);
  for (uint32_t n = 2; n <= 11; ++n) check(what, "r2-r11", after[n], 0xa5a50000 + n);
  if (r12_kept) check(what, "r12", after[12], routine);
}

void dirty_hyp_state(bool gic_sysregs) {
  write_hvbar(address(check_hyp_vectors));
  write_hcr(dirty_hcr);
  write_hcptr(dirty_hcptr);
  write_hstr(dirty_hstr);
  write_hsctlr(dirty_hsctlr);
  write_hdcr(dirty_hdcr);
  write_vpidr(dirty_vpidr);
  write_vmpidr(dirty_vmpidr);
  write_sctlr((read_sctlr() & ~sctlr_cp15ben) | sctlr_itd_sed | sctlr_wxn_uwxn);
  if (gic_sysregs) {
    write_icc_hsre(read_icc_hsre() & ~icc_hsre_enable);
    write_ich_hcr(dirty_ich_hcr);
  }
}

void prepare_in_hyp_mode(bool gic_sysregs) {
  const char* what = "prepare_hyp_mode in HYP mode";
  dirty_hyp_state(gic_sysregs);
  const uint32_t sctlr_dirty = read_sctlr();
  check("the dirty state holds", "SCTLR", sctlr_dirty & (sctlr_cp15ben | sctlr_wxn_uwxn),
        sctlr_wxn_uwxn);
  check("the dirty state holds", "HDCR", read_hdcr(), dirty_hdcr);
  if (gic_sysregs) check("the dirty state holds", "ICH_HCR", read_ich_hcr(), dirty_ich_hcr);
  uint32_t after[13];
  marked_call(prepare_hyp_mode, 0x11111111, 0x22222222, after);
  check(what, "r0", after[0], 0x11111111);
  check_registers_kept(what, after, true, 0x22222222, false, 0);
  check(what, "mode", current_mode(), mode_hyp);
  check(what, "HVBAR", read_hvbar(), address(hyp_trap_vectors));
  check(what, "HCR", read_hcr(), 0);
  check(what, "HCPTR", read_hcptr(), 0);
  check(what, "HSTR", read_hstr(), 0);
  check(what, "HSCTLR", read_hsctlr(), 0);
  check(what, "HDCR", read_hdcr(), dirty_hdcr & 0x1f);
  check(what, "SCTLR", read_sctlr(),
        (sctlr_dirty | sctlr_cp15ben) & ~(sctlr_itd_sed | sctlr_wxn_uwxn));
  check(what, "VPIDR", read_vpidr(), read_midr());
  check(what, "VMPIDR", read_vmpidr(), read_mpidr());
  if (gic_sysregs) {
    check(what, "ICC_HSRE SRE and enable", read_icc_hsre() & icc_hsre_sre_enable,
          icc_hsre_sre_enable);
    check(what, "ICH_HCR", read_ich_hcr(), 0);
  }
}

// HVBAR as HYP mode sees it, reached through hvc_run_in_hyp (function 1).
uint32_t hvbar_seen_from_svc() {
  uint32_t seen[2] = {0, 0};
  visit_hyp(seen);
  check("hvc_run_in_hyp", "mode on arrival", seen[0] & 0x1f, mode_hyp);
  return seen[1];
}

void prepare_in_svc_mode() {
  const char* what = "prepare_hyp_mode in SVC mode";
  const uint32_t sctlr_before = read_sctlr();
  const uint32_t sctlr_dirty = (sctlr_before & ~sctlr_cp15ben) | sctlr_wxn_uwxn;
  write_sctlr(sctlr_dirty);
  const uint32_t hvbar_before = hvbar_seen_from_svc();
  uint32_t after[13];
  marked_call(prepare_hyp_mode, 0x11111111, 0x22222222, after);
  check(what, "r0", after[0], 0x11111111);
  check_registers_kept(what, after, true, 0x22222222, false, 0);
  check(what, "mode", current_mode(), mode_svc);
  check(what, "SCTLR", read_sctlr(), sctlr_dirty);
  check(what, "HVBAR", hvbar_seen_from_svc(), hvbar_before);
  write_sctlr(sctlr_before);
}

struct hypervisor_call {
  const char* what;
  bool through_caller_side;  // hvc_change_vector_base(argument) instead of HVC #0 itself
  uint32_t code, argument;
  uint32_t result;
  const uint32_t* hvbar_after;
};

// From supervisor mode, in order (each row starts with the HVBAR the row before left).
void hypervisor_calls() {
  const uint32_t* trap = hyp_trap_vectors;
  const uint32_t* own = check_hyp_vectors;
  const hypervisor_call calls[] = {
      {"code 2", false, 2, address(own), unknown_function, trap},
      {"code 0x0badca11", false, unknown_function, address(own), unknown_function, trap},
      {"code 0xffffffff", false, 0xffffffff, address(own), unknown_function, trap},
      {"code 0x80000000", false, 0x80000000, 0, unknown_function, trap},
      {"code 0: HVBAR = the check's table", false, 0, address(own), 0, own},
      {"code 2 with the check's table", false, 2, address(trap), unknown_function, own},
      {"hvc_change_vector_base(hyp_trap_vectors)", true, 0, address(trap), 0, trap},
      {"hvc_change_vector_base(the check's table)", true, 0, address(own), 0, own},
      {"code 0: HVBAR = hyp_trap_vectors", false, 0, address(trap), 0, trap},
  };
  for (const auto& c : calls) {
    uint32_t after[13];
    if (c.through_caller_side) {
      marked_call(hvc_change_vector_base, c.argument, 0x22222222, after);
      check_registers_kept(c.what, after, false, 0, true, address(hvc_change_vector_base));
    } else {
      marked_call(hvc_call, c.code, c.argument, after);
      check_registers_kept(c.what, after, true, c.argument, true, address(hvc_call));
    }
    check(c.what, "result", after[0], c.result);
    check(c.what, "mode", current_mode(), mode_svc);
    check(c.what, "HVBAR", hvbar_seen_from_svc(), address(c.hvbar_after));
  }
}

}  // namespace

extern "C" [[noreturn]] void unexpected_exception(uint32_t syndrome_or_cpsr, uint32_t at) {
  semihost_write("FAIL unexpected exception: ");
  semihost_write_hex(syndrome_or_cpsr);
  semihost_write(" at ");
  semihost_write_hex(at);
  semihost_write("\n");
  semihost_exit(false);
}

extern "C" [[noreturn]] void hyp_call_check_main() {
  if (current_mode() != mode_hyp) {
    semihost_write("FAIL not started in HYP mode\n");
    semihost_exit(false);
  }
  const bool gic_sysregs = (read_id_pfr1() & id_pfr1_gic_sysregs) != 0;
  semihost_write(gic_sysregs ? "GIC CPU interface through system registers\n"
                             : "no GIC system registers\n");
  prepare_in_hyp_mode(gic_sysregs);
  leave_hyp();
  check("hyp_leave_for_svc", "mode", current_mode(), mode_svc);
  prepare_in_svc_mode();
  hypervisor_calls();
  semihost_write(failures == 0 ? "hyp stub checks: all passed\n" : "hyp stub checks: FAILED\n");
  semihost_exit(failures == 0);
}
