/*
 * Replaces the boot and runtime service pointers with functions that act on one display_firmware
 * object, so code under test that calls through the system table meets state a test can set up and
 * inspect. These functions get no context argument and reach the object through the static current
 * pointer, which the constructor sets and the destructor clears. Pool calls are wrapped and then
 * passed on to the text layer's fake; the other services are answered here. Protocol calls find
 * their fake by comparing the protocol pointer with the ones the object owns. Most functions log a
 * call before they decide to refuse it, so failed attempts can be inspected too.
 */
#include "tests/uefi_display/display_firmware.h"

#include <cstring>

#include "uefi_stub/system_table.h"

// One object serves all calls at a time: constructing another takes over this pointer, and
// destroying either one resets it to null.
display_firmware* display_firmware::current = nullptr;

namespace {

// The text layer's own pool functions, saved by the constructor before it puts the wrappers below
// in their place. The wrappers end by calling these; reading them after the swap would make each
// wrapper call itself without end.
EFI_STATUS (*base_allocate_pool)(EFI_MEMORY_TYPE, UINTN, void**) = nullptr;
EFI_STATUS (*base_free_pool)(void*) = nullptr;

// There is no null check, so every service function here needs a living display_firmware.
display_firmware& fw() { return *display_firmware::current; }

// A GUID is 16 bytes with no padding, so comparing raw bytes gives the same answer as comparing
// fields.
bool same_guid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  // A request equal to the limit still passes. With the default of 64 << 20, 67108864 bytes go
  // through and 67108865 are refused.
  if (size > fw().largest_pool_block) {
    // The base function is not reached on this path, so the size is entered in its log here;
    // otherwise refused requests would be absent from the list.
    fw().base.allocation_sizes.push_back(size);
    return EFI_OUT_OF_RESOURCES;
  }
  return base_allocate_pool(type, size, buffer);
}

EFI_STATUS free_pool(void* buffer) {
  // The copy has to be taken before the base function releases the block. A pointer that is not a
  // live block has no known size, so it is not copied, but it is still passed on below for the
  // base fake to judge.
  auto found = fw().base.live_blocks.find(buffer);
  if (found != fw().base.live_blocks.end()) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    fw().freed.push_back({buffer, std::vector<uint8_t>(bytes, bytes + found->second.size)});
  }
  // The table entry itself stays as it is; only the counter tells a test that a block was freed
  // while still published.
  for (const auto& entry : fw().tables) {
    if (entry.VendorTable == buffer) ++fw().published_frees;
  }
  return base_free_pool(buffer);
}

// Presence is reported through found and not through the returned pointer, because a protocol may
// be installed with a null interface, as add_graphics_output does for the console-out marker. If a
// GUID was installed twice on a handle, the first one wins.
void* interface_on(EFI_HANDLE handle, const EFI_GUID& guid, bool* found) {
  *found = false;
  auto entry = fw().protocols.find(handle);
  if (entry == fw().protocols.end()) return nullptr;
  for (auto& [protocol, interface] : entry->second) {
    if (same_guid(protocol, guid)) {
      *found = true;
      return interface;
    }
  }
  return nullptr;
}

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, void** interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  bool found;
  void* result = interface_on(handle, *guid, &found);
  // An unknown handle and a known handle without the protocol get the same answer, and the
  // caller's interface pointer is left untouched.
  if (!found) return EFI_UNSUPPORTED;
  *interface = result;
  return EFI_SUCCESS;
}

EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, void* key, UINTN* size,
                         EFI_HANDLE* buffer) {
  display_firmware& f = fw();
  ++f.locate_handle_calls;
  // The count goes up before the arguments are checked, so a size query and the fetch after it are
  // calls 1 and 2. Setting fail_locate_handle_call to 2 lets the query through and fails the
  // fetch; the default 0 matches no call, as counting starts at 1.
  if (f.locate_handle_calls == f.fail_locate_handle_call) return f.locate_handle_failure;
  if (type != ByProtocol || guid == nullptr || key != nullptr || size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Handles are gathered in creation order, which is therefore the order the caller receives.
  std::vector<EFI_HANDLE> matching;
  for (EFI_HANDLE handle : f.handles) {
    bool found;
    interface_on(handle, *guid, &found);
    if (found) matching.push_back(handle);
  }
  if (matching.empty()) return EFI_NOT_FOUND;
  const UINTN needed = static_cast<UINTN>(matching.size() * sizeof(EFI_HANDLE));
  // This is the size query's path. With 8-byte handles, three matches and *size 0, the caller gets
  // 24 and EFI_BUFFER_TOO_SMALL, then calls again with 24 bytes.
  if (*size < needed) {
    *size = needed;
    // The needed size is already written at this point, so a test can change the status of the
    // query without spoiling the size. Calls with a real buffer are not affected.
    if (buffer == nullptr && f.locate_handle_size_answer) return *f.locate_handle_size_answer;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, matching.data(), needed);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_STATUS locate_protocol(const EFI_GUID* guid, void* registration, void** interface) {
  if (guid == nullptr || registration != nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The first handle in creation order that carries the protocol wins. A null interface still
  // counts as success.
  for (EFI_HANDLE handle : fw().handles) {
    bool found;
    void* result = interface_on(handle, *guid, &found);
    if (found) {
      *interface = result;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  // Unlike handle_protocol, a failed search clears the caller's pointer.
  return EFI_NOT_FOUND;
}

// Adding or erasing an entry can move the vector's storage or change its length, so the system
// table's pointer and count must be refreshed after every such change. An empty list is published
// as a null pointer.
void publish_tables() {
  display_firmware& f = fw();
  f.base.table.NumberOfTableEntries = static_cast<UINTN>(f.tables.size());
  f.base.table.ConfigurationTable = f.tables.empty() ? nullptr : f.tables.data();
}

EFI_STATUS install_configuration_table(const EFI_GUID* guid, void* table) {
  display_firmware& f = fw();
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  // The call is logged before it can be refused, which makes the log's length the 1-based call
  // number that fail_table_call is compared with. Calls with a null GUID are not logged and do not
  // count.
  f.table_calls.push_back({*guid, table});
  if (f.table_calls.size() == f.fail_table_call) return EFI_OUT_OF_RESOURCES;
  for (auto entry = f.tables.begin(); entry != f.tables.end(); ++entry) {
    if (!same_guid(entry->VendorGuid, *guid)) continue;
    if (table == nullptr) {
      // erase invalidates the iterator; the return below leaves the loop before it could be
      // advanced.
      f.tables.erase(entry);
    } else {
      // A known GUID is replaced in place, so its position and the number of entries stay the
      // same.
      entry->VendorTable = table;
    }
    publish_tables();
    return EFI_SUCCESS;
  }
  // Reaching this point means that no entry has the GUID, so a null table asks to remove something
  // that is not there.
  if (table == nullptr) return EFI_NOT_FOUND;
  f.tables.push_back({*guid, table});
  publish_tables();
  return EFI_SUCCESS;
}

EFI_STATUS create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context,
                        EFI_EVENT* event) {
  display_firmware& f = fw();
  // A configured failure comes ahead of the argument checks, so it is returned whatever the caller
  // passed.
  if (f.create_event_status != EFI_SUCCESS) return f.create_event_status;
  // Only plain events are accepted: no notification function, no context and a task priority of 0.
  if (notify != nullptr || context != nullptr || tpl != 0 || event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  f.created_type = type;
  // The int's value is unused; its heap address is a unique identity for the event. open_events
  // owns it until close_event or the destructor deletes it.
  auto* made = new int(0);
  *event = made;
  f.open_events.insert(made);
  return EFI_SUCCESS;
}

EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  display_firmware& f = fw();
  // The key event is not in open_events, so a timer can be set only on an event that create_event
  // made and that is still open.
  if (!f.open_events.count(event)) return EFI_INVALID_PARAMETER;
  if (f.set_timer_status != EFI_SUCCESS) return f.set_timer_status;
  f.timer_type = type;
  f.timer_trigger = trigger;
  return EFI_SUCCESS;
}

EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
  display_firmware& f = fw();
  // The list is copied before it is checked, so waited_on shows what the caller passed even when
  // the wait is refused.
  f.waited_on.assign(events, events + count);
  for (EFI_EVENT event : f.waited_on) {
    // The key event is allowed by name because it is never part of open_events. A closed or
    // foreign event refuses the whole wait.
    if (event != f.key_event && !f.open_events.count(event)) return EFI_INVALID_PARAMETER;
  }
  if (f.wait_status != EFI_SUCCESS) return f.wait_status;
  *index = f.signalled_index;
  return EFI_SUCCESS;
}

EFI_STATUS close_event(EFI_EVENT event) {
  display_firmware& f = fw();
  // erase returns how many elements it removed, so closing twice, or closing the key event, is
  // refused before the delete and no object is deleted twice.
  if (!f.open_events.erase(event)) return EFI_INVALID_PARAMETER;
  delete static_cast<int*>(event);
  return EFI_SUCCESS;
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input, EFI_INPUT_KEY* key) {
  display_firmware& f = fw();
  if (input != &f.input) return EFI_INVALID_PARAMETER;
  // Reading does not use up pending_key: repeated reads return the same key until the test changes
  // it.
  if (f.read_key_status != EFI_SUCCESS) return f.read_key_status;
  *key = f.pending_key;
  return EFI_SUCCESS;
}

EFI_STATUS stall(UINTN microseconds) {
  // No time passes; the requested delay is only recorded, so tests run at full speed.
  fw().stalls.push_back(microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  display_firmware& f = fw();
  // Only a full disconnect is accepted, with neither a driver nor a child named.
  if (driver != nullptr || child != nullptr) return EFI_INVALID_PARAMETER;
  f.disconnected.push_back(controller);
  // The handle's address is written in decimal, in the same form pci_write uses, so entries for
  // one device carry the same number and the shared list shows the order of disconnects and
  // writes.
  f.pci_events.push_back("disconnect " + std::to_string(reinterpret_cast<uintptr_t>(controller)));
  return EFI_SUCCESS;
}

// Variables.
EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                        void* data) {
  display_firmware& f = fw();
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto found = f.variables.find(name);
  // The map is keyed by name alone, so the vendor is checked afterwards. One name can hold a value
  // for only one vendor at a time.
  if (found == f.variables.end() || !same_guid(found->second.vendor, *vendor)) {
    return EFI_NOT_FOUND;
  }
  const auto& bytes = found->second.bytes;
  UINTN needed = static_cast<UINTN>(bytes.size());
  // Only a query without a buffer sees the false size. For an 8-byte variable reported as 16, the
  // query yields 16, and a read with a 16-byte buffer still copies 8 bytes.
  if (data == nullptr && f.reported_variable_size) needed = *f.reported_variable_size;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  // Counts only reads that came with a large enough buffer; size queries and short buffers have
  // returned by now.
  ++f.variable_reads;
  if (f.variable_read_status != EFI_SUCCESS) return f.variable_read_status;
  std::memcpy(data, bytes.data(), bytes.size());
  *size = f.returned_read_size ? *f.returned_read_size : static_cast<UINTN>(bytes.size());
  if (attributes != nullptr) {
    *attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  }
  return EFI_SUCCESS;
}

EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes, UINTN size,
                        const void* data) {
  display_firmware& f = fw();
  if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  ++f.variable_writes;
  if (f.variable_write_status != EFI_SUCCESS) return f.variable_write_status;
  auto found = f.variables.find(name);
  // Size 0 or attributes 0 means deletion, which succeeds only if both name and vendor match a
  // stored variable.
  if (size == 0 || attributes == 0) {
    if (found == f.variables.end() || !same_guid(found->second.vendor, *vendor)) {
      return EFI_NOT_FOUND;
    }
    f.variables.erase(found);
    return EFI_SUCCESS;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The old value is replaced as a whole, vendor included. The attributes are not kept;
  // get_variable reports a fixed pair.
  f.variables[name] = {*vendor, std::vector<uint8_t>(bytes, bytes + size)};
  return EFI_SUCCESS;
}

// Graphics output.
fake_graphics_output* output_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol) {
  for (auto& output : fw().outputs) {
    if (&output->protocol == protocol) return output.get();
  }
  return nullptr;
}

EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, UINT32 number, UINTN* size,
                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  fake_graphics_output* output = output_of(protocol);
  if (output == nullptr || size == nullptr || info == nullptr) return EFI_INVALID_PARAMETER;
  // Logged before the range check, so queries past the last mode are visible too.
  output->queries.push_back(number);
  if (number >= output->modes.size()) return EFI_INVALID_PARAMETER;
  if (output->failing_queries.count(number)) return EFI_DEVICE_ERROR;
  void* block = nullptr;
  // Going through the system table sends the request through the pool wrapper above, so the size
  // limit and the live block records apply. The caller owns the block and must free it.
  const EFI_STATUS status = system_table->BootServices->allocate_pool(
      EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &block);
  if (status != EFI_SUCCESS) return status;
  std::memcpy(block, &output->modes[number], sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol, UINT32 number) {
  fake_graphics_output* output = output_of(protocol);
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  output->set_mode_calls.push_back(number);
  if (number >= output->modes.size()) return EFI_UNSUPPORTED;
  // A refused call normally leaves the mode alone. With mode_after_refused_set the screen changes
  // anyway, so the caller can be tested against a mode it did not ask for; that number must be a
  // valid index.
  if (output->set_mode_status != EFI_SUCCESS) {
    if (output->mode_after_refused_set) output->make_current(*output->mode_after_refused_set);
    return output->set_mode_status;
  }
  output->make_current(number);
  return EFI_SUCCESS;
}

// PCI I/O.
fake_pci_device* device_of(EFI_PCI_IO_PROTOCOL* protocol) {
  for (auto& device : fw().pci_devices) {
    if (&device->protocol == protocol) return device.get();
  }
  return nullptr;
}

// The only configuration access the stub makes: one 16-bit word inside the space. Any other
// is counted as a bad access.
bool one_word_in_config(fake_pci_device* device, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                        UINTN count) {
  // config has 64 bytes, so offset 62 is the last that fits a word and offset 63 is refused.
  if (width == EfiPciIoWidthUint16 && count == 1 && offset + 2 <= sizeof device->config) {
    return true;
  }
  ++device->bad_accesses;
  return false;
}

EFI_STATUS pci_read(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                    UINTN count, void* buffer) {
  fake_pci_device* device = device_of(protocol);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  if (!one_word_in_config(device, width, offset, count)) return EFI_INVALID_PARAMETER;
  if (device->failing_reads.count(offset)) return EFI_DEVICE_ERROR;
  const uint16_t value = device->word(offset);
  // word() has already put the two little-endian bytes together; copying the result means the
  // caller's buffer needs no alignment.
  std::memcpy(buffer, &value, sizeof value);
  return EFI_SUCCESS;
}

EFI_STATUS pci_write(EFI_PCI_IO_PROTOCOL* protocol, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                     UINTN count, void* buffer) {
  fake_pci_device* device = device_of(protocol);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  if (!one_word_in_config(device, width, offset, count)) return EFI_INVALID_PARAMETER;
  uint16_t value;
  std::memcpy(&value, buffer, sizeof value);
  // Both logs are written before write_status is looked at, so a refused write appears in them
  // while config keeps its old value.
  device->writes.push_back({offset, value});
  fw().pci_events.push_back("write " + std::to_string(reinterpret_cast<uintptr_t>(device->handle)));
  if (device->write_status != EFI_SUCCESS) return device->write_status;
  device->set_word(offset, value);
  return EFI_SUCCESS;
}

EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* protocol, UINTN* segment, UINTN* bus,
                        UINTN* device_number, UINTN* function) {
  fake_pci_device* device = device_of(protocol);
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  if (device->location_fails) return EFI_DEVICE_ERROR;
  *segment = device->segment;
  *bus = device->bus;
  *device_number = device->device;
  *function = device->function;
  return EFI_SUCCESS;
}

// RNG.
EFI_STATUS get_rng(EFI_RNG_PROTOCOL* protocol, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                   UINT8* value) {
  fake_rng* rng = fw().rng.get();
  if (rng == nullptr || protocol != &rng->protocol || value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A request for the default algorithm passes null, which is logged as an empty optional to keep
  // it distinct from a named one.
  rng->calls.push_back(algorithm ? std::optional<EFI_GUID>(*algorithm) : std::nullopt);
  rng->lengths.push_back(length);
  EFI_STATUS status;
  if (algorithm == nullptr) {
    status = rng->default_status;
  } else if (same_guid(*algorithm, EFI_RNG_ALGORITHM_RAW)) {
    status = rng->raw_status;
  } else {
    status = EFI_UNSUPPORTED;
  }
  if (status != EFI_SUCCESS) {
    // Fills the whole buffer on refusal, so a caller that uses it in spite of the error shows this
    // byte in its result.
    if (rng->scribble_on_failure) std::memset(value, 0x5c, length);
    return status;
  }
  // The counter runs on across calls: two requests of 4 bytes give a0 to a3, then a4 to a7. It
  // wraps from ff to 00, and refused requests do not advance it.
  for (UINTN i = 0; i < length; ++i) value[i] = rng->next_byte++;
  return EFI_SUCCESS;
}

// Memory attributes.
EFI_STATUS attribute_call_status(fake_memory_attributes* memory, attribute_call call) {
  memory->calls.push_back(call);
  if (memory->calls.size() == memory->fail_call) return EFI_DEVICE_ERROR;
  if (call.length == 0) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

fake_memory_attributes* memory_of(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol) {
  fake_memory_attributes* memory = fw().memory_attributes.get();
  // Null if no memory attribute fake was added or the pointer is not its own.
  return memory != nullptr && protocol == &memory->protocol ? memory : nullptr;
}

EFI_STATUS get_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, EFI_PHYSICAL_ADDRESS base,
                                 UINT64 length, UINT64* attributes) {
  fake_memory_attributes* memory = memory_of(protocol);
  if (memory == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = attribute_call_status(memory, {'g', base, length, 0});
  if (status != EFI_SUCCESS) return status;
  const UINT64 first = memory->attributes_at(base);
  // The range is widened to whole pages. Base 0x1800 with length 0x1000 ends at byte 0x27ff, so
  // pages 1 and 2 are compared.
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    if (memory->attributes_at(page << 12) != first) return EFI_NO_MAPPING;
  }
  *attributes = first;
  return EFI_SUCCESS;
}

// kind does two jobs: it is the letter in the call log and it selects between adding and removing
// bits.
EFI_STATUS change_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, char kind,
                                    EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  fake_memory_attributes* memory = memory_of(protocol);
  if (memory == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_STATUS status = attribute_call_status(memory, {kind, base, length, attributes});
  if (status != EFI_SUCCESS) return status;
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    // A page without an entry is created with 0, which reads the same as an absent one.
    UINT64& held = memory->page_attributes[page];
    // Bits outside the request are kept: setting 2 on a page that holds 1 gives 3, and clearing 1
    // then gives 2.
    held = kind == 's' ? (held | attributes) : (held & ~attributes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS set_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol, EFI_PHYSICAL_ADDRESS base,
                                 UINT64 length, UINT64 attributes) {
  return change_memory_attributes(protocol, 's', base, length, attributes);
}

EFI_STATUS clear_memory_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* protocol,
                                   EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  return change_memory_attributes(protocol, 'c', base, length, attributes);
}

}  // namespace

// Fills in everything the protocol's mode structure shows for one mode. number must be an index
// into modes; at() throws otherwise.
void fake_graphics_output::make_current(UINT32 number) {
  mode.Mode = number;
  current_info = modes.at(number);
  // Info points at the object's own copy, so the pointer stays the same across mode changes while
  // its contents are replaced.
  mode.Info = &current_info;
  mode.SizeOfInfo = sizeof current_info;
  // Each mode has its own address, for example 0x82000000 for mode 2, so a caller that kept the
  // address from before a mode change can be caught.
  mode.FrameBufferBase = frame_buffer_of(number);
  // Four bytes per pixel for every format: 1024 by 768 gives 3145728.
  mode.FrameBufferSize = current_info.PixelsPerScanLine * current_info.VerticalResolution * 4;
}

UINT64 fake_memory_attributes::attributes_at(UINT64 address) const {
  // find is used because the method is const and a lookup must not add pages.
  auto found = page_attributes.find(address >> 12);
  return found == page_attributes.end() ? 0 : found->second;
}

// Lets a test prepare pages directly. It overwrites the old bits, where the protocol calls merge
// them, and is not logged. length must be at least 1.
void fake_memory_attributes::set_range(UINT64 base, UINT64 length, UINT64 attributes) {
  for (UINT64 page = base >> 12; page <= (base + length - 1) >> 12; ++page) {
    page_attributes[page] = attributes;
  }
}

display_firmware::display_firmware() {
  current = this;
  EFI_BOOT_SERVICES& boot = base.boot_services;
  // base is built before this body runs, so its pool functions are in place to be saved. Both must
  // be read before the two assignments that follow.
  base_allocate_pool = boot.allocate_pool;
  base_free_pool = boot.FreePool;
  boot.allocate_pool = allocate_pool;
  boot.FreePool = free_pool;
  boot.HandleProtocol = handle_protocol;
  boot.LocateHandle = locate_handle;
  boot.LocateProtocol = locate_protocol;
  boot.install_configuration_table = install_configuration_table;
  boot.CreateEvent = create_event;
  boot.SetTimer = set_timer;
  boot.WaitForEvent = wait_for_event;
  boot.CloseEvent = close_event;
  boot.Stall = stall;
  boot.DisconnectController = disconnect_controller;

  runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime.GetVariable = get_variable;
  runtime.SetVariable = set_variable;
  base.table.RuntimeServices = &runtime;

  // Only the address matters, as the identity of the key event. It is static and stays out of
  // open_events, so neither close_event nor the destructor deletes it.
  static int key_event_object;
  key_event = &key_event_object;
  input.ReadKeyStroke = read_key_stroke;
  input.WaitForKey = key_event;
  base.table.ConIn = &input;
  publish_tables();
}

display_firmware::~display_firmware() {
  // Frees events that the code under test left open.
  for (EFI_EVENT event : open_events) delete static_cast<int*>(event);
  current = nullptr;
}

EFI_HANDLE display_firmware::add_handle() {
  // The handle is the address of a separately allocated int, so it stays valid when
  // handle_storage_ grows.
  handle_storage_.push_back(std::make_unique<int>(static_cast<int>(handles.size())));
  EFI_HANDLE handle = handle_storage_.back().get();
  handles.push_back(handle);
  // Creates an empty protocol list, so a handle with nothing installed is still in the map.
  protocols[handle];
  return handle;
}

void display_firmware::install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  protocols[handle].push_back({guid, interface});
}

void* display_firmware::find_table(const EFI_GUID& guid) const {
  for (const auto& entry : tables) {
    if (same_guid(entry.VendorGuid, guid)) return entry.VendorTable;
  }
  return nullptr;
}

fake_graphics_output& display_firmware::add_graphics_output(
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes, UINT32 current_mode,
    bool console_out) {
  // Each fake is allocated on its own, so the returned reference and the installed protocol
  // pointer stay valid when more outputs are added.
  outputs.push_back(std::make_unique<fake_graphics_output>());
  fake_graphics_output& output = *outputs.back();
  output.modes = std::move(modes);
  output.protocol.QueryMode = query_mode;
  output.protocol.SetMode = set_mode;
  output.protocol.Mode = &output.mode;
  output.mode.MaxMode = static_cast<UINT32>(output.modes.size());
  // Needs modes to be filled first, and current_mode must be an index into it.
  output.make_current(current_mode);
  EFI_HANDLE handle = add_handle();
  install(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL::guid, &output.protocol);
  // The marker has no interface of its own; its presence on the handle is the whole message.
  if (console_out) install(handle, EFI_CONSOLE_OUT_DEVICE_PROTOCOL::guid, nullptr);
  return output;
}

fake_pci_device& display_firmware::add_pci_device(UINTN bus, uint16_t class_word,
                                                  uint16_t command) {
  pci_devices.push_back(std::make_unique<fake_pci_device>());
  fake_pci_device& device = *pci_devices.back();
  device.bus = bus;
  // The list already holds the new device, so numbers start at 1 and differ for every device,
  // whatever its bus.
  device.device = static_cast<UINTN>(pci_devices.size());
  // In the PCI header, offset 0x0a holds the subclass and 0x0b the base class, so 0x0300 is stored
  // as 00 03. Offset 0x04 is the command register.
  device.set_word(0x0a, class_word);
  device.set_word(0x04, command);
  device.protocol.Pci.Read = pci_read;
  device.protocol.Pci.Write = pci_write;
  device.protocol.GetLocation = get_location;
  device.handle = add_handle();
  install(device.handle, EFI_PCI_IO_PROTOCOL::guid, &device.protocol);
  return device;
}

fake_rng& display_firmware::add_rng() {
  rng = std::make_unique<fake_rng>();
  rng->protocol.GetRNG = get_rng;
  install(add_handle(), EFI_RNG_PROTOCOL::guid, &rng->protocol);
  return *rng;
}

fake_memory_attributes& display_firmware::add_memory_attributes() {
  memory_attributes = std::make_unique<fake_memory_attributes>();
  memory_attributes->protocol.GetMemoryAttributes = get_memory_attributes;
  memory_attributes->protocol.SetMemoryAttributes = set_memory_attributes;
  memory_attributes->protocol.ClearMemoryAttributes = clear_memory_attributes;
  install(add_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL::guid, &memory_attributes->protocol);
  return *memory_attributes;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, UINT32 format,
                                               EFI_PIXEL_BITMASK masks, UINT32 pixels_per_line) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(format);
  info.PixelInformation = masks;
  // 0 stands for a scan line without padding: width 640 gives 640, while width 1000 with 1024
  // passed keeps 1024.
  info.PixelsPerScanLine = pixels_per_line != 0 ? pixels_per_line : width;
  return info;
}

std::string console_lines(const fake_firmware& firmware) {
  std::string text;
  for (char16_t unit : firmware.console_text()) {
    if (unit != u'\r') text += static_cast<char>(unit);
  }
  return text;
}
