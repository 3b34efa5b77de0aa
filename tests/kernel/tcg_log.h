// Reading TPM event logs as the kernel finds them: the crypto-agile format, whose first entry
// (a "Spec ID Event03" header in the old layout) names the digest algorithms and their sizes,
// and the old SHA-1 format. Every read stays inside the `room` bytes the caller says are there.
// Also used by the tests' EFI application under the real firmware, as a reader that shares no
// code with the stub's.
#pragma once
#include <stdint.h>

constexpr uint32_t tcg_ev_no_action = 3, tcg_ev_event_tag = 6;
constexpr uint16_t tcg_alg_sha256 = 0x000b;

struct tcg_algorithms {
    static constexpr uint32_t max = 8;
    uint32_t count = 0;
    uint16_t id[max] = {};
    uint16_t size[max] = {};
};

// One entry. size 0: there is no well-formed entry at that place.
struct tcg_entry {
    uint32_t size = 0;
    uint32_t pcr = 0;
    uint32_t type = 0;
    const uint8_t* sha256 = nullptr;   // the SHA-256 digest, when the entry carries one
    const uint8_t* data = nullptr;     // the event data
    uint32_t data_size = 0;
};

// The header at the start of a crypto-agile log: its size in bytes, and the algorithms it
// lists; 0 when the first entry is no "Spec ID Event03" header or does not fit.
uint32_t read_tcg_header(const uint8_t* log, uint32_t room, tcg_algorithms& algorithms);

// A crypto-agile entry: every digest must use an algorithm of the header.
tcg_entry read_tcg_entry(const uint8_t* at, uint32_t room, const tcg_algorithms& algorithms);

// An entry of the old format: 32 bytes of fields (one SHA-1 digest), then the event data.
tcg_entry read_tcg_sha1_entry(const uint8_t* at, uint32_t room);

// The tagged-event ID of an EV_EVENT_TAG entry; false for other entries.
bool tcg_tag_id(const tcg_entry& entry, uint32_t& tag_id);

// Entries one after another over `length` bytes, from offset `from`.
struct tcg_walk {
    uint32_t entries = 0;       // well-formed entries passed
    uint32_t end = 0;           // offset where the walk stopped
    uint32_t last_start = 0;    // offset of the last entry passed
    bool exact = false;         // the entries fill the bytes exactly
};
// algorithms null: the old format.
tcg_walk walk_tcg_log(const uint8_t* log, uint32_t length, uint32_t from,
                      const tcg_algorithms* algorithms);
