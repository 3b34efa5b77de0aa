// obtain_initrd: the load-file-2 provider first (measured), the "initrd=" files only when
// there is none, the published table, and what each failure frees.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fake_uefi/file_system.h"
#include "tests/fake_uefi/load_file2.h"
#include "tests/fake_uefi/tcg2.h"
#include "tests/uefi_io/io_machine.h"
#include "uefi_stub/io/initrd.h"
#include "uefi_stub/text/boot_options.h"

namespace {

// 13 is odd, so the bytes differ across any 256 neighbouring positions and then repeat. With seed
// 7 the first two are 7 and 7 ^ 13 = 10.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed ^ (i * 13));
  return bytes;
}

// The last byte of the fake's page region, used as the absolute limit. It is inclusive, so an
// initrd may end exactly here.
constexpr uint32_t ceiling = page_region_base + page_region_size - 1;
// Printed once the provider's data is in memory, before it is measured and published. It therefore
// also shows up when publication fails afterwards.
const char loaded_by_provider[] =
    "EFI stub: Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path\n";

// Fixture for obtain_initrd with a machine and an own volume that holds two files for the
// "initrd=" route. Tests offer a provider or a TCG2 device when they need one, and read the result
// back through the published configuration table.
class InitrdTest : public ::testing::Test {
 protected:
  InitrdTest() : own_(add_image_volume(fw_)) {
    own_.files[u"a"].bytes = pattern(5000, 1);
    own_.files[u"b"].bytes = pattern(3000, 2);
  }

  // A null image selects the fixture's own image, so tests that need a null one call obtain_initrd
  // directly.
  EFI_STATUS obtain(void** table_out = nullptr,
                    const EFI_LOADED_IMAGE_PROTOCOL* image = nullptr) {
    return obtain_initrd(image != nullptr ? image : &fw_.loaded_image, 0xffffffff, ceiling,
                         table_out);
  }

  const initrd_table* published() const {
    return static_cast<const initrd_table*>(fw_.config_table(KAVRO_EFI_INITRD_MEDIA_GUID));
  }

  // Needs a published table, as it follows the pointer unchecked. It copies as many bytes as the
  // table states, so a wrong length shows up in the comparison.
  std::vector<uint8_t> published_bytes() const {
    const initrd_table* table = published();
    return std::vector<uint8_t>(fake_pointer(table->initrd_address),
                                fake_pointer(table->initrd_address) + table->initrd_length);
  }

  // After a failure: no table, no pages, no pool.
  void expect_nothing_left() {
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(fw_.allocated_page_bytes(), 0u);
    EXPECT_EQ(fw_.pool.size(), 0u);
  }

  io_machine fw_;
  fake_volume& own_;
};

TEST(InitrdMediaPath, IsTheVendorNodeAndTheEndNode) {
  const uint8_t expected[24] = {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55,
                                0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55,
                                0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
  // Compared byte for byte, so a change in layout or byte order is noticed as well.
  EXPECT_EQ(std::vector<uint8_t>(initrd_media_device_path, initrd_media_device_path + 24),
            std::vector<uint8_t>(expected, expected + 24));
}

TEST_F(InitrdTest, TheProviderWinsOverTheOptionsAndIsMeasured) {
  const fake_load_file2& provider = offer_initrd(fw_, pattern(10000, 7));
  const fake_tcg2& tcg2 = offer_tcg2(fw_);
  // The own volume could serve this name; the check that it was never opened shows that the
  // provider is asked first.
  fw_.set_load_options(u"initrd=a");
  void* table = nullptr;
  ASSERT_EQ(obtain(&table), EFI_SUCCESS);
  ASSERT_NE(published(), nullptr);
  EXPECT_EQ(table, published());
  EXPECT_EQ(published()->initrd_length, 10000u);
  EXPECT_EQ(published_bytes(), provider.bytes);
  // The table handed out is itself the pool block, 8 bytes in size, and must stay allocated after
  // the call.
  EXPECT_EQ(fw_.pool.at(table).size, 8u);
  EXPECT_EQ(fw_.pool.at(table).type, EfiLoaderData);
  // Both LoadFile calls get what lies beyond the provider's device: the end node.
  EXPECT_EQ(provider.paths, (std::vector<path_bytes>{end_node(), end_node()}));
  // The two LoadFile calls, the size query and the load, result in a single measurement.
  ASSERT_EQ(tcg2.events.size(), 1u);
  EXPECT_EQ(tcg2.events[0].address, published()->initrd_address);
  EXPECT_EQ(tcg2.events[0].length, 10000u);
  EXPECT_EQ(fw_.console_lines(),
            std::string(loaded_by_provider) + "EFI stub: Measured initrd data into PCR 9\n");
  EXPECT_EQ(own_.open_volume_calls, 0u);
  EXPECT_LE(published()->initrd_address + 10000u - 1, ceiling);
}

TEST_F(InitrdTest, WithoutTcg2TheProvidersInitrdIsPublishedUnmeasured) {
  const fake_load_file2& provider = offer_initrd(fw_, pattern(100, 7));
  ASSERT_EQ(obtain(), EFI_SUCCESS);
  EXPECT_EQ(published_bytes(), provider.bytes);
  // A missing TCG2 protocol is no error and gives no message; the initrd is published all the
  // same.
  EXPECT_EQ(fw_.console_lines(), loaded_by_provider);
}

TEST_F(InitrdTest, AShortDeliveryIsPublishedAndMeasuredAsReported) {
  // The size query says 9000, which takes 3 pages, but the load reports 4000. The length from the
  // second call is the one that counts for the table and the measurement.
  offer_initrd(fw_, pattern(9000, 7)).delivered = 4000;
  const fake_tcg2& tcg2 = offer_tcg2(fw_);
  ASSERT_EQ(obtain(), EFI_SUCCESS);
  EXPECT_EQ(published()->initrd_length, 4000u);
  EXPECT_EQ(tcg2.events.at(0).length, 4000u);
}

TEST_F(InitrdTest, WithoutProviderTheOptionFilesAreLoadedUnmeasured) {
  // A TCG2 device is present, so the empty event list below means that option files are not
  // measured, rather than that nothing could measure them.
  const fake_tcg2& tcg2 = offer_tcg2(fw_);
  fw_.set_load_options(u"initrd=a initrd=b");
  ASSERT_EQ(obtain(), EFI_SUCCESS);
  std::vector<uint8_t> expected = own_.files[u"a"].bytes;
  expected.insert(expected.end(), own_.files[u"b"].bytes.begin(), own_.files[u"b"].bytes.end());
  EXPECT_EQ(published_bytes(), expected);
  EXPECT_TRUE(tcg2.events.empty());
  EXPECT_EQ(fw_.console_lines(), "EFI stub: Loaded initrd from command line option\n");
}

TEST_F(InitrdTest, SilentOutcomesPublishNothing) {
  struct {
    const char* what;
    std::u16string options;
    bool noinitrd;
    bool null_image;
    bool no_file_system;
    const char* console;
  } cases[] = {
      {"noinitrd", u"initrd=a", true, false, false, ""},
      {"no name", u"root=/dev/vda", false, false, false, ""},
      {"only empty files", u"initrd=empty", false, false, false, ""},
      {"no image", u"initrd=a", false, true, false, ""},
      {"image without file system", u"initrd=a", false, false, true,
       "EFI stub: ERROR: Failed to handle fs_proto\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    fake_volume& volume = add_image_volume(fw);
    if (c.no_file_system) fw.uninstall(volume.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid);
    volume.files[u"a"].bytes = pattern(10, 1);
    volume.files[u"empty"].bytes = {};
    fw.set_load_options(c.options);
    // This option is a global, so it is set for every case. The last case leaves it at 0 for the
    // tests that follow.
    opt_noinitrd = c.noinitrd ? 1 : 0;
    // Having no initrd counts as success, so a caller has to look at the table to learn whether
    // there is one.
    EXPECT_EQ(obtain_initrd(c.null_image ? nullptr : &fw.loaded_image, 0xffffffff, ceiling, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(fw.config_table(KAVRO_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_EQ(fw.allocated_page_bytes(), 0u);
    EXPECT_EQ(fw.pool.size(), 0u);
    EXPECT_EQ(fw.console_lines(), c.console);
    if (c.noinitrd) {
      // With noinitrd the call returns before it even looks for a provider.
      EXPECT_EQ(fw.calls(service::LocateDevicePath), 0u);
      EXPECT_EQ(volume.open_volume_calls, 0u);
    }
  }
}

TEST_F(InitrdTest, ProviderFailuresAreFinal) {
  struct {
    const char* what;
    // EFI_BUFFER_TOO_SMALL is the good answer to the size query, as it comes with the size needed.
    // EFI_SUCCESS without a buffer means that there is nothing to load.
    EFI_STATUS size_query;
    EFI_STATUS load;
    size_t announced;
  } cases[] = {
      {"empty initrd: the size query succeeds", EFI_SUCCESS, EFI_SUCCESS, SIZE_MAX},
      {"size query fails", EFI_DEVICE_ERROR, EFI_SUCCESS, SIZE_MAX},
      {"the load fails", EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, SIZE_MAX},
      // 5000 bytes announced, 12288 reported loaded: a length past the pages, not measured.
      {"the initrd grows between the calls", EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    io_machine fw;
    fake_volume& volume = add_image_volume(fw);
    // This file could be loaded by name, so a fallback after a provider failure would turn the
    // result into a success.
    volume.files[u"a"].bytes = pattern(10, 1);
    fake_load_file2& provider = offer_initrd(fw, pattern(12288, 3));
    const fake_tcg2& tcg2 = offer_tcg2(fw);
    provider.size_query_status = c.size_query;
    // The first LoadFile call is the size query, so the second is the one that fetches the data.
    if (c.load != EFI_SUCCESS) fw.fail(service::LoadFile, 2, c.load);
    // In the last case 5000 bytes get 2 pages, 8192 bytes in all. The 12288 reported afterwards
    // would reach past them, so that length must be neither measured nor published.
    provider.announced = c.announced;
    fw.set_load_options(u"initrd=a");
    // The cause is not passed on: EFI_DEVICE_ERROR from the provider comes out as EFI_LOAD_ERROR
    // too.
    EXPECT_EQ(obtain_initrd(&fw.loaded_image, 0xffffffff, ceiling, nullptr), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console_lines(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\n");
    EXPECT_EQ(volume.open_volume_calls, 0u);
    EXPECT_TRUE(tcg2.events.empty());
    EXPECT_EQ(fw.config_table(KAVRO_EFI_INITRD_MEDIA_GUID), nullptr);
    EXPECT_EQ(fw.allocated_page_bytes(), 0u);
    EXPECT_EQ(fw.pool.size(), 0u);
  }
}

TEST_F(InitrdTest, NoPagesBelowTheCeilingForTheProvider) {
  struct {
    EFI_STATUS allocation;
    EFI_STATUS status;
    const char* console;
  } cases[] = {
      {EFI_NOT_FOUND, EFI_SUCCESS, "EFI stub: Loaded initrd from command line option\n"},
      {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to load initrd: 0x80000009\n"},
  };
  for (const auto& c : cases) {
    io_machine fw;
    fake_volume& volume = add_image_volume(fw);
    volume.files[u"a"].bytes = pattern(10, 1);
    offer_initrd(fw, pattern(6000, 3));
    // EFI_NOT_FOUND from the allocation looks just like an absent provider, so the option files
    // are tried. EFI_OUT_OF_RESOURCES ends the call instead.
    fw.fail(service::AllocatePages, 1, c.allocation);
    fw.set_load_options(u"initrd=a");
    EXPECT_EQ(obtain_initrd(&fw.loaded_image, 0xffffffff, ceiling, nullptr), c.status);
    EXPECT_EQ(fw.console_lines(), c.console);
    const void* table = fw.config_table(KAVRO_EFI_INITRD_MEDIA_GUID);
    EXPECT_EQ(table != nullptr, c.status == EFI_SUCCESS);
    // 10 is the size of file "a"; the provider's initrd would have given 6000.
    if (table != nullptr) EXPECT_EQ(static_cast<const initrd_table*>(table)->initrd_length, 10u);
  }
}

TEST_F(InitrdTest, ALookupFailureOtherThanNotFoundIsReported) {
  offer_initrd(fw_, pattern(6000, 3));
  // The device is found, but HandleProtocol on it fails.
  fw_.fail(service::HandleProtocol, 1, EFI_ACCESS_DENIED);
  fw_.set_load_options(u"initrd=a");
  // Only EFI_NOT_FOUND leads on to the option files, so "a" is not tried and the status is
  // returned as it came.
  EXPECT_EQ(obtain(), EFI_ACCESS_DENIED);
  EXPECT_EQ(fw_.console_lines(), "EFI stub: ERROR: Failed to load initrd: 0x8000000f\n");
  expect_nothing_left();
}

TEST_F(InitrdTest, OptionFileFailuresAreReportedTwice) {
  own_.files[u"b"].read_status = EFI_DEVICE_ERROR;
  fw_.set_load_options(u"initrd=a initrd=b");
  EXPECT_EQ(obtain(), EFI_DEVICE_ERROR);
  // The first line comes from the file loader, which knows the cause, the second from
  // obtain_initrd, which adds the status. EFI_DEVICE_ERROR is error code 7.
  EXPECT_EQ(fw_.console_lines(),
            "EFI stub: ERROR: Failed to read file\n"
            "EFI stub: ERROR: Failed to load initrd: 0x80000007\n");
  expect_nothing_left();
}

TEST_F(InitrdTest, PublicationFailuresFreeTableAndPages) {
  struct {
    service kind;
    unsigned nth;
  } cases[] = {
      {service::allocate_pool, 1},
      {service::install_configuration_table, 1},
  };
  // When the pool allocation fails, only the pages have to be returned. When installing the table
  // fails, the pool block exists as well and has to be freed too.
  for (const auto& c : cases) {
    for (const bool short_delivery : {false, true}) {
      io_machine fw;
      fake_load_file2& provider = offer_initrd(fw, pattern(9000, 3));
      // A length of 10 would round up to one page while 3 are held, so the amount to free must
      // come from the allocation and not from the delivered length.
      if (short_delivery) provider.delivered = 10;  // pages for 9000 are still freed
      fw.fail(c.kind, c.nth, EFI_OUT_OF_RESOURCES);
      // The provider route works without an image, so null is enough here and rules out the option
      // files.
      EXPECT_EQ(obtain_initrd(nullptr, 0xffffffff, ceiling, nullptr), EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(fw.console_lines(), std::string(loaded_by_provider) +
                                       "EFI stub: ERROR: Failed to load initrd: 0x80000009\n");
      EXPECT_EQ(fw.config_table(KAVRO_EFI_INITRD_MEDIA_GUID), nullptr);
      EXPECT_EQ(fw.allocated_page_bytes(), 0u);
      EXPECT_EQ(fw.pool.size(), 0u);
    }
  }
}

}  // namespace
