// Device paths as bytes, and the firmware's text-to-device-path converter. The converter
// knows the texts a test gives it; any other text becomes a file-path node, as the real one
// turns a plain path into one. Converted paths live as long as the firmware.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uefi_stub/firmware/efi.h"

class fake_firmware;

using path_bytes = std::vector<uint8_t>;
path_bytes end_node();
path_bytes file_path_node(const std::u16string& name);
path_bytes vendor_node(const EFI_GUID& guid);
path_bytes hardware_node(uint8_t tag);  // a device node standing for a disk or controller

// The bytes of a whole device path, its end node included.
path_bytes read_path(const EFI_DEVICE_PATH_PROTOCOL* path);

struct fake_text_to_path {
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol{};  // first: the protocol pointer is the object
  std::map<std::u16string, path_bytes> known_texts;
  std::vector<std::u16string> converted_texts;
  bool convert_null = false;  // answers null, as for a text it cannot parse
  std::vector<std::unique_ptr<path_bytes>> converted_paths;
};

// Installs the converter on a handle of its own.
fake_text_to_path& offer_text_to_path(fake_firmware& firmware);
