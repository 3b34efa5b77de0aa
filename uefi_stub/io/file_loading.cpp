#include "uefi_stub/io/file_loading.h"

#include "uefi_stub/firmware/efi/file_protocol.h"
#include "uefi_stub/firmware/efi/tables.h"
#include "uefi_stub/firmware/efi/typed_calls.h"
#include "uefi_stub/firmware/string_calls.h"
#include "uefi_stub/firmware/system_table.h"
#include "uefi_stub/io/load_options.h"
#include "uefi_stub/memory/address.h"
#include "uefi_stub/memory/page_allocation.h"
#include "uefi_stub/text/console.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* text_to_path_protocol = nullptr;

namespace {

constexpr uint32_t name_units = 256;  // 255 units and the NUL
constexpr uint32_t file_path_node_header = 4;

// What GetInfo fills: the fixed part, then room for the file's name. The name from the load
// options lies in that room until GetInfo overwrites it; both hold the same 256 units.
struct file_info_buffer {
  EFI_FILE_INFO info;
  CHAR16 name[name_units];
};
static_assert(sizeof(file_info_buffer) == 0x250);

// The largest total that whole 32-bit pages can hold.
constexpr uint32_t largest_block = 0xfffff000u;

// The unscanned rest of the load options.
struct option_units {
  const CHAR16* cursor;
  uint32_t remaining;
};

// Finds the next name after prefix, copies it (at most 255 units, NUL-terminated) and moves
// past it. False when no prefix with at least one unit behind it is left.
bool take_next_name(option_units& options, const CHAR16* prefix, uint32_t prefix_length,
                    CHAR16* name) {
  const uint32_t prefix_units = prefix_length / 2;
  uint32_t position = 0;
  for (;; ++position) {
    if (position + prefix_units >= options.remaining) return false;
    if (memcmp(options.cursor + position, prefix, prefix_length) == 0) break;
  }
  position += prefix_units;
  while (position < options.remaining &&
         (options.cursor[position] == u'\\' || options.cursor[position] == u'/')) {
    ++position;
  }
  uint32_t length = 0;
  while (length < name_units - 1 && position < options.remaining) {
    const CHAR16 unit = options.cursor[position++];
    if (unit == 0 || unit == u' ' || unit == u'\n') break;
    name[length++] = unit;
  }
  name[length] = 0;
  options.cursor += position;
  options.remaining -= position;
  return true;
}

// The device-path route: the name as a device path in text form, resolved to a file system.
// EFI_NOT_FOUND and EFI_UNSUPPORTED send the name (by then perhaps the path's file-path
// node) to the image's own volume; any other failure ends the load.
EFI_STATUS open_root_by_device_path(CHAR16* name, EFI_FILE_PROTOCOL** root) {
  EFI_BOOT_SERVICES* boot_services = system_table->BootServices;
  if (text_to_path_protocol == nullptr) {
    EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* found = nullptr;
    if (locate_protocol(boot_services, &found) != EFI_SUCCESS || found == nullptr) {
      return EFI_UNSUPPORTED;
    }
    text_to_path_protocol = found;
  }

  EFI_DEVICE_PATH_PROTOCOL* path = text_to_path_protocol->ConvertTextToDevicePath(name);
  if (path == nullptr) return EFI_NOT_FOUND;
  EFI_HANDLE handle = nullptr;
  if (locate_device_path<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(boot_services, &path, &handle) !=
      EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
  if (handle_protocol(boot_services, handle, &file_system) != EFI_SUCCESS) return EFI_NOT_FOUND;

  // What lies beyond the file system's device must name the file.
  if (path->Type != MEDIA_DEVICE_PATH || path->SubType != MEDIA_FILEPATH_DP) {
    log_message(MESSAGE_WARNING "Unexpected device path node type: (%x, %x)\n", path->Type,
                path->SubType);
    return EFI_LOAD_ERROR;
  }
  const uint32_t node_length = path->Length[0] | (path->Length[1] << 8);
  uint32_t path_bytes = node_length > file_path_node_header ? node_length - file_path_node_header : 0;
  if (path_bytes > name_units * 2) path_bytes = name_units * 2;
  const uint32_t path_units = path_bytes / 2;
  memcpy(name, reinterpret_cast<const uint8_t*>(path) + file_path_node_header, path_units * 2);
  name[path_units < name_units - 1 ? path_units : name_units - 1] = 0;

  const EFI_STATUS status = file_system->OpenVolume(file_system, root);
  if (status != EFI_SUCCESS) log_message(MESSAGE_ERROR "Failed to open volume\n");
  return status;
}

// The volume from which the image itself was loaded.
EFI_STATUS open_root_of_own_volume(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                   EFI_FILE_PROTOCOL** root) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto = nullptr;
  EFI_STATUS status = handle_protocol(system_table->BootServices, image->DeviceHandle, &fs_proto);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to handle fs_proto\n");
    return status;
  }
  status = fs_proto->OpenVolume(fs_proto, root);
  if (status != EFI_SUCCESS) log_message(MESSAGE_ERROR "Failed to open volume\n");
  return status;
}

// The file block and the bytes in it.
struct file_block {
  uint32_t address;
  uint32_t total;
};

// Makes room for file_size more bytes: the block moves to larger pages (with a copy) only
// when its page count must grow. On failure the block stays as it was.
EFI_STATUS grow_block(file_block& block, uint64_t file_size, uint32_t preferred_ceiling,
                      uint32_t absolute_ceiling) {
  // A total beyond whole 32-bit pages cannot be held below 4 GiB.
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  uint32_t new_address = block.address;
  if (file_size <= largest_block - block.total) {
    const uint32_t new_total = block.total + static_cast<uint32_t>(file_size);
    if (pages_for_bytes(new_total) <= pages_for_bytes(block.total)) return EFI_SUCCESS;
    if (preferred_ceiling < absolute_ceiling) {
      status = alloc_pages_below(new_total, &new_address, preferred_ceiling);
    }
    if (preferred_ceiling >= absolute_ceiling || status == EFI_OUT_OF_RESOURCES) {
      status = alloc_pages_below(new_total, &new_address, absolute_ceiling);
    }
  }
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to allocate memory for files\n");
    return status;
  }
  if (block.total != 0) {
    memcpy(pointer_to(new_address), pointer_to(block.address), block.total);
    free_pages_of_size(block.total, block.address);
  }
  block.address = new_address;
  return EFI_SUCCESS;
}

// Reads size bytes of the file to destination, with as few Read calls as the file system
// allows. A read that brings nothing (or more than asked) while bytes remain means the file
// is not what GetInfo described: a failure like any other.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, uint8_t* destination, uint32_t size) {
  while (size != 0) {
    UINTN count = size;
    EFI_STATUS status = file->Read(file, &count, destination);
    if (status == EFI_SUCCESS && (count == 0 || count > size)) status = EFI_LOAD_ERROR;
    if (status != EFI_SUCCESS) {
      log_message(MESSAGE_ERROR "Failed to read file\n");
      return status;
    }
    destination += count;
    size -= count;
  }
  return EFI_SUCCESS;
}

// Opens the named file on the root and appends its bytes to the block; closes file and
// root. On failure every page of the block is freed.
EFI_STATUS append_file(EFI_FILE_PROTOCOL* root, file_info_buffer& buffer, file_block& block,
                       uint32_t preferred_ceiling, uint32_t absolute_ceiling) {
  for (CHAR16* unit = buffer.name; *unit != 0; ++unit) {
    if (*unit == u'/') *unit = u'\\';
  }
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = root->Open(root, &file, buffer.name, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to open file: %ls\n", buffer.name);
    root->Close(root);
    free_pages_of_size(block.total, block.address);
    return status;
  }

  // The bytes that the block's pages were sized for, for freeing them.
  uint32_t held = block.total;
  uint32_t file_size = 0;
  UINTN info_size = sizeof buffer;
  status = get_file_info<EFI_FILE_INFO>(file, &info_size, &buffer);
  if (status != EFI_SUCCESS) {
    log_message(MESSAGE_ERROR "Failed to get file info\n");
  } else if ((buffer.info.Attribute & EFI_FILE_DIRECTORY) != 0) {
    // A directory read as a file gives directory records, not bytes, and the firmware's own
    // FAT driver can fault doing it. The name shown is the one that GetInfo reports.
    log_message(MESSAGE_ERROR "%ls is a directory, not a file\n", buffer.name);
    status = EFI_LOAD_ERROR;
  } else {
    status = grow_block(block, buffer.info.FileSize, preferred_ceiling, absolute_ceiling);
    if (status == EFI_SUCCESS) {
      file_size = static_cast<uint32_t>(buffer.info.FileSize);
      held = block.total + file_size;
      status = read_whole_file(file, pointer_to(block.address) + block.total, file_size);
    }
  }
  file->Close(file);
  root->Close(root);
  if (status != EFI_SUCCESS) {
    free_pages_of_size(held, block.address);
    return status;
  }
  block.total += file_size;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_files_from_option(const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                                  uint32_t prefix_length, uint32_t preferred_ceiling,
                                  uint32_t absolute_ceiling, uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  void* load_options = image->LoadOptions;
  uint32_t load_options_size = image->LoadOptionsSize;
  adjust_load_options(&load_options, &load_options_size);
  // A size without options leaves nothing to scan.
  option_units options{static_cast<const CHAR16*>(load_options),
                       load_options == nullptr ? 0 : load_options_size / 2};

  file_info_buffer buffer;
  file_block block{0, 0};
  while (take_next_name(options, prefix, prefix_length, buffer.name)) {
    EFI_FILE_PROTOCOL* root = nullptr;
    EFI_STATUS status = open_root_by_device_path(buffer.name, &root);
    if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) {
      status = open_root_of_own_volume(image, &root);
    }
    if (status != EFI_SUCCESS) {
      free_pages_of_size(block.total, block.address);
      return status;
    }
    status = append_file(root, buffer, block, preferred_ceiling, absolute_ceiling);
    if (status != EFI_SUCCESS) return status;
  }

  *address = block.address;
  *size = block.total;
  return block.total == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}
