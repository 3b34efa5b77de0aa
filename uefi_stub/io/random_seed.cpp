#include "uefi_stub/io/random_seed.h"

#include "uefi_stub/firmware/config_tables.h"
#include "uefi_stub/firmware/efi/rng.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/text/console.h"

namespace {

constexpr CHAR16 random_seed_variable[] = u"RandomSeed";

void warn_retaining_loader_seed(const boot_seed_table* loader_table) {
  // No "\n": whatever the console prints next continues the line.
  if (loader_table != nullptr) {
    log_message(MESSAGE_WARNING "Retaining bootloader-supplied seed only");
  }
}

// The block's size for the shares, then the seed_length word; a sum that does not fit in
// 32 bits becomes all ones, which no allocation satisfies.
UINT32 seed_block_size(bool rng_located, UINTN variable_size, UINT32 loader_share) {
  const uint64_t total = uint64_t{rng_located ? rng_seed_request : 0} + variable_size +
                         loader_share + seed_bytes_offset;
  return total > 0xffffffffu ? 0xffffffffu : static_cast<UINT32>(total);
}

// 32 bytes at destination, with the raw algorithm or, when that one is refused as
// unsupported, the firmware's default.
EFI_STATUS get_rng_seed(EFI_RNG_PROTOCOL* rng, UINT8* destination) {
  const EFI_STATUS status =
      get_random_bytes<rng_algorithm_raw>(rng, rng_seed_request, destination);
  if (status != EFI_UNSUPPORTED) return status;
  return rng->GetRNG(rng, nullptr, rng_seed_request, destination);
}

// Reads "RandomSeed" into destination (room for expected_size bytes) and deletes it. Its
// bytes count only when both succeed; otherwise they are wiped at once.
EFI_STATUS take_seed_variable(UINT8* destination, UINTN expected_size, UINTN* taken) {
  EFI_RUNTIME_SERVICES* runtime = system_table->RuntimeServices;
  UINTN size = expected_size;
  EFI_STATUS status = get_variable<boot_seed_table>(runtime, random_seed_variable, nullptr,
                                                    &size, destination);
  // A size beyond the room asked for cannot have fitted: the read did not succeed.
  if (status == EFI_SUCCESS && size > expected_size) status = EFI_BAD_BUFFER_SIZE;
  if (status == EFI_SUCCESS) {
    status = set_variable<boot_seed_table>(runtime, random_seed_variable, 0, 0, nullptr);
  }
  if (status != EFI_SUCCESS) {
    memset(destination, 0, expected_size);
    *taken = 0;
    return status;
  }
  *taken = size;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS publish_random_seed() {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;

  EFI_RNG_PROTOCOL* rng = nullptr;
  const EFI_STATUS rng_status = locate_protocol(boot_services, &rng);
  const bool rng_located = rng_status == EFI_SUCCESS;
  if (!rng_located) rng = nullptr;

  // Its status is not looked at: the size that comes back is the variable's share.
  UINTN variable_size = 0;
  get_variable<boot_seed_table>(system_table->RuntimeServices, random_seed_variable, nullptr,
                                &variable_size, nullptr);
  if (!rng_located && variable_size == 0) return rng_status;

  boot_seed_table* loader_table = lookup_config_table<boot_seed_table>();
  UINT32 loader_share = 0;
  if (loader_table != nullptr && loader_table->seed_length <= largest_merged_seed) {
    loader_share = loader_table->seed_length;
  }

  const UINT32 block_size = seed_block_size(rng_located, variable_size, loader_share);
  void* block = nullptr;
  EFI_STATUS status = boot_services->allocate_pool(EfiACPIReclaimMemory, block_size, &block);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_WARNING "Failed to allocate memory for RNG seed.\n");
    warn_retaining_loader_seed(loader_table);
    return status;
  }
  auto* table = static_cast<boot_seed_table*>(block);
  UINT8* seed = seed_bytes(table);

  // Each source's part follows the parts before it; a source that gives nothing leaves its
  // room over at the end. Reported when nothing is gathered and no step said why.
  UINT32 gathered = 0;
  EFI_STATUS failure = EFI_NOT_FOUND;
  if (rng != nullptr) {
    status = get_rng_seed(rng, seed);
    if (status == EFI_SUCCESS) {
      gathered = rng_seed_request;
    } else {
      failure = status;
    }
  }
  if (variable_size != 0) {
    UINTN taken = 0;
    status = take_seed_variable(seed + gathered, variable_size, &taken);
    if (status == EFI_SUCCESS) {
      gathered += taken;
    } else {
      failure = status;
    }
  }

  if (gathered != 0) {
    if (loader_share != 0) {
      memcpy(seed + gathered, seed_bytes(loader_table), loader_share);
      gathered += loader_share;
    }
    // The room left over is no part of the record, and holds no seed material either
    // (a refused GetRNG may have written into its room).
    memset(seed + gathered, 0, block_size - seed_bytes_offset - gathered);
    table->seed_length = gathered;
    failure = install_config_table(boot_services, table);
    if (failure == EFI_SUCCESS) {
      if (loader_share != 0) {
        memset(seed_bytes(loader_table), 0, loader_share);
        boot_services->FreePool(loader_table);
      }
      return EFI_SUCCESS;
    }
  }

  memset(block, 0, block_size);
  boot_services->FreePool(block);
  log_message(MESSAGE_WARNING "Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  warn_retaining_loader_seed(loader_table);
  return failure;
}

EFI_STATUS fill_random_bytes(UINTN size, UINT8* buffer) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  const EFI_STATUS status = locate_protocol(system_table->BootServices, &rng);
  if (status != EFI_SUCCESS) return status;
  return rng->GetRNG(rng, nullptr, size, buffer);
}
