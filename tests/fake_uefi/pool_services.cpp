// Pool: blocks of exactly the size asked for, from memory below 4 GiB, holding noise as pool
// memory does. A freed block keeps its bytes on record and is poisoned.
#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/services.h"

namespace {

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  fake_firmware& fw = firmware_now();
  fw.pool_requests.push_back(size);
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::allocate_pool, &status, std::to_string(size))) return status;
  if (buffer == nullptr || !allocatable_type(type)) return EFI_INVALID_PARAMETER;
  if (size > fw.largest_pool_block) return EFI_OUT_OF_RESOURCES;
  void* block = fw.arena.take(size);
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, 0x5a, size);
  fw.pool[block] = pool_block{type, size};
  ++fw.map_key;
  *buffer = block;
  return EFI_SUCCESS;
}

EFI_STATUS free_pool(void* buffer) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::FreePool, &status)) return status;
  auto found = fw.pool.find(buffer);
  if (found == fw.pool.end()) {
    ++fw.bad_frees;
    return EFI_INVALID_PARAMETER;
  }
  // A block still published would leave the firmware pointing at freed memory.
  for (const auto& entry : fw.config_tables) {
    if (entry.VendorTable == buffer) {
      ++fw.published_frees;
      ++fw.bad_frees;
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  fw.freed.push_back({buffer, std::vector<uint8_t>(bytes, bytes + found->second.size)});
  low_memory_arena::poison(buffer, found->second.size);
  fw.pool.erase(found);
  ++fw.map_key;
  return EFI_SUCCESS;
}

}  // namespace

void install_pool_services(EFI_BOOT_SERVICES& boot_services) {
  boot_services.allocate_pool = allocate_pool;
  boot_services.FreePool = free_pool;
}
