#include "tests/uefi_io/io_firmware.h"

#include <algorithm>
#include <cstring>

#include "uefi_stub/boot_options.h"
#include "uefi_stub/console.h"
#include "uefi_stub/file_loading.h"
#include "uefi_stub/initrd.h"

io_firmware* io_firmware::current = nullptr;

namespace {

io_firmware& firmware() { return *io_firmware::current; }

// The length is stored low byte first and counts the 4 header bytes: 0x14, 0x00 is 20. Reading
// single bytes avoids any alignment demand on the node.
uint16_t node_length(const uint8_t* node) { return static_cast<uint16_t>(node[2] | (node[3] << 8)); }

// The bytes of a whole device path, its end node included.
path_bytes read_path(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(path);
  size_t length = 0;
  // No length is passed in, so the end node is the only stop and the path must have one.
  for (;;) {
    const uint16_t node = node_length(at + length);
    const bool end = at[length] == END_DEVICE_PATH_TYPE && at[length + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // A length below 4 could not even cover the header. Counting it as 4 keeps the loop moving,
    // where a length of 0 would repeat the same node forever.
    length += node < 4 ? 4 : node;
    if (end) break;
  }
  return path_bytes(at, at + length);
}

// The length field holds the data size plus the 4 header bytes in 16 bits, so the data can be at
// most 65531 bytes.
path_bytes node(uint8_t type, uint8_t subtype, const void* data, size_t size) {
  path_bytes bytes{type, subtype, static_cast<uint8_t>((size + 4) & 0xff),
                   static_cast<uint8_t>((size + 4) >> 8)};
  const uint8_t* from = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
  return bytes;
}

EFI_STATUS fake_locate_protocol(const EFI_GUID* guid, void*, void** interface) {
  io_firmware& fw = firmware();
  const std::string key = guid_key(*guid);
  ++fw.locate_calls[key];
  // The call is counted before this, so refused lookups appear in locate_calls too. On failure the
  // caller's pointer is left as it was.
  if (fw.locate_failure != EFI_SUCCESS) return fw.locate_failure;
  auto found = fw.located.find(key);
  if (found == fw.located.end()) return EFI_NOT_FOUND;
  *interface = found->second;
  return EFI_SUCCESS;
}

EFI_STATUS fake_handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  io_firmware& fw = firmware();
  ++fw.handle_protocol_calls;
  // A handle is simply the address of a fake_device. An unknown address gives
  // EFI_INVALID_PARAMETER, while a known device without the protocol gives EFI_UNSUPPORTED.
  for (const auto& device : fw.devices) {
    if (device.get() != handle) continue;
    auto found = device->protocols.find(guid_key(*guid));
    if (found == device->protocols.end()) return EFI_UNSUPPORTED;
    *interface = found->second;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// The device with the longest path that begins the given path and carries the protocol.
EFI_STATUS fake_locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* handle) {
  io_firmware& fw = firmware();
  ++fw.locate_device_path_calls;
  const path_bytes wanted = read_path(*path);
  const fake_device* best = nullptr;
  for (const auto& device : fw.devices) {
    if (device->protocols.count(guid_key(*guid)) == 0) continue;
    // The size test comes first so that std::equal cannot run past the wanted path. Device paths
    // are stored without an end node, otherwise they would not be a prefix of a longer path.
    if (device->path.size() > wanted.size() ||
        !std::equal(device->path.begin(), device->path.end(), wanted.begin())) {
      continue;
    }
    // Only a strictly longer path replaces the best one, so among equal paths the device added
    // first wins.
    if (best == nullptr || device->path.size() > best->path.size()) best = device.get();
  }
  // On a match the caller's path is moved past the device's part. For the 24-byte initrd path and
  // a 20-byte vendor device, the 4-byte end node remains. Without a match both outputs stay
  // untouched.
  if (best == nullptr) return EFI_NOT_FOUND;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) +
                                                      best->path.size());
  *handle = const_cast<fake_device*>(best);
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL* fake_convert_text(const CHAR16* text) {
  io_firmware& fw = firmware();
  const std::u16string name(text);
  fw.converted_texts.push_back(name);
  if (fw.convert_null) return nullptr;
  auto found = fw.known_texts.find(name);
  // Known texts are stored without an end node, like the result of file_path_node, because one is
  // appended to both below.
  path_bytes bytes = found != fw.known_texts.end() ? found->second : file_path_node(name);
  path_bytes end = end_node();
  bytes.insert(bytes.end(), end.begin(), end.end());
  // The firmware owns the result. Each path has its own heap object, so pointers returned earlier
  // stay valid when converted_paths grows.
  fw.converted_paths.push_back(std::make_unique<path_bytes>(std::move(bytes)));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(fw.converted_paths.back()->data());
}

fake_file_handle* file_of(EFI_FILE_PROTOCOL* protocol) {
  return reinterpret_cast<fake_file_handle*>(protocol);
}

// The handle is only marked as closed and stays in its volume. Later use or a second Close thus
// gets EFI_INVALID_PARAMETER instead of touching freed memory.
EFI_STATUS fake_close(EFI_FILE_PROTOCOL* protocol) {
  fake_file_handle* handle = file_of(protocol);
  if (!handle->open) return EFI_INVALID_PARAMETER;
  handle->open = false;
  return EFI_SUCCESS;
}

EFI_STATUS fake_read(EFI_FILE_PROTOCOL* protocol, UINTN* size, void* buffer) {
  fake_file_handle* handle = file_of(protocol);
  if (!handle->open || handle->data == nullptr) return EFI_INVALID_PARAMETER;
  if (handle->data->read_status != EFI_SUCCESS) return handle->data->read_status;
  const std::vector<uint8_t>& bytes = handle->data->bytes;
  // The smallest of request, rest of the file and read_chunk is delivered. A 5000-byte file with a
  // chunk of 2000 gives 2000, 2000 and 1000, then success with 0 bytes at the end.
  const size_t count = std::min({static_cast<size_t>(*size), bytes.size() - handle->position,
                                 handle->data->read_chunk});
  std::memcpy(buffer, bytes.data() + handle->position, count);
  handle->position += count;
  *size = static_cast<UINTN>(count);
  return EFI_SUCCESS;
}

EFI_STATUS fake_get_info(EFI_FILE_PROTOCOL* protocol, const EFI_GUID* type, UINTN* size,
                         void* buffer) {
  fake_file_handle* handle = file_of(protocol);
  if (!handle->open || handle->data == nullptr) return EFI_INVALID_PARAMETER;
  if (handle->data->info_status != EFI_SUCCESS) return handle->data->info_status;
  if (!(*type == EFI_FILE_INFO::guid)) return EFI_UNSUPPORTED;
  // The file's own name, as a real file system reports it.
  std::u16string name;
  for (const auto& [file_name, data] : handle->volume->files) {
    if (&data == handle->data) name = file_name;
  }
  const size_t needed = sizeof(EFI_FILE_INFO) + 2 * (name.size() + 1);
  if (*size < needed) {
    *size = static_cast<UINTN>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  info.FileSize = handle->data->reported_size != UINT64_MAX ? handle->data->reported_size
                                                            : handle->data->bytes.size();
  info.PhysicalSize = info.FileSize;
  info.Attribute = handle->data->attribute;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof info, name.c_str(), 2 * (name.size() + 1));
  *size = static_cast<UINTN>(needed);
  return EFI_SUCCESS;
}

// The volume owns the handle, and the returned pointer stays valid while more are added. Null data
// marks the root. Open is left null here, since only fake_open_volume sets it, for the root.
fake_file_handle* new_handle(fake_volume* volume, fake_file_data* data) {
  auto handle = std::make_unique<fake_file_handle>();
  handle->volume = volume;
  handle->data = data;
  handle->protocol.Close = fake_close;
  handle->protocol.Read = fake_read;
  handle->protocol.GetInfo = fake_get_info;
  volume->handles.push_back(std::move(handle));
  return volume->handles.back().get();
}

EFI_STATUS fake_open(EFI_FILE_PROTOCOL* protocol, EFI_FILE_PROTOCOL** opened,
                     const CHAR16* name, UINT64 mode, UINT64) {
  fake_file_handle* root = file_of(protocol);
  // Names are resolved from an open root only, and only for reading.
  if (!root->open || root->data != nullptr || mode != EFI_FILE_MODE_READ) {
    return EFI_INVALID_PARAMETER;
  }
  fake_volume* volume = root->volume;
  // Recorded before the lookup, so names that do not exist or fail to open are listed as well. The
  // match below is exact, including case and backslashes.
  volume->opened_names.emplace_back(name);
  auto found = volume->files.find(name);
  if (found == volume->files.end()) return EFI_NOT_FOUND;
  if (found->second.open_status != EFI_SUCCESS) return found->second.open_status;
  *opened = &new_handle(volume, &found->second)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS fake_open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol, EFI_FILE_PROTOCOL** root) {
  fake_volume* volume = reinterpret_cast<fake_volume*>(protocol);
  ++volume->open_volume_calls;
  if (volume->open_volume_status != EFI_SUCCESS) return volume->open_volume_status;
  // Each call makes a new root handle, and open_handles counts it, so callers must close the root
  // as well as the files.
  fake_file_handle* handle = new_handle(volume, nullptr);
  handle->protocol.Open = fake_open;
  *root = &handle->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS fake_load_file(EFI_LOAD_FILE2_PROTOCOL* protocol, EFI_DEVICE_PATH_PROTOCOL* path,
                          BOOLEAN boot_policy, UINTN* size, void* buffer) {
  fake_load_file2& provider = *reinterpret_cast<fake_load_file2*>(protocol);
  ++provider.calls;
  provider.paths.push_back(read_path(path));
  if (boot_policy != 0) return EFI_INVALID_PARAMETER;
  if (buffer == nullptr) {
    *size = static_cast<UINTN>(std::min(provider.announced, provider.bytes.size()));
    return provider.size_query_status;
  }
  if (provider.load_status != EFI_SUCCESS) return provider.load_status;
  const bool grows = provider.announced < provider.bytes.size();
  if (*size < provider.bytes.size() && !grows) {
    *size = static_cast<UINTN>(provider.bytes.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, provider.bytes.data(), std::min<size_t>(*size, provider.bytes.size()));
  *size = static_cast<UINTN>(std::min(provider.delivered, provider.bytes.size()));
  return EFI_SUCCESS;
}

EFI_STATUS fake_get_event_log(EFI_TCG2_PROTOCOL*, EFI_TCG2_EVENT_LOG_FORMAT format,
                              EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                              BOOLEAN* truncated) {
  fake_tcg2& tcg2 = firmware().tcg2;
  tcg2.log_requests.push_back(format);
  // The format is used as an index into answers, which has three entries. This check limits it to
  // the two formats, so entry 0 is not used.
  if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
    return EFI_INVALID_PARAMETER;
  }
  const fake_tcg2::log_answer& answer = tcg2.answers[format];
  // With writes off, the caller's variables keep their old values, whatever the status says.
  if (answer.writes) {
    *location = answer.location;
    *last_entry = answer.last_entry;
    *truncated = 0;
  }
  return answer.status;
}

EFI_STATUS fake_hash_log_extend_event(EFI_TCG2_PROTOCOL*, UINT64 flags, EFI_PHYSICAL_ADDRESS address,
                                      UINT64 length, EFI_TCG2_EVENT* event) {
  io_firmware& fw = firmware();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event);
  // The event's size is taken from its first four bytes, low byte first, so the pointer needs no
  // alignment.
  const uint32_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
  recorded_event recorded{flags, address, length, {}, 0, EfiReservedMemoryType};
  // The pool is searched by start address, so an event that does not begin a live block is
  // recorded without bytes and with block size 0.
  auto block = fw.memory.pool.find(event);
  if (block != fw.memory.pool.end()) {
    recorded.block_size = block->second.size;
    recorded.block_type = block->second.type;
    // The copy stops at the end of the block: a size of 100 in a 64-byte block copies 64 bytes.
    recorded.event.assign(bytes, bytes + std::min<size_t>(size, block->second.size));
  }
  fw.tcg2.events.push_back(recorded);
  return fw.tcg2.hash_status;
}

}  // namespace

path_bytes end_node() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

// The name is stored with its NUL: "a" gives 4 data bytes and a node length of 8.
path_bytes file_path_node(const std::u16string& name) {
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, name.c_str(), 2 * (name.size() + 1));
}

path_bytes vendor_node(const EFI_GUID& guid) {
  return node(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, &guid, sizeof guid);
}

// The tag is part of the compared bytes, so devices with different tags do not match each other's
// paths.
path_bytes hardware_node(uint8_t tag) {
  const uint8_t data[4] = {tag, 0, 0, 0};
  return node(1, 4, data, sizeof data);
}

unsigned fake_volume::open_handles() const {
  unsigned count = 0;
  for (const auto& handle : handles) count += handle->open ? 1 : 0;
  return count;
}

// Firmware data starts right behind the region given to the page allocator, so AllocatePages
// cannot hand out the same memory. The region is 32 MiB, or 8192 pages of 4096 bytes.
io_firmware::io_firmware() : firmware_data_next_(page_region_base + page_region_size) {
  map_fake_ram();
  memory.add_region(EfiConventionalMemory, page_region_base, page_region_size / EFI_PAGE_SIZE);
  memory.boot_services.LocateProtocol = fake_locate_protocol;
  memory.boot_services.HandleProtocol = fake_handle_protocol;
  memory.boot_services.LocateDevicePath = fake_locate_device_path;
  text_to_path.ConvertTextToDevicePath = fake_convert_text;
  load_file2.protocol.LoadFile = fake_load_file;
  tcg2.protocol.GetEventLog = fake_get_event_log;
  tcg2.protocol.HashLogExtendEvent = fake_hash_log_extend_event;
  current = this;
}

// Clears the pointer even if an older instance is still alive; that one does not become current
// again.
io_firmware::~io_firmware() { current = nullptr; }

fake_device& io_firmware::add_device(path_bytes path) {
  devices.push_back(std::make_unique<fake_device>());
  devices.back()->path = std::move(path);
  return *devices.back();
}

void io_firmware::offer_text_to_path() {
  located[guid_key_of<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>()] = &text_to_path;
}

// The volume belongs to no device yet, so it cannot be reached until its protocol is entered in a
// device's map.
fake_volume& io_firmware::add_volume() {
  volumes.push_back(std::make_unique<fake_volume>());
  volumes.back()->protocol.OpenVolume = fake_open_volume;
  return *volumes.back();
}

fake_volume& io_firmware::add_image_volume() {
  fake_volume& volume = add_volume();
  fake_device& device = add_device(hardware_node(1));
  device.protocols[guid_key_of<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>()] = &volume.protocol;
  image.DeviceHandle = handle_of(device);
  return volume;
}

// There is a single provider object, so a further call replaces its bytes for the devices added
// earlier too.
void io_firmware::offer_initrd(std::vector<uint8_t> bytes) {
  load_file2.bytes = std::move(bytes);
  fake_device& device = add_device(vendor_node(KAVRO_EFI_INITRD_MEDIA_GUID));
  device.protocols[guid_key_of<EFI_LOAD_FILE2_PROTOCOL>()] = &load_file2.protocol;
}

void io_firmware::offer_tcg2() { located[guid_key_of<EFI_TCG2_PROTOCOL>()] = &tcg2.protocol; }

uint32_t io_firmware::place_firmware_data(const std::vector<uint8_t>& bytes) {
  const uint32_t address = firmware_data_next_;
  std::memcpy(fake_pointer(address), bytes.data(), bytes.size());
  // Rounds up to 16 so that the next block starts aligned: 20 bytes advance the address by 32.
  // Nothing is given back, so all blocks together must fit in the mapped memory.
  firmware_data_next_ += static_cast<uint32_t>((bytes.size() + 15) & ~size_t{15});
  return address;
}

void io_firmware::set_load_options(const std::u16string& options) {
  // The image points into this member copy, so the options outlive the argument. The size is in
  // bytes: "initrd=a" has 8 units and gives 16.
  load_options = options;
  image.LoadOptions = load_options.empty() ? nullptr : load_options.data();
  image.LoadOptionsSize = static_cast<UINT32>(2 * load_options.size());
}

uint64_t io_firmware::allocated_page_bytes() const {
  uint64_t bytes = 0;
  // Whole pages are counted, so a 5000-byte initrd shows up as 8192.
  for (const fake_region& region : memory.allocated_regions()) bytes += region.pages * EFI_PAGE_SIZE;
  return bytes;
}

// These are globals of the code under test and outlive any io_firmware. A text_to_path_protocol
// kept from an earlier test would point into a destroyed object.
void reset_io_state() {
  message_threshold = default_message_threshold;
  opt_noinitrd = 0;
  text_to_path_protocol = nullptr;
}
