// Configuration-table lookup, and the typed protocol lookups of the UEFI header.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/firmware/config_tables.h"

namespace {

// Installs small configuration-table lists in the fake firmware and checks which entry's pointer
// lookup_config_table returns, by GUID or by table type. Each test installs its list before it
// looks anything up.
constexpr EFI_GUID guid_a = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from guid_a in the final byte alone, so a comparison that stops early would take the two
// for equal.
constexpr EFI_GUID guid_a_last_byte = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 9}};

class ConfigTablesTest : public ::testing::Test {
 protected:
  // A new vector keeps its entries at another address, hence the sync after every change.
  void install(std::vector<EFI_CONFIGURATION_TABLE> entries) {
    firmware_.config_tables = std::move(entries);
    firmware_.sync_config_tables();
  }
  fake_firmware firmware_;
  // Only the addresses matter, as distinct results to compare.
  int table_one = 1, table_two = 2, table_three = 3;
};

TEST_F(ConfigTablesTest, EmptyListFindsNothing) {
  install({});
  EXPECT_EQ(lookup_config_table(guid_a), nullptr);
}

TEST_F(ConfigTablesTest, FirstMatchingEntryWins) {
  install({{guid_a_last_byte, &table_one}, {guid_a, &table_two}, {guid_a, &table_three}});
  EXPECT_EQ(lookup_config_table(guid_a), &table_two);
  EXPECT_EQ(lookup_config_table(guid_a_last_byte), &table_one);
}

TEST_F(ConfigTablesTest, GuidDifferingInTheLastByteIsNotFound) {
  install({{guid_a, &table_one}});
  EXPECT_EQ(lookup_config_table(guid_a_last_byte), nullptr);
}

TEST_F(ConfigTablesTest, OnlyTheCountedEntriesAreRead) {
  install({{guid_a_last_byte, &table_one}, {guid_a, &table_two}});
  // Lowered after the install, so the matching second entry is still in memory but no longer
  // counted.
  firmware_.table->NumberOfTableEntries = 1;
  EXPECT_EQ(lookup_config_table(guid_a), nullptr);
}

TEST_F(ConfigTablesTest, TypedLookupUsesTheTypesGuid) {
  EFI_RT_PROPERTIES_TABLE properties{1, 8, 0x3fff};
  install({{guid_a, &table_one}, {EFI_RT_PROPERTIES_TABLE::guid, &properties}});
  EXPECT_EQ(lookup_config_table<EFI_RT_PROPERTIES_TABLE>(), &properties);
}

}  // namespace
