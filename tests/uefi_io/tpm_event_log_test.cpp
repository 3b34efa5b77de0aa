// publish_tpm_event_log and the crypto-agile entry size: which log is asked for, how far it
// is copied, what the final-events table adds, and the published record's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake_uefi/tcg2.h"
#include "tests/uefi_io/io_machine.h"
#include "uefi_stub/io/tpm_event_log.h"

namespace {

using bytes = std::vector<uint8_t>;
using algorithms = std::vector<std::pair<uint16_t, uint16_t>>;  // id, digest size

// Builds TPM event logs byte by byte, lets a fake firmware answer the log requests with them, and
// checks the record that publish_tpm_event_log installs in the configuration table. The byte
// helpers feed the entry builders, those feed log_with, and the result is placed in firmware
// memory together with the address of its last entry. That address matters because the length of a
// log is the offset of its last entry plus the size of that entry. The table-driven tests make a
// new firmware for each row, so no request, pool block or table carries over from the row before.
constexpr uint16_t sha1 = 4, sha256 = 11, sha384 = 12;

void le16(bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void le32(bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Reads byte by byte, so the address needs no alignment. The top byte is widened to unsigned
// first, because as a promoted int a value of 0x80 or more would be shifted into the sign bit.
uint32_t read_le32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (uint32_t{at[3]} << 24);
}

// TCG_PCR_EVENT: PCRIndex, EventType, SHA-1 digest, EventSize, data.
bytes tcg12_entry(uint32_t pcr, uint32_t type, const bytes& data, uint8_t digest_byte = 0) {
  bytes out;
  le32(out, pcr);
  le32(out, type);
  out.insert(out.end(), 20, digest_byte);
  le32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The defaults describe a valid header. A test changes one field at a time, so that a refusal can
// be put down to that field alone.
struct header_fields {
  uint32_t pcr = 0;
  uint32_t type = 3;
  uint8_t digest_byte = 0;
  // The length is given because the signature is 16 bytes with its terminating NUL. Built from the
  // literal alone, the string would end after 15 and shift every field behind it.
  std::string signature = std::string("Spec ID Event03", 16);
};

// The first entry of a crypto-agile log: the ID event that lists the algorithms.
bytes agile_log_header(const algorithms& listed, const header_fields& fields = {}) {
  bytes data(fields.signature.begin(), fields.signature.end());
  le32(data, 0);                          // platformClass
  data.insert(data.end(), {0, 2, 0, 1});  // version minor, major, errata, uintnSize
  le32(data, static_cast<uint32_t>(listed.size()));
  for (const auto& [id, size] : listed) {
    le16(data, id);
    le16(data, size);
  }
  data.push_back(0);  // vendorInfoSize
  return tcg12_entry(fields.pcr, fields.type, data, fields.digest_byte);
}

// TCG_PCR_EVENT2 with the given digests (algorithm, length) and event data size.
bytes agile_entry(uint32_t type, const algorithms& digests, uint32_t event_size) {
  bytes out;
  le32(out, 8);
  le32(out, type);
  le32(out, static_cast<uint32_t>(digests.size()));
  for (const auto& [id, size] : digests) {
    le16(out, id);
    out.insert(out.end(), size, 0xab);
  }
  le32(out, event_size);
  out.insert(out.end(), event_size, 0x5a);
  return out;
}

// A log with the header at 0 and the last entry at last_offset, padding between.
bytes log_with(const bytes& header, size_t last_offset, const bytes& last) {
  bytes log(header);
  // last_offset must not be smaller than the header, or resize would cut the header short. The
  // 0xee filler is not a valid run of entries, so a length found by walking from the header would
  // not match the expected one.
  log.resize(last_offset, 0xee);
  log.insert(log.end(), last.begin(), last.end());
  return log;
}

// The firmware's final-events table: version 1, the event count, then the entries.
bytes final_events_table(uint64_t count, const std::vector<bytes>& entries) {
  bytes table;
  le32(table, 1);
  le32(table, 0);
  le32(table, static_cast<uint32_t>(count));
  le32(table, static_cast<uint32_t>(count >> 32));
  for (const bytes& entry : entries) table.insert(table.end(), entry.begin(), entry.end());
  return table;
}

class EventLogTest : public ::testing::Test {
 protected:
  // The firmware answers this format with the log and its last entry.
  void offer_log(EFI_TCG2_EVENT_LOG_FORMAT format, const bytes& log, size_t last_offset) {
    const uint32_t location = fw_.place_firmware_data(log);
    tcg2_.answers[format] = {EFI_SUCCESS, location, location + last_offset, true};
    log_ = log;
  }

  struct record {
    uint32_t log_length, final_events_length;
    uint8_t format;
    bytes log, tail;
  };
  // The published record, read back through the configuration table.
  bool published(record* out) {
    const uint8_t* table =
        static_cast<const uint8_t*>(fw_.config_table(measurement_log_table_guid));
    if (table == nullptr) return false;
    const pool_block& block = fw_.pool.at(const_cast<uint8_t*>(table));
    out->log_length = read_le32(table);
    out->final_events_length = read_le32(table + 4);
    out->format = table[8];
    EXPECT_EQ(block.type, EfiACPIReclaimMemory);
    EXPECT_EQ(block.size, out->log_length + 12u);
    out->log.assign(table + 9, table + 9 + out->log_length);
    out->tail.assign(table + 9 + out->log_length, table + 12 + out->log_length);
    return true;
  }

  io_machine fw_;
  fake_tcg2& tcg2_ = offer_tcg2(fw_);
  bytes log_;
};

const algorithms only_sha256 = {{sha256, 32}};

TEST_F(EventLogTest, ACryptoAgileLogIsCopiedToTheEndOfItsLastEntry) {
  offer_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
            log_with(agile_log_header(only_sha256), 700, agile_entry(13, {{sha256, 32}}, 16)), 700);
  publish_tpm_event_log();
  record r;
  ASSERT_TRUE(published(&r));
  EXPECT_EQ(r.log_length, 766u);  // 700 + 12 + 34 + 4 + 16
  EXPECT_EQ(r.format, 2);
  EXPECT_EQ(r.final_events_length, 0u);
  EXPECT_EQ(r.log, log_);
  EXPECT_EQ(r.tail, bytes(3, 0));
  EXPECT_EQ(tcg2_.log_requests, std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2});
  EXPECT_EQ(fw_.console_lines(), "");
}

TEST_F(EventLogTest, ALastEntryThatSizesToZeroIsLeftOut) {
  header_fields other_signature;
  other_signature.signature = std::string("Spec ID Event02", 16);
  header_fields pcr_not_0;
  pcr_not_0.pcr = 1;
  header_fields type_not_3;
  type_not_3.type = 4;
  header_fields digest_not_0;
  digest_not_0.digest_byte = 1;
  struct {
    const char* what;
    bytes header;
    bytes last;
  } cases[] = {
      {"header lists two algorithms, entry carries one",
       agile_log_header({{sha1, 20}, {sha256, 32}}), agile_entry(13, {{sha256, 32}}, 16)},
      {"entry's algorithm not listed", agile_log_header(only_sha256),
       agile_entry(13, {{sha384, 48}}, 16)},
      {"another signature", agile_log_header(only_sha256, other_signature),
       agile_entry(13, {{sha256, 32}}, 16)},
      {"header PCR not 0", agile_log_header(only_sha256, pcr_not_0),
       agile_entry(13, {{sha256, 32}}, 16)},
      {"header type not EV_NO_ACTION", agile_log_header(only_sha256, type_not_3),
       agile_entry(13, {{sha256, 32}}, 16)},
      {"header digest not zero", agile_log_header(only_sha256, digest_not_0),
       agile_entry(13, {{sha256, 32}}, 16)},
      {"type 0 and size 0", agile_log_header(only_sha256), agile_entry(0, {{sha256, 32}}, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    fake_tcg2& tcg2 = offer_tcg2(fw);
    const bytes log = log_with(c.header, 700, c.last);
    const uint32_t location = fw.place_firmware_data(log);
    tcg2.answers[2] = {EFI_SUCCESS, location, location + 700, true};
    publish_tpm_event_log();
    const uint8_t* table =
        static_cast<const uint8_t*>(fw.config_table(measurement_log_table_guid));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(read_le32(table), 700u);
    EXPECT_EQ(bytes(table + 9, table + 9 + 700), bytes(log.begin(), log.begin() + 700));
  }
}

// The last entry is the header at offset 0, and the expected length is 0, not the header's 65
// bytes. A record is published all the same.
TEST_F(EventLogTest, ALogOfOnlyItsHeaderCopiesNothing) {
  offer_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, agile_log_header(only_sha256), 0);
  publish_tpm_event_log();
  record r;
  ASSERT_TRUE(published(&r));
  EXPECT_EQ(r.log_length, 0u);
}

TEST_F(EventLogTest, ATcg12LogIsAskedForSecond) {
  const bytes log = log_with(tcg12_entry(0, 3, bytes(40, 1)), 400, tcg12_entry(4, 5, bytes(10, 2)));
  struct {
    const char* what;
    fake_tcg2::log_answer format2;
  } cases[] = {
      {"format 2 refused", {EFI_INVALID_PARAMETER, 0, 0, false}},
      {"format 2 a success at address 0", {EFI_SUCCESS, 0, 0, true}},
      {"format 2 a warning", {1, 0x1000, 0x1000, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    fake_tcg2& tcg2 = offer_tcg2(fw);
    const uint32_t location = fw.place_firmware_data(log);
    tcg2.answers[2] = c.format2;
    tcg2.answers[1] = {EFI_SUCCESS, location, location + 400, true};
    // A final-events table is not looked at for a TCG 1.2 log.
    bytes events = agile_entry(13, {{sha256, 32}}, 4);
    bytes table(16, 0);
    table[8] = 1;
    table.insert(table.end(), events.begin(), events.end());
    fw.install_table_directly(EFI_TCG2_FINAL_EVENTS_TABLE::guid, table.data());
    publish_tpm_event_log();
    EXPECT_EQ(tcg2.log_requests, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1}));
    const uint8_t* record =
        static_cast<const uint8_t*>(fw.config_table(measurement_log_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(read_le32(record), 442u);  // 400 + 32 + 10
    EXPECT_EQ(read_le32(record + 4), 0u);
    EXPECT_EQ(record[8], 1);
    EXPECT_EQ(bytes(record + 9, record + 9 + 442), log);
  }
}

TEST_F(EventLogTest, NoProtocolOrNoLogPublishesNothing) {
  struct {
    const char* what;
    bool protocol;
    fake_tcg2::log_answer format2, format1;
  } cases[] = {
      {"no TCG2", false, {}, {}},
      {"neither format", true, {EFI_UNSUPPORTED, 0, 0, false}, {EFI_UNSUPPORTED, 0, 0, false}},
      {"format 1 at address 0", true, {EFI_UNSUPPORTED, 0, 0, false}, {EFI_SUCCESS, 0, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    if (c.protocol) {
      fake_tcg2& tcg2 = offer_tcg2(fw);
      tcg2.answers[2] = c.format2;
      tcg2.answers[1] = c.format1;
    }
    publish_tpm_event_log();
    EXPECT_EQ(fw.calls(service::allocate_pool), 0u);
    EXPECT_TRUE(fw.config_tables.empty());
    EXPECT_EQ(fw.console_lines(), "");
  }
}

TEST_F(EventLogTest, TheFinalEventsAreSummedUpToTheFirstEntryThatSizesToZero) {
  const bytes first = agile_entry(13, {{sha256, 32}}, 20);   // 70 bytes
  const bytes second = agile_entry(13, {{sha256, 32}}, 6);   // 56 bytes
  const bytes unlisted = agile_entry(13, {{sha384, 48}}, 6);
  struct {
    const char* what;
    uint64_t count;
    std::vector<bytes> entries;
    uint32_t expected;
  } cases[] = {
      {"two entries", 2, {first, second}, 126},
      {"count stops the walk", 1, {first, second}, 70},
      {"second entry unlisted", 3, {first, unlisted, second}, 70},
      {"no events", 0, {first}, 0},
      {"negative low word", 0x80000000u, {first}, 0},
      {"high word ignored", (uint64_t{1} << 32) | 1, {first, second}, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    fake_tcg2& tcg2 = offer_tcg2(fw);
    // An empty log still records the final events.
    const uint32_t location = fw.place_firmware_data(agile_log_header(only_sha256));
    tcg2.answers[2] = {EFI_SUCCESS, location, 0, true};
    bytes table = final_events_table(c.count, c.entries);
    fw.install_table_directly(EFI_TCG2_FINAL_EVENTS_TABLE::guid, table.data());
    publish_tpm_event_log();
    const uint8_t* record =
        static_cast<const uint8_t*>(fw.config_table(measurement_log_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(read_le32(record), 0u);
    EXPECT_EQ(read_le32(record + 4), c.expected);
    EXPECT_EQ(record[8], 2);
  }
}

TEST_F(EventLogTest, AllocationFailureIsTheOnlyOneReported) {
  offer_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
            log_with(agile_log_header(only_sha256), 100, agile_entry(13, {{sha256, 32}}, 16)), 100);
  fw_.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  publish_tpm_event_log();
  EXPECT_EQ(fw_.console_lines(), "EFI stub: ERROR: Unable to allocate memory for event log\n");
  EXPECT_TRUE(fw_.config_tables.empty());

  fw_.console_chunks.clear();
  fw_.fail(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  publish_tpm_event_log();
  EXPECT_EQ(fw_.console_lines(), "");
  EXPECT_TRUE(fw_.config_tables.empty());
  EXPECT_EQ(fw_.pool.size(), 0u);
}

TEST_F(EventLogTest, ALastEntryBeforeTheLogIsRefused) {
  offer_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, tcg12_entry(0, 3, bytes(8, 0)), 0);
  tcg2_.answers[2] = {EFI_UNSUPPORTED, 0, 0, false};
  tcg2_.answers[1].last_entry = tcg2_.answers[1].location - 64;
  publish_tpm_event_log();
  EXPECT_EQ(fw_.calls(service::allocate_pool), 0u);
  EXPECT_TRUE(fw_.config_tables.empty());
}

// Calls the size function directly, without a firmware. The intact header gives 66 first, so the 0
// afterwards can only come from the changed EventSize.
TEST(CryptoAgileEntrySize, DigestListsOfTheHeaderMustLieInItsEventData) {
  bytes header = agile_log_header(only_sha256);
  const bytes entry = agile_entry(13, {{sha256, 32}}, 16);
  EXPECT_EQ(crypto_agile_entry_size(entry.data(), header.data()), 66u);
  // An algorithm count beyond the header's own event data.
  header[28] = 4;  // EventSize 4: no room for the algorithm list
  header[29] = header[30] = header[31] = 0;
  // The count of 1 is still at offset 56, but the event data now ends at offset 36. Bytes outside
  // the declared data must not be used, even when they look right.
  EXPECT_EQ(crypto_agile_entry_size(entry.data(), header.data()), 0u);
}

}  // namespace
