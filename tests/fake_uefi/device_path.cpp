/*
 * Builds UEFI device paths as byte vectors and reads them back, and installs a text-to-path
 * protocol whose converter answers from a table of known texts. The node builders return single
 * nodes without a terminator, so a complete path needs end_node() appended, as convert_text does.
 */
#include "tests/fake_uefi/device_path.h"

#include "tests/fake_uefi/fake_firmware.h"

namespace {

uint16_t node_length(const uint8_t* node) { return static_cast<uint16_t>(node[2] | (node[3] << 8)); }

// The length field counts the 4-byte header and is stored low byte first: 300 data bytes give 304,
// stored as 0x30, 0x01. The total must fit 16 bits.
path_bytes node(uint8_t type, uint8_t subtype, const void* data, size_t size) {
  path_bytes bytes{type, subtype, static_cast<uint8_t>((size + 4) & 0xff),
                   static_cast<uint8_t>((size + 4) >> 8)};
  const uint8_t* from = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
  return bytes;
}

// The call carries no protocol pointer: the converter is the one the current firmware has.
EFI_DEVICE_PATH_PROTOCOL* convert_text(const CHAR16* text) {
  fake_firmware& firmware = *fake_firmware::current;
  auto* converter = static_cast<fake_text_to_path*>(
      firmware.first_interface(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::guid));
  EFI_STATUS failure;
  const std::u16string name(text);
  // Recorded before the failure check, so calls that return null are listed too.
  converter->converted_texts.push_back(name);
  if (firmware.enter(service::ConvertTextToDevicePath, &failure) || converter->convert_null) {
    return nullptr;
  }
  auto found = converter->known_texts.find(name);
  // An unknown text becomes a single file path node; known bytes must come without an end node,
  // since one is added below.
  path_bytes bytes = found != converter->known_texts.end() ? found->second : file_path_node(name);
  const path_bytes end = end_node();
  bytes.insert(bytes.end(), end.begin(), end.end());
  // Each path has its own heap allocation, so pointers returned earlier stay valid as more are
  // added.
  converter->converted_paths.push_back(std::make_unique<path_bytes>(std::move(bytes)));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(converter->converted_paths.back()->data());
}

}  // namespace

path_bytes end_node() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

path_bytes file_path_node(const std::u16string& name) {
  // The size includes the terminating NUL: a one-character name gives 4 data bytes and a node
  // length of 8.
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, name.c_str(), 2 * (name.size() + 1));
}

path_bytes vendor_node(const EFI_GUID& guid) {
  return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, &guid, sizeof guid);
}

path_bytes hardware_node(uint8_t tag) {
  const uint8_t data[4] = {tag, 0, 0, 0};
  return node(1, 4, data, sizeof data);
}

path_bytes read_path(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(path);
  size_t length = 0;
  for (;;) {
    const uint16_t size = node_length(at + length);
    const bool end =
        at[length] == END_DEVICE_PATH_TYPE && at[length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // A length below the header size counts as 4, so the walk always advances; only an end node
    // stops it.
    length += size < 4 ? 4 : size;
    if (end) break;
  }
  return path_bytes(at, at + length);
}

fake_text_to_path& offer_text_to_path(fake_firmware& firmware) {
  fake_text_to_path& converter = firmware.keep(std::make_unique<fake_text_to_path>());
  converter.protocol.ConvertTextToDevicePath = convert_text;
  firmware.install(firmware.add_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::guid,
                   &converter.protocol);
  return converter;
}
