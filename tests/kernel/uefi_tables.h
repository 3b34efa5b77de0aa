// Finds the configuration tables that the UEFI road publishes for the kernel through the system
// table that "/chosen" names, as a kernel must after the exit from boot services: the firmware
// may have turned the table array's address into a runtime virtual one (SetVirtualAddressMap),
// which is translated back through the final memory map. Every record read must lie in memory
// that the map describes; the TPM event log copy is walked entry by entry.
#pragma once
#include <stdint.h>
#include "tests/kernel/memory_window.h"
#include "tests/kernel/tcg_log.h"
#include "tests/kernel/uefi_check.h"

// A record found under its GUID. bytes null: nothing published under it.
struct published_record {
    const uint8_t* bytes = nullptr;
    uint32_t address = 0;
    uint32_t memory_type = 0;   // type of the map's descriptor that holds it
};

struct uefi_tables {
    uint32_t count = 0;              // NumberOfTableEntries
    uint32_t array = 0;              // physical address of the table array
    bool array_translated = false;   // ConfigurationTable held a runtime virtual address
    published_record display;        // 64 bytes
    published_record initrd;         // address and length; its bytes in initrd_bytes
    const uint8_t* initrd_bytes = nullptr;
    published_record seed;           // seed length, then the seed
    published_record tpm_log;        // log length, final-events length, format, the copy
    published_record final_events;   // the firmware's events after its log was first asked for
    published_record memreserve;     // 16 bytes
    // The copy of the log, walked (format 2: behind its header).
    tcg_algorithms algorithms;
    uint32_t log_header_size = 0;
    tcg_walk log_walk;
    // The final events, NumberOfEvents of them, walked with the copy's header.
    uint32_t final_events_count = 0;
    tcg_walk final_walk;
};

enum class tables_verdict { ok, bad };

tables_verdict find_uefi_tables(const memory_window& memory, const uefi_facts& uefi,
                                uefi_tables& tables, const char*& reason);

// Bytes from address to the end of the descriptor of the map that holds it; 0 when none does.
uint32_t map_room(const memory_window& memory, const uefi_facts& uefi, uint32_t address,
                  uint32_t* memory_type = nullptr);
