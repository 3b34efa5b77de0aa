// Checks what the UEFI road leaves under "/chosen": the system table address (and its signature
// in memory), and the final memory map (start, size, descriptor size and version, each entry).
#pragma once
#include <stdint.h>
#include "tests/kernel/memory_window.h"
#include "tests/kernel/tree_check.h"

struct uefi_facts {
    uint32_t system_table = 0;
    uint32_t map_start = 0, map_size = 0, descriptor_size = 0, descriptor_version = 0;
    uint32_t entries = 0;
    uint32_t kernel_area_type = 0xffffffff;   // memory type covering the kernel's entry
    uint32_t tree_area_type = 0xffffffff;     // memory type covering the tree
};

enum class uefi_verdict { none, ok, bad };

// none: the tree has none of the properties; ok: all five are there, well formed and patched.
uefi_verdict check_uefi_chosen(const memory_window& memory, const tree_facts& tree,
                               uint32_t kernel_entry, uint32_t tree_address, uefi_facts& facts,
                               const char*& reason);
