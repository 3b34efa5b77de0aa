#include "uefi_stub/handover/cpu_checks.h"

#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/handover/cpu_registers.h"
#include "uefi_stub/text/console.h"

cpu_mode_record* cpu_mode_record_pointer = nullptr;

#if __STDC_HOSTED__
host_cpu_registers host_cpu = {};
#endif

namespace {

constexpr int32_t vmsa_with_lpae = 5;  // ID_MMFR0.VMSA: VMSAv7 with the long descriptors

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

// HSCTLR in HYP mode, SCTLR in every other mode.
uint32_t read_control_register(uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

// Bits 3:0 of ID_MMFR0 as a signed 4-bit number: 8 to 15 count as negative.
int32_t vmsa_support(uint32_t id_mmfr0) {
  return static_cast<int32_t>(id_mmfr0 << 28) >> 28;
}

}  // namespace

EFI_STATUS inspect_cpu_at_entry() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = read_control_register(cpsr);
  static_assert(SCTLR_M == HSCTLR_M);  // the MMU bit of either control register
  log_message(MESSAGE_NOTICE "Entering in %s mode with MMU %sabled\n",
              in_hyp_mode(cpsr) ? "HYP" : "SVC", (control & SCTLR_M) ? "en" : "dis");

  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  void* block = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(EfiLoaderData, sizeof(cpu_mode_record), &block);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "allocate_pool() failed\n");
    return status;
  }
  cpu_mode_record* record = static_cast<cpu_mode_record*>(block);
  cpu_mode_record_pointer = record;
  record->entry_cpsr = cpsr;
  record->entry_sctlr = control;

  status = install_config_table(boot_services, record);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "install_configuration_table() failed\n");
    cpu_mode_record_pointer = nullptr;
    boot_services->FreePool(record);
    return status;
  }

  if (vmsa_support(read_id_mmfr0()) < vmsa_with_lpae) {
    log_message(MESSAGE_ERROR "This LPAE kernel is not supported by your CPU\n");
    withdraw_config_table<cpu_mode_record>(boot_services);
    cpu_mode_record_pointer = nullptr;
    boot_services->FreePool(record);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void record_exit_cpu_state() {
  cpu_mode_record* record = cpu_mode_record_pointer;
  if (record == nullptr) return;
  const uint32_t cpsr = read_cpsr();
  record->exit_cpsr = cpsr;
  record->exit_sctlr = read_control_register(cpsr);
}
