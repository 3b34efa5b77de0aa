// Checks a flattened device tree where the kernel finds one and gathers what the report shows:
// the header, the structure block's shape, the root cells, the first memory node, the first
// PL011 UART and the properties of "/chosen".
#pragma once
#include <stdint.h>
#include "tests/kernel/memory_window.h"

struct tree_property {
    const char* name;
    const uint8_t* value;
    uint32_t length;
};

struct tree_facts {
    uint32_t totalsize = 0;
    uint32_t version = 0;
    uint32_t reservations = 0;      // entries of the memory reservation block
    uint32_t address_cells = 2;     // root's, with the defaults of an absent property
    uint32_t size_cells = 1;
    bool has_memory = false;        // first node whose device_type is "memory"
    uint64_t memory_base = 0;
    uint64_t memory_size = 0;
    uint32_t uart_base = 0;         // first node compatible with "arm,pl011"; 0: none
    bool has_chosen = false;
    static constexpr int max_chosen = 24;
    int chosen_count = 0;           // properties of "/chosen" kept (first max_chosen)
    tree_property chosen[max_chosen];

    const tree_property* find_chosen(const char* name) const;
};

enum class tree_verdict { none, ok, bad };

// none: no tree magic at address (boot tags or nothing); bad: `reason` says what is wrong.
tree_verdict check_tree(const memory_window& memory, uint32_t address, tree_facts& facts,
                        const char*& reason);

bool same_text(const char* a, const char* b);
