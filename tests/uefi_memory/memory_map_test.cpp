// Reading the memory map into a record, private or published for the kernel.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/memory/memory_map.h"

namespace {

class MemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware_.add_region(EfiConventionalMemory, 0x40000000, 0x100);
    firmware_.add_region(EfiBootServicesData, 0x40100000, 0x20);
    firmware_.add_region(EfiRuntimeServicesCode, 0x40120000, 0x10, EFI_MEMORY_RUNTIME);
    firmware_.add_region(EfiConventionalMemory, 0x40130000, 0x3ed0);
  }

  // For use once the record has been freed or refused. A nonzero bad_frees would mean a double
  // free, a foreign pointer, or a record freed while its table entry still pointed to it.
  void expect_nothing_left() {
    EXPECT_TRUE(firmware_.pool.empty());
    EXPECT_EQ(firmware_.config_table(memory_map_table_guid), nullptr);
    EXPECT_EQ(firmware_.bad_frees, 0u);
  }

  fake_firmware firmware_;
};

TEST_F(MemoryMapTest, PrivateMapHoldsTheFirmwaresDescriptorsWithSpareRoom) {
  memory_map_record* map = nullptr;
  ASSERT_EQ(fetch_memory_map(&map, 0), EFI_SUCCESS);
  ASSERT_NE(map, nullptr);

  // Four descriptors at the firmware's stride of 48 make 192 bytes. The spare room adds 32 * 48 =
  // 1536, so buffer_size is 1728.
  const uint32_t reported = 4 * 48;
  EXPECT_EQ(map->MemoryMapSize, reported);
  EXPECT_EQ(map->DescriptorSize, 48u);
  EXPECT_EQ(map->DescriptorVersion, 1u);
  EXPECT_EQ(map->buffer_size, reported + 32 * 48);
  // Holds only while nothing has changed the map since the read; the FreePool at the end moves the
  // key again.
  EXPECT_EQ(map->MapKey, firmware_.map_key);
  // Checked first because operator[] below would insert an empty entry for an unknown pointer.
  ASSERT_EQ(firmware_.pool.count(map), 1u);
  EXPECT_EQ(firmware_.pool[map].type, EfiLoaderData);
  // The 24 bytes are the record's header in front of the descriptors, which makes 1752 in all.
  EXPECT_EQ(firmware_.pool[map].size, map->buffer_size + 24);
  EXPECT_EQ(firmware_.config_tables.size(), 0u);

  // The descriptors start 24 bytes in and are DescriptorSize apart, not the structure's 40.
  const auto* bytes = reinterpret_cast<const uint8_t*>(map);
  EFI_MEMORY_DESCRIPTOR third;
  // Index 2 lies at 24 + 96 = 120. Copying it out avoids reading a descriptor through a pointer of
  // another type.
  std::memcpy(&third, bytes + 24 + 2 * 48, sizeof third);
  EXPECT_EQ(third.Type, static_cast<UINT32>(EfiRuntimeServicesCode));
  EXPECT_EQ(third.PhysicalStart, 0x40120000u);
  EXPECT_EQ(third.NumberOfPages, 0x10u);
  EXPECT_EQ(third.Attribute, EFI_MEMORY_RUNTIME);

  unsigned walked = 0;
  // The offsets 0, 48, 96 and 144 are inside the 192 bytes used; 192 ends the walk although the
  // buffer goes on.
  for (uint32_t offset = 0; map->holds(offset); offset += map->DescriptorSize) ++walked;
  EXPECT_EQ(walked, 4u);

  // The spare room lets the map be read again into the same record once its size is reset.
  map->MemoryMapSize = map->buffer_size;
  UINTN size = map->MemoryMapSize;
  UINTN key = 0, descriptor_size = 0;
  UINT32 version = 0;
  EXPECT_EQ(firmware_.boot_services.GetMemoryMap(&size, map->descriptors(), &key,
                                                 &descriptor_size, &version),
            EFI_SUCCESS);
  firmware_.boot_services.FreePool(map);
  expect_nothing_left();
}

TEST_F(MemoryMapTest, PublishedMapIsInstalledBeforeItIsFilled) {
  memory_map_record* map = nullptr;
  ASSERT_EQ(fetch_memory_map(&map, 1), EFI_SUCCESS);
  EXPECT_EQ(firmware_.pool[map].type, EfiACPIReclaimMemory);
  EXPECT_EQ(firmware_.config_table(memory_map_table_guid), map);
  const std::vector<std::string> expected = {"GetMemoryMap query", "allocate_pool 1752",
                                             "install_configuration_table 800f683f",
                                             "GetMemoryMap"};
  EXPECT_EQ(firmware_.trace_texts(), expected);
  // The snapshot's key is the one after the installation changed the map.
  EXPECT_EQ(map->MapKey, firmware_.map_key);
}

TEST_F(MemoryMapTest, FirmwareWithoutDescriptorSizeInItsSizeAnswerGetsRoomCountedInStructures) {
  firmware_.size_query_reports_stride = false;
  memory_map_record* map = nullptr;
  ASSERT_EQ(fetch_memory_map(&map, 0), EFI_SUCCESS);
  EXPECT_EQ(map->buffer_size, 4 * 48 + 32 * sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(map->DescriptorSize, 48u);
  firmware_.boot_services.FreePool(map);
}

// The nth call of the failing service gives the answer, and the fetch must return the expected
// status. They differ for the size query: without EFI_BUFFER_TOO_SMALL no size has been learnt, so
// even a success becomes EFI_LOAD_ERROR.
struct fetch_failure_case {
  const char* name;
  service failing;
  unsigned nth;
  EFI_STATUS answer;
  EFI_STATUS expected;
};

// Every failing call, private and published: nothing stays allocated or published, and the
// record out is not written.
TEST_F(MemoryMapTest, EveryFailureLeavesNothingBehind) {
  const fetch_failure_case cases[] = {
      {"size query answers success", service::GetMemoryMap, 1, EFI_SUCCESS, EFI_LOAD_ERROR},
      {"size query answers a warning", service::GetMemoryMap, 1, 1, EFI_LOAD_ERROR},
      {"size query fails", service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
      {"pool refused", service::allocate_pool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"fill fails", service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"fill answers too small", service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL,
       EFI_BUFFER_TOO_SMALL},
  };
  for (const auto& c : cases) {
    for (uint32_t as_table : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (as_table ? ", published" : ", private"));
      fake_firmware firmware;
      firmware.add_region(EfiConventionalMemory, 0x40000000, 0x100);
      firmware.fail(c.failing, c.nth, c.answer);
      memory_map_record* map = reinterpret_cast<memory_map_record*>(0x1234);
      EXPECT_EQ(fetch_memory_map(&map, as_table), c.expected);
      EXPECT_EQ(map, reinterpret_cast<memory_map_record*>(0x1234));
      EXPECT_TRUE(firmware.pool.empty());
      EXPECT_EQ(firmware.config_table(memory_map_table_guid), nullptr);
      EXPECT_EQ(firmware.bad_frees, 0u);
      if (c.failing == service::GetMemoryMap && c.nth == 1) {
        EXPECT_EQ(firmware.calls(service::allocate_pool), 0u);
      }
    }
  }
}

TEST_F(MemoryMapTest, RefusedInstallationFreesTheRecord) {
  firmware_.fail(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  memory_map_record* map = nullptr;
  EXPECT_EQ(fetch_memory_map(&map, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(firmware_.calls(service::GetMemoryMap), 1u);  // no fill after the refusal
  expect_nothing_left();
}

TEST_F(MemoryMapTest, FailedFillOfThePublishedMapWithdrawsItBeforeFreeing) {
  firmware_.fail(service::GetMemoryMap, 2, EFI_DEVICE_ERROR);
  memory_map_record* map = nullptr;
  EXPECT_EQ(fetch_memory_map(&map, 1), EFI_DEVICE_ERROR);
  const std::vector<std::string> trace = firmware_.trace_texts();
  const std::vector<std::string> tail(trace.end() - 2, trace.end());
  const std::vector<std::string> expected = {"install_configuration_table 800f683f null",
                                             "FreePool"};
  EXPECT_EQ(tail, expected);
  expect_nothing_left();
}

// The 32 spare descriptors are all the growth between the size query and the read.
TEST_F(MemoryMapTest, MapMayGrowByThirtyTwoDescriptorsBeforeTheRead) {
  for (unsigned growth : {32u, 33u}) {
    SCOPED_TRACE(growth);
    fake_firmware firmware;
    firmware.add_region(EfiConventionalMemory, 0x40000000, 0x100);
    firmware.on_get_memory_map = [&](unsigned call) {
      if (call != 2) return;
      for (unsigned i = 0; i < growth; ++i) {
        firmware.add_region(EfiReservedMemoryType, 0x50000000 + i * 0x1000, 1);
      }
    };
    memory_map_record* map = nullptr;
    const EFI_STATUS status = fetch_memory_map(&map, 1);
    if (growth == 32) {
      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(map->MemoryMapSize, map->buffer_size);
      EXPECT_EQ(firmware.config_table(memory_map_table_guid), map);
    } else {
      EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
      EXPECT_TRUE(firmware.pool.empty());
      EXPECT_EQ(firmware.config_table(memory_map_table_guid), nullptr);
    }
  }
}

// A map that cannot be walked safely (a stride of 0 would never end the walk, a stride below
// the structure or off the 8-byte grid would read fields out of place) is refused.
TEST_F(MemoryMapTest, DescriptorSizesThatCannotBeWalkedAreRefused) {
  for (UINTN descriptor_size : {0u, 8u, 36u, 44u}) {
    SCOPED_TRACE(descriptor_size);
    fake_firmware firmware;
    firmware.add_region(EfiConventionalMemory, 0x40000000, 0x100);
    firmware.descriptor_size = descriptor_size;
    memory_map_record* map = nullptr;
    EXPECT_EQ(fetch_memory_map(&map, 1), EFI_LOAD_ERROR);
    EXPECT_EQ(firmware.calls(service::GetMemoryMap), 2u);  // refused after the read
    EXPECT_EQ(map, nullptr);
    EXPECT_TRUE(firmware.pool.empty());
    EXPECT_EQ(firmware.config_table(memory_map_table_guid), nullptr);
  }
  // The declared structure's size itself is fine.
  fake_firmware firmware;
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x100);
  firmware.descriptor_size = sizeof(EFI_MEMORY_DESCRIPTOR);
  memory_map_record* map = nullptr;
  EXPECT_EQ(fetch_memory_map(&map, 0), EFI_SUCCESS);
}

}  // namespace
