// The firmware pieces that graphics, the display record, PCI shutdown, memory protection
// and the random seed reach, on top of the text layer's fake (pool, console): a protocol
// database of handles, configuration tables kept in the system table, timer events and a
// key input, Stall, DisconnectController, variables, and fakes of graphics output, PCI I/O,
// the RNG and memory attributes. Each keeps real state, records its calls and can be told
// to fail. FreePool keeps a copy of every block's bytes as they were when it was freed, so
// tests can prove what was wiped first. Creating one installs it as system_table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/uefi_text/fake_firmware.h"
#include "uefi_stub/efi.h"

struct freed_block {
  void* address;
  std::vector<uint8_t> bytes;
};

struct table_call {
  EFI_GUID guid;
  void* table;
};

// A graphics output with a list of modes; QueryMode hands out pool blocks.
struct fake_graphics_output {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info{};
  std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::set<UINT32> failing_queries;
  EFI_STATUS set_mode_status = EFI_SUCCESS;
  std::optional<UINT32> mode_after_refused_set;  // a refused SetMode that still switched
  std::vector<UINT32> set_mode_calls;
  std::vector<UINT32> queries;

  static EFI_PHYSICAL_ADDRESS frame_buffer_of(UINT32 mode) {
    return 0x80000000ull + mode * 0x1000000ull;
  }
  void make_current(UINT32 number);
};

// One PCI function: a 64-byte configuration header and its location.
struct fake_pci_device {
  EFI_PCI_IO_PROTOCOL protocol{};
  EFI_HANDLE handle = nullptr;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  uint8_t config[64] = {};
  bool location_fails = false;
  std::set<UINT32> failing_reads;  // configuration offsets whose reads fail
  EFI_STATUS write_status = EFI_SUCCESS;
  std::vector<std::pair<UINT32, UINT16>> writes;  // offset, value (also refused ones)
  unsigned bad_accesses = 0;                      // widths or counts other than one 16-bit word

  uint16_t word(UINT32 offset) const {
    return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
  }
  void set_word(UINT32 offset, uint16_t value) {
    config[offset] = static_cast<uint8_t>(value);
    config[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
};

struct fake_rng {
  EFI_RNG_PROTOCOL protocol{};
  EFI_STATUS raw_status = EFI_SUCCESS;      // answer for EFI_RNG_ALGORITHM_RAW
  EFI_STATUS default_status = EFI_SUCCESS;  // answer for the default algorithm (null)
  bool scribble_on_failure = true;          // a refused request still writes into the buffer
  std::vector<std::optional<EFI_GUID>> calls;
  std::vector<UINTN> lengths;
  uint8_t next_byte = 0xa0;  // the bytes handed out count up from here
};

struct attribute_call {
  char kind;  // 'g'et, 's'et, 'c'lear
  UINT64 base, length, attributes;
};

// Attributes kept per 4 KiB page; a query over pages that differ answers EFI_NO_MAPPING,
// and a length of 0 is refused as the protocol's definition says.
struct fake_memory_attributes {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol{};
  std::map<UINT64, UINT64> page_attributes;  // page number -> attributes (absent: 0)
  std::vector<attribute_call> calls;
  unsigned fail_call = 0;  // 1-based call number to refuse with EFI_DEVICE_ERROR
  UINT64 attributes_at(UINT64 address) const;
  void set_range(UINT64 base, UINT64 length, UINT64 attributes);
};

class display_firmware {
 public:
  display_firmware();
  ~display_firmware();
  display_firmware(const display_firmware&) = delete;
  display_firmware& operator=(const display_firmware&) = delete;

  fake_firmware base;
  EFI_RUNTIME_SERVICES runtime{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL input{};

  // Pool: the blocks freed so far, with their bytes at the time; requests above this fail.
  std::vector<freed_block> freed;
  unsigned published_frees = 0;  // FreePool of a block that a configuration table still names
  UINTN largest_pool_block = 64 << 20;

  // Protocol database: handles in creation order, each with its protocols.
  EFI_HANDLE add_handle();
  void install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  unsigned locate_handle_calls = 0;
  unsigned fail_locate_handle_call = 0;  // 1-based
  EFI_STATUS locate_handle_failure = EFI_DEVICE_ERROR;
  std::optional<EFI_STATUS> locate_handle_size_answer;  // replaces the size query's answer

  // Configuration tables, published in the system table.
  std::vector<EFI_CONFIGURATION_TABLE> tables;
  std::vector<table_call> table_calls;
  unsigned fail_table_call = 0;  // 1-based
  void* find_table(const EFI_GUID& guid) const;

  // Events: the key event exists from the start; the timer is whatever CreateEvent made.
  std::set<EFI_EVENT> open_events;
  EFI_EVENT key_event = nullptr;
  EFI_STATUS create_event_status = EFI_SUCCESS, set_timer_status = EFI_SUCCESS,
             wait_status = EFI_SUCCESS;
  UINT32 created_type = 0;
  EFI_TIMER_DELAY timer_type = TimerCancel;
  UINT64 timer_trigger = 0;
  std::vector<EFI_EVENT> waited_on;
  UINTN signalled_index = 0;  // which of the waited events fires
  EFI_STATUS read_key_status = EFI_SUCCESS;
  EFI_INPUT_KEY pending_key{0, u'y'};
  std::vector<UINTN> stalls;

  std::vector<EFI_HANDLE> disconnected;
  std::vector<std::string> pci_events;  // "disconnect N" / "write N": the order of the passes

  // Variables: name -> (vendor, bytes).
  struct variable {
    EFI_GUID vendor;
    std::vector<uint8_t> bytes;
  };
  std::map<std::u16string, variable> variables;
  EFI_STATUS variable_read_status = EFI_SUCCESS;  // for reads with a buffer
  EFI_STATUS variable_write_status = EFI_SUCCESS;
  std::optional<UINTN> reported_variable_size;  // what the size query claims instead
  std::optional<UINTN> returned_read_size;      // what a successful read claims instead
  unsigned variable_reads = 0, variable_writes = 0;

  // Fake protocols, owned here; creating one installs it on a new handle.
  fake_graphics_output& add_graphics_output(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
                                            UINT32 current, bool console_out);
  fake_pci_device& add_pci_device(UINTN bus, uint16_t class_word, uint16_t command);
  fake_rng& add_rng();
  fake_memory_attributes& add_memory_attributes();

  std::vector<std::unique_ptr<fake_graphics_output>> outputs;
  std::vector<std::unique_ptr<fake_pci_device>> pci_devices;
  std::unique_ptr<fake_rng> rng;
  std::unique_ptr<fake_memory_attributes> memory_attributes;
  std::vector<EFI_HANDLE> handles;
  std::map<EFI_HANDLE, std::vector<std::pair<EFI_GUID, void*>>> protocols;

  static display_firmware* current;

 private:
  std::vector<std::unique_ptr<int>> handle_storage_;
};

// Mode information in one line.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, UINT32 format,
                                               EFI_PIXEL_BITMASK masks = {},
                                               UINT32 pixels_per_line = 0);

// Console text as plain bytes (every unit below 256), CR removed.
std::string console_lines(const fake_firmware& firmware);
