// A fake firmware for the stub's file loading, initial RAM disk and TPM steps, on top of the
// memory layer's fake (real pages in host memory below 4 GiB, pool, configuration tables,
// console): devices with device paths and protocols that LocateDevicePath resolves by their
// path prefix; a text-to-device-path converter; FAT-like volumes with files that keep open
// handles and read positions; a load-file-2 provider; a TCG2 protocol that records every
// event's bytes and hands out an event log. Every protocol call can be told to fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/uefi_memory/memory_firmware.h"
#include "uefi_stub/efi.h"

// Device-path bytes.
using path_bytes = std::vector<uint8_t>;
path_bytes end_node();
path_bytes file_path_node(const std::u16string& name);
path_bytes vendor_node(const EFI_GUID& guid);
path_bytes hardware_node(uint8_t tag);  // a device node standing for a disk or controller

struct fake_volume;

struct fake_file_data {
  std::vector<uint8_t> bytes;
  uint64_t reported_size = UINT64_MAX;  // FileSize from GetInfo; all ones: the real size
  uint64_t attribute = 0;                // Attribute from GetInfo (EFI_FILE_DIRECTORY, ...)
  EFI_STATUS open_status = EFI_SUCCESS;
  EFI_STATUS info_status = EFI_SUCCESS;
  EFI_STATUS read_status = EFI_SUCCESS;
  size_t read_chunk = SIZE_MAX;  // most bytes one Read delivers
};

// An open file (or the root directory) of a volume.
struct fake_file_handle {
  EFI_FILE_PROTOCOL protocol{};  // first, so the protocol pointer is the handle
  fake_volume* volume = nullptr;
  fake_file_data* data = nullptr;  // null for the root
  size_t position = 0;
  bool open = true;
};

struct fake_volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol{};  // first, so the protocol pointer is the volume
  std::map<std::u16string, fake_file_data> files;
  EFI_STATUS open_volume_status = EFI_SUCCESS;
  unsigned open_volume_calls = 0;
  std::vector<std::u16string> opened_names;  // every name given to Open, in order
  std::vector<std::unique_ptr<fake_file_handle>> handles;
  unsigned open_handles() const;
};

struct fake_load_file2 {
  EFI_LOAD_FILE2_PROTOCOL protocol{};  // first
  std::vector<uint8_t> bytes;
  EFI_STATUS size_query_status = EFI_BUFFER_TOO_SMALL;
  EFI_STATUS load_status = EFI_SUCCESS;
  size_t delivered = SIZE_MAX;  // bytes the second call reports; all ones: every byte
  // Bytes the size query reports; all ones: every byte. A provider that announces fewer than
  // it has still answers the load with success: it fills the buffer it got and reports
  // `delivered` bytes as if it had written them all.
  size_t announced = SIZE_MAX;
  std::vector<path_bytes> paths;  // the FilePath of every call
  unsigned calls = 0;
};

struct recorded_event {
  uint64_t flags;
  uint64_t address;
  uint64_t length;
  std::vector<uint8_t> event;  // Size bytes of the event
  UINTN block_size;            // size of the pool block that holds it (0: not a pool block)
  EFI_MEMORY_TYPE block_type;
};

struct fake_tcg2 {
  EFI_TCG2_PROTOCOL protocol{};  // first
  // GetEventLog answers per format (1 and 2).
  struct log_answer {
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    bool writes = true;  // whether the outputs are written
  } answers[3];
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> log_requests;
  EFI_STATUS hash_status = EFI_SUCCESS;
  std::vector<recorded_event> events;
};

struct fake_device {
  path_bytes path;  // the device's own path, without the end node
  std::map<std::string, void*> protocols;  // by guid_key
};

class io_firmware {
 public:
  io_firmware();
  ~io_firmware();
  io_firmware(const io_firmware&) = delete;
  io_firmware& operator=(const io_firmware&) = delete;

  memory_firmware memory;

  // Protocols that LocateProtocol finds, by guid_key; calls per GUID.
  std::map<std::string, void*> located;
  std::map<std::string, unsigned> locate_calls;
  EFI_STATUS locate_failure = EFI_SUCCESS;  // when set, LocateProtocol answers it for all

  std::vector<std::unique_ptr<fake_device>> devices;
  fake_device& add_device(path_bytes path);
  EFI_HANDLE handle_of(const fake_device& device) const {
    return const_cast<fake_device*>(&device);
  }
  unsigned locate_device_path_calls = 0;
  unsigned handle_protocol_calls = 0;

  // Text to device path: texts the converter knows; any other text becomes a file-path node,
  // as the real converter turns a plain path into one. convert_null makes it answer null.
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL text_to_path{};
  std::map<std::u16string, path_bytes> known_texts;
  std::vector<std::u16string> converted_texts;
  bool convert_null = false;
  std::vector<std::unique_ptr<path_bytes>> converted_paths;
  void offer_text_to_path();

  std::vector<std::unique_ptr<fake_volume>> volumes;
  fake_volume& add_volume();
  // A volume on a device of its own (hardware node 1) that the image was loaded from: the
  // device offers the volume's file system and is the image's DeviceHandle.
  fake_volume& add_image_volume();

  fake_load_file2 load_file2;
  // Puts the load-file-2 provider on the initial-RAM-disk device path.
  void offer_initrd(std::vector<uint8_t> bytes);

  fake_tcg2 tcg2;
  void offer_tcg2();

  // Real memory below 4 GiB outside the page allocator's region, for firmware data such as
  // the TPM event log: bytes placed there are at a 32-bit address.
  uint32_t place_firmware_data(const std::vector<uint8_t>& bytes);

  // The loaded image, loaded from a device (or from none).
  EFI_LOADED_IMAGE_PROTOCOL image{};
  void set_load_options(const std::u16string& options);  // without a terminating NUL
  std::u16string load_options;

  // Pages handed out and not freed, in bytes; pool blocks still live.
  uint64_t allocated_page_bytes() const;
  size_t live_pool_blocks() const { return memory.pool.size(); }

  static io_firmware* current;

 private:
  uint32_t firmware_data_next_;
};

// Page addresses of the fake: [page_region_base, +page_region_size) is conventional memory;
// above it lies the firmware data area.
constexpr uint32_t page_region_base = fake_ram_base;
constexpr uint32_t page_region_size = 32u << 20;

// The bytes at a 32-bit address of the fake's memory.
inline uint8_t* fake_pointer(uint64_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

template <typename Protocol>
std::string guid_key_of() {
  return guid_key(Protocol::guid);
}

// Puts message_threshold and opt_noinitrd back, and forgets the text-to-path interface.
void reset_io_state();
