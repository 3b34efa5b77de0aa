// load_files_from_option: names found in the UTF-16 load options, the device-path and
// own-volume routes, the one growing block of pages, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_uefi/file_system.h"
#include "tests/uefi_io/io_machine.h"
#include "uefi_stub/io/file_loading.h"

namespace {

// Starting value of both outputs. Finding it after a call shows that the loader left that output
// alone, which differs from EFI_NOT_READY, where the outputs are set to 0.
constexpr uint32_t sentinel = 0xdeadbeef;

// The i * 7 term repeats every 256 bytes, so i >> 8 is added to tell those runs apart. With seed
// 1, byte 0 is 1 and byte 256 is 2, so data misplaced by 256 bytes is noticed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

struct load_result {
  EFI_STATUS status;
  uint32_t address;
  uint32_t size;
  // Copies the block out of the fake's memory, so the result stays usable after FreePages. Call it
  // only after a success: on a failure, address and size still hold the sentinel.
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(fake_pointer(address), fake_pointer(address) + size);
  }
};

// Fixture with one fake machine and the volume the image was started from. Tests call load() and
// compare the outcome, then expect_clean() checks the volumes listed in volumes_. A derived
// fixture that adds a volume has to list it there too, or its open handles go unnoticed.
class FileLoadingTest : public ::testing::Test {
 protected:
  FileLoadingTest() : own_(add_image_volume(fw_)) { volumes_.push_back(&own_); }

  load_result load(const std::u16string& options, uint32_t preferred = 0xffffffff,
                   uint32_t absolute = 0xffffffff) {
    fw_.set_load_options(options);
    load_result result{0, sentinel, sentinel};
    // The prefix length is given in bytes without the terminator: 7 UTF-16 units of 2 bytes make
    // 14.
    result.status = load_files_from_option(&fw_.loaded_image, u"initrd=", 14, preferred, absolute,
                                           &result.address, &result.size);
    return result;
  }

  // After any failure: outputs untouched, no pages, no pool, every file and root closed.
  void expect_nothing_left(const load_result& result) {
    // Not meant for EFI_NOT_READY, which sets both outputs to 0; those tests check the outputs
    // themselves.
    EXPECT_EQ(result.address, sentinel);
    EXPECT_EQ(result.size, sentinel);
    expect_clean();
  }
  // Also used after a success, but then the test must first return the block with FreePages, or
  // the page count is not 0.
  void expect_clean() {
    EXPECT_EQ(fw_.allocated_page_bytes(), 0u);
    EXPECT_EQ(fw_.pool.size(), 0u);
    for (const fake_volume* volume : volumes_) EXPECT_EQ(volume->open_handles(), 0u);
  }

  io_machine fw_;
  // Bound to what add_image_volume(fw_) returns, so fw_ must stay declared above it: members are
  // initialised in declaration order.
  fake_volume& own_;
  std::vector<const fake_volume*> volumes_;
};

TEST_F(FileLoadingTest, NamesComeFromEveryPrefixInTheOptions) {
  // 255 units is the longest name taken in one piece. In the last case no separator follows it, so
  // the scan has to resume right at the cut to find "initrd=b".
  const std::u16string long_name(255, u'x');
  struct {
    const char* what;
    std::u16string options;
    std::vector<std::u16string> names;
  } cases[] = {
      {"plain", u"root=/dev/vda initrd=a.img quiet", {u"a.img"}},
      {"leading backslashes", u"initrd=\\EFI\\a.img", {u"EFI\\a.img"}},
      {"leading slashes, slashes turned", u"initrd=//EFI/a.img", {u"EFI\\a.img"}},
      {"inside a longer word", u"xinitrd=a", {u"a"}},
      {"tab belongs to the name", u"initrd=a\tb", {u"a\tb"}},
      {"space ends it", u"initrd=a b initrd=c", {u"a", u"c"}},
      {"line feed ends it", u"initrd=a\ninitrd=c", {u"a", u"c"}},
      {"zero unit ends it", std::u16string(u"initrd=a\0initrd=c", 17), {u"a", u"c"}},
      {"names back to back", u"initrd=a initrd=b", {u"a", u"b"}},
      {"case matters", u"INITRD=a initrd=b", {u"b"}},
      {"cut at 255 units, the rest scanned again", u"initrd=" + long_name + u"initrd=b",
       {long_name, u"b"}},
  };
  // The case with a zero unit passes its length explicitly, 8 + 1 + 8 = 17 units, because a string
  // built from the bare literal would end at the zero.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one volume. Files left from an earlier case could satisfy a wrongly cut
    // name, and opened_names would keep growing.
    own_.files.clear();
    own_.opened_names.clear();
    for (const auto& name : c.names) own_.files[name].bytes = pattern(10, 1);
    const load_result result = load(c.options);
    EXPECT_EQ(result.status, EFI_SUCCESS);
    // Compares order as well as spelling, since the files are joined in the order in which their
    // names appear.
    EXPECT_EQ(own_.opened_names, c.names);
    EXPECT_EQ(result.size, 10 * c.names.size());
    // The size is rounded up to whole pages: two names give 20 bytes, and (20 + 4095) / 4096 is 1
    // page.
    fw_.boot_services.FreePages(result.address, (result.size + 4095) / 4096);
    expect_clean();
  }
}

TEST_F(FileLoadingTest, NothingNamedIsNotReady) {
  // A file with an empty name exists, so "quiet initrd=" would have something to load if the empty
  // name were tried.
  own_.files[u""].bytes = pattern(10, 1);
  for (const std::u16string options : {u"", u"root=/dev/vda", u"quiet initrd=", u"initrd"}) {
    // Narrowing each unit to char loses nothing here, as these options are plain ASCII.
    SCOPED_TRACE(std::string(options.begin(), options.end()));
    const load_result result = load(options);
    EXPECT_EQ(result.status, EFI_NOT_READY);
    EXPECT_EQ(result.address, 0u);
    EXPECT_EQ(result.size, 0u);
  }
  // A size without options.
  fw_.loaded_image.LoadOptions = nullptr;
  // The null pointer has to win over the nonzero size; reading 32 bytes from it would crash.
  fw_.loaded_image.LoadOptionsSize = 32;
  uint32_t address = sentinel, size = sentinel;
  EXPECT_EQ(load_files_from_option(&fw_.loaded_image, u"initrd=", 14, ~0u, ~0u, &address, &size),
            EFI_NOT_READY);
  EXPECT_EQ(address, 0u);
  // These two checks cover the whole test, the four option strings as well as the null pointer: no
  // file was opened and the page services were not called.
  EXPECT_TRUE(own_.opened_names.empty());
  EXPECT_TRUE(fw_.page_calls.empty());
}

TEST_F(FileLoadingTest, EmptyFilesAreNotReadyAndTakeNoPages) {
  own_.files[u"a"].bytes = {};
  own_.files[u"b"].bytes = {};
  const load_result result = load(u"initrd=a initrd=b");
  EXPECT_EQ(result.status, EFI_NOT_READY);
  EXPECT_EQ(result.address, 0u);
  EXPECT_EQ(result.size, 0u);
  // Both files are still opened, because a file's size is known only from its info. The total of 0
  // then counts as nothing loaded.
  EXPECT_EQ(own_.opened_names.size(), 2u);
  EXPECT_TRUE(fw_.page_calls.empty());
  expect_clean();
}

TEST_F(FileLoadingTest, FilesGoBackToBackAndTheBlockMovesOnlyWhenItMustGrow) {
  struct {
    const char* what;
    size_t first, second;
    // Counts AllocatePages calls, not blocks still held. 1000 + 1000 bytes stay within one page,
    // so one call is enough; 3000 + 3000 need two pages, and so do 4096 + 1, which forces a second
    // call.
    unsigned allocations;
  } cases[] = {
      {"second fits in the first's pages", 1000, 1000, 1},
      {"second needs a page more", 3000, 3000, 2},
      {"an empty file between", 4096, 0, 1},
      {"exactly a page, then one byte", 4096, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The machine is shared by the cases, so calls recorded earlier would be counted again.
    fw_.page_calls.clear();
    own_.files[u"a"].bytes = pattern(c.first, 3);
    own_.files[u"b"].bytes = pattern(c.second, 5);
    const load_result result = load(u"initrd=a initrd=b");
    ASSERT_EQ(result.status, EFI_SUCCESS);
    std::vector<uint8_t> expected = own_.files[u"a"].bytes;
    expected.insert(expected.end(), own_.files[u"b"].bytes.begin(), own_.files[u"b"].bytes.end());
    EXPECT_EQ(result.size, expected.size());
    // When the block has moved, this also proves that the first file's bytes were carried over
    // before the second was appended.
    EXPECT_EQ(result.bytes(), expected);
    unsigned allocations = 0;
    for (const auto& call : fw_.page_calls) {
      if (call.kind == service::AllocatePages) {
        ++allocations;
        // With this type the address handed in is an upper limit, not a wish for a fixed place.
        EXPECT_EQ(call.type, AllocateMaxAddress);
        EXPECT_EQ(call.memory_type, EfiLoaderData);
      }
    }
    EXPECT_EQ(allocations, c.allocations);
    // Only the final block is held, sized for the total; it lies where address out says.
    const auto held = fw_.allocated_regions();
    // A second region here would mean that the smaller block was not freed after the move.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].start, result.address);
    EXPECT_EQ(held[0].pages, (result.size + 4095) / 4096);
    fw_.boot_services.FreePages(result.address, held[0].pages);
    expect_clean();
  }
}

TEST_F(FileLoadingTest, AFileComesInAsManyReadsAsTheFileSystemNeeds) {
  own_.files[u"a"].bytes = pattern(10000, 9);
  // With at most 999 bytes per read, 10000 bytes take ten full reads and an eleventh of 10 bytes.
  // A loader that took the first short read for the end of the file would fail here.
  own_.files[u"a"].read_chunk = 999;
  const load_result result = load(u"initrd=a");
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.bytes(), own_.files[u"a"].bytes);
}

TEST_F(FileLoadingTest, AFailureInTheSecondFileDiscardsTheFirst) {
  struct {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer. They get both
    // the file and the machine, as a case may break either one.
    void (*spoil)(fake_file_data&, fake_firmware&);
    EFI_STATUS status;
    const char* message;
  } cases[] = {
      {"open refused", [](fake_file_data& b, fake_firmware&) { b.open_status = EFI_ACCESS_DENIED; },
       EFI_ACCESS_DENIED, "EFI stub: ERROR: Failed to open file: dir\\b\n"},
      {"file info refused",
       [](fake_file_data& b, fake_firmware&) { b.info_status = EFI_BUFFER_TOO_SMALL; },
       EFI_BUFFER_TOO_SMALL, "EFI stub: ERROR: Failed to get file info\n"},
      {"read fails", [](fake_file_data& b, fake_firmware&) { b.read_status = EFI_DEVICE_ERROR; },
       EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\n"},
      // Its records are not to be read as bytes; the name is the one GetInfo reports.
      {"a directory",
       [](fake_file_data& b, fake_firmware&) { b.attribute = EFI_FILE_DIRECTORY; },
       EFI_LOAD_ERROR, "EFI stub: ERROR: dir\\b is a directory, not a file\n"},
      {"file shorter than its info says",
       [](fake_file_data& b, fake_firmware&) { b.reported_size = b.bytes.size() + 1; },
       EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\n"},
      {"no pages for the larger block",
       [](fake_file_data&, fake_firmware& m) {
         // The first call serves "a", whose 5000 bytes take 2 pages. The second is the growth to 3
         // pages for the joint 10000 bytes, so "a" is already in memory when it fails.
         m.fail(service::AllocatePages, 2, EFI_OUT_OF_RESOURCES);
       },
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"a size beyond 32 bits",
       [](fake_file_data& b, fake_firmware&) { b.reported_size = uint64_t{1} << 32; },
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"a total beyond 32-bit pages",
       [](fake_file_data& b, fake_firmware&) { b.reported_size = 0xfffff000u; },
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
  };
  // The last two cases differ in where the size stops fitting. 1 << 32 would become 0 if cut to 32
  // bits, while 0xfffff000 fits by itself and passes 2^32 only once the 5000 bytes of "a" are
  // added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A machine per case keeps injected failures, console text and opened names from reaching the
    // next one.
    io_machine fw;
    fake_volume& volume = add_image_volume(fw);
    volume.files[u"a"].bytes = pattern(5000, 1);
    volume.files[u"dir\\b"].bytes = pattern(5000, 2);
    c.spoil(volume.files[u"dir\\b"], fw);
    // The option says dir/b while the file is stored as dir\b, since slashes are turned before the
    // own volume is asked. "c" has no file and must not be reached.
    fw.set_load_options(u"initrd=a initrd=dir/b initrd=c");
    uint32_t address = sentinel, size = sentinel;
    EXPECT_EQ(load_files_from_option(&fw.loaded_image, u"initrd=", 14, 0xffffffff, 0xffffffff,
                                     &address, &size),
              c.status);
    // "a" was loaded completely by now, so the outputs may be written only after the last name has
    // succeeded.
    EXPECT_EQ(address, sentinel);
    EXPECT_EQ(size, sentinel);
    EXPECT_EQ(fw.console_lines(), c.message);
    EXPECT_EQ(fw.allocated_page_bytes(), 0u);
    EXPECT_EQ(fw.pool.size(), 0u);
    EXPECT_EQ(volume.open_handles(), 0u);
    EXPECT_EQ(volume.opened_names.size(), 2u);  // nothing after the failing name
  }
}

TEST_F(FileLoadingTest, MissingOutputsAreRefusedBeforeAnythingElse) {
  own_.files[u"a"].bytes = pattern(10, 1);
  fw_.set_load_options(u"initrd=a");
  uint32_t value = 0;
  EXPECT_EQ(load_files_from_option(&fw_.loaded_image, u"initrd=", 14, ~0u, ~0u, nullptr, &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_from_option(&fw_.loaded_image, u"initrd=", 14, ~0u, ~0u, &value, nullptr),
            EFI_INVALID_PARAMETER);
  // The text-to-path converter is found through LocateProtocol, so a count of 0 shows that the
  // arguments are checked before that lookup.
  EXPECT_EQ(fw_.calls(service::LocateProtocol), 0u);
  EXPECT_TRUE(own_.opened_names.empty());
}

TEST_F(FileLoadingTest, ThePreferredCeilingGivesWayOnlyToOutOfResources) {
  own_.files[u"a"].bytes = pattern(100, 1);
  // Both limits are inclusive, hence the - 1: this one is the last byte of the first 1 MiB of the
  // fake's page region, the next one the last byte of the whole region.
  const uint32_t preferred = page_region_base + 0x100000 - 1;
  const uint32_t absolute = page_region_base + page_region_size - 1;
  struct {
    // What the first AllocatePages call answers. EFI_SUCCESS means that no failure is injected.
    EFI_STATUS first_answer;
    EFI_STATUS status;
    std::vector<uint64_t> limits;
  } cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS, {preferred}},
      {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, {preferred, absolute}},
      {EFI_NOT_FOUND, EFI_NOT_FOUND, {preferred}},
  };
  for (const auto& c : cases) {
    io_machine fw;
    fake_volume& volume = add_image_volume(fw);
    volume.files[u"a"].bytes = pattern(100, 1);
    if (c.first_answer != EFI_SUCCESS) fw.fail(service::AllocatePages, 1, c.first_answer);
    fw.set_load_options(u"initrd=a");
    uint32_t address = 0, size = 0;
    EXPECT_EQ(load_files_from_option(&fw.loaded_image, u"initrd=", 14, preferred, absolute, &address,
                                     &size),
              c.status);
    std::vector<uint64_t> limits;
    // For these requests the recorded address is the limit that was asked for, so the list shows
    // which ceilings were tried and in what order.
    for (const auto& call : fw.page_calls) limits.push_back(call.address);
    EXPECT_EQ(limits, c.limits);
    // The 100 bytes occupy a whole page, so the page's last byte, address + 4095, has to respect
    // the limit too.
    if (c.status == EFI_SUCCESS) EXPECT_LE(address + 4095, c.limits.back());
  }
}

// The device-path route: a text naming a file on another device's file system.
class DevicePathTest : public FileLoadingTest {
 protected:
  // Teaches the converter two texts: "disk7:k" gives the device followed by a file-path node,
  // "disk7" the device alone. The other volume is added to volumes_ so that expect_clean() covers
  // its handles.
  DevicePathTest() : other_(add_volume(fw_, hardware_node(7))), converter_(offer_text_to_path(fw_)) {
    volumes_.push_back(&other_);
    path_bytes file = hardware_node(7);
    const path_bytes name = file_path_node(u"\\dir\\k.img");
    file.insert(file.end(), name.begin(), name.end());
    converter_.known_texts[u"disk7:k"] = file;
    converter_.known_texts[u"disk7"] = hardware_node(7);
  }
  fake_volume& other_;
  fake_text_to_path& converter_;
};

TEST_F(DevicePathTest, ATextPathOpensTheFileOnItsOwnDevice) {
  other_.files[u"\\dir\\k.img"].bytes = pattern(300, 4);
  const load_result result = load(u"initrd=disk7:k");
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.bytes(), other_.files[u"\\dir\\k.img"].bytes);
  // The name in the file-path node reaches Open as it stands, leading backslash included. Leading
  // slashes are dropped only from names in the options.
  EXPECT_EQ(other_.opened_names, std::vector<std::u16string>{u"\\dir\\k.img"});
  EXPECT_EQ(own_.open_volume_calls, 0u);
  EXPECT_EQ(fw_.console_lines(), "");
}

TEST_F(DevicePathTest, APlainNameFallsBackToTheOwnVolume) {
  own_.files[u"EFI\\a.img"].bytes = pattern(20, 4);
  const load_result result = load(u"initrd=/EFI/a.img");
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // The converter gets the name without its leading slash but with the inner slash unchanged.
  // Slashes become backslashes only for the own volume, as the next check shows.
  EXPECT_EQ(converter_.converted_texts, std::vector<std::u16string>{u"EFI/a.img"});
  EXPECT_EQ(own_.opened_names, std::vector<std::u16string>{u"EFI\\a.img"});
}

TEST_F(DevicePathTest, APathThatNamesNoFileFailsWithoutFallBack) {
  // A file of that very name lies on the own volume, so a fallback would succeed and be noticed.
  own_.files[u"disk7"].bytes = pattern(20, 4);
  const load_result result = load(u"initrd=disk7");
  EXPECT_EQ(result.status, EFI_LOAD_ERROR);
  // 7f and ff are the type and subtype of the node that ends a device path, met here where a
  // file-path node was expected.
  EXPECT_EQ(fw_.console_lines(), "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\n");
  EXPECT_EQ(own_.open_volume_calls, 0u);
  expect_nothing_left(result);
}

// The file-path node's Length counts its 4-byte header. A Length of 4 or less leaves no
// PathName; one above 516 bytes is cut to the 255 units that the name buffer holds.
TEST_F(DevicePathTest, ThePathNameIsCopiedWithinItsNodeAndTheNameBuffer) {
  std::u16string long_path;
  // 300 units are enough for the longest case, where a Length of 604 less the 4-byte header gives
  // 600 bytes.
  for (int i = 0; i < 300; ++i) long_path += static_cast<char16_t>(u'a' + i % 26);
  struct {
    const char* what;
    uint16_t length;        // the node's Length field
    std::u16string opened;  // the name that reaches Open
  } cases[] = {
      {"Length below the header", 2, u""},
      {"Length of the header alone", 4, u""},
      {"one unit", 6, long_path.substr(0, 1)},
      {"256 units: the last gives way to the NUL", 516, long_path.substr(0, 255)},
      {"beyond the name buffer", 604, long_path.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The node holds as many PathName bytes as its Length claims (at least none).
    path_bytes file = hardware_node(7);
    // For a Length of 2 the unsigned subtraction would wrap to a huge count, so the test picks 0
    // itself.
    const size_t data_bytes = c.length > 4 ? c.length - 4u : 0u;
    // The node is put together by hand so that Length can take values no proper node has. It is
    // stored low byte first: 604 is 0x025c, written as 5c 02.
    file.insert(file.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, uint8_t(c.length),
                             uint8_t(c.length >> 8)});
    const uint8_t* units = reinterpret_cast<const uint8_t*>(long_path.data());
    file.insert(file.end(), units, units + data_bytes);
    converter_.known_texts[u"disk7:edge"] = file;
    other_.files.clear();
    other_.opened_names.clear();
    // Only the expected name gets a file. For the two cases without a PathName that is the empty
    // name, which this route does pass on to Open.
    other_.files[c.opened].bytes = pattern(30, 6);

    const load_result result = load(u"initrd=disk7:edge");
    ASSERT_EQ(result.status, EFI_SUCCESS) << fw_.console_lines();
    EXPECT_EQ(other_.opened_names, std::vector<std::u16string>{c.opened});
    EXPECT_EQ(result.bytes(), other_.files[c.opened].bytes);
    fw_.boot_services.FreePages(result.address, 1);
    expect_clean();
  }
}

TEST_F(DevicePathTest, AVolumeThatCannotBeOpenedFallsBackOnlyForNotFoundAndUnsupported) {
  struct {
    EFI_STATUS open_volume;
    EFI_STATUS status;
    unsigned own_opens;
  } cases[] = {
      {EFI_NOT_FOUND, EFI_SUCCESS, 1},
      {EFI_UNSUPPORTED, EFI_SUCCESS, 1},
      {EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 0},
  };
  // The same path name, by then the file-path node's, is tried on the own volume.
  own_.files[u"\\dir\\k.img"].bytes = pattern(20, 4);
  // The own volume is tried only for the first two answers. EFI_DEVICE_ERROR ends the call
  // although the file is there.
  for (const auto& c : cases) {
    fw_.console_chunks.clear();
    own_.open_volume_calls = 0;
    other_.open_volume_status = c.open_volume;
    const load_result result = load(u"initrd=disk7:k");
    EXPECT_EQ(result.status, c.status);
    // The message appears even when the fallback then succeeds, so console text alone does not
    // mean failure.
    EXPECT_EQ(fw_.console_lines(), "EFI stub: ERROR: Failed to open volume\n");
    EXPECT_EQ(own_.open_volume_calls, c.own_opens);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(result.bytes(), own_.files[u"\\dir\\k.img"].bytes);
      fw_.boot_services.FreePages(result.address, 1);
    }
    expect_clean();
  }
}

TEST_F(DevicePathTest, TheConverterIsLookedUpOnceAndKept) {
  own_.files[u"a"].bytes = pattern(20, 4);
  own_.files[u"b"].bytes = pattern(20, 5);
  ASSERT_EQ(load(u"initrd=a initrd=b").status, EFI_SUCCESS);
  ASSERT_EQ(load(u"initrd=a").status, EFI_SUCCESS);
  // Three names in two calls lead to one lookup. The pointer found is kept in the global
  // text_to_path_protocol, which outlives a single call.
  EXPECT_EQ(fw_.calls(service::LocateProtocol, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::guid), 1u);
  EXPECT_EQ(text_to_path_protocol, &converter_.protocol);
}

TEST_F(FileLoadingTest, WithoutAConverterEveryNameLooksForItAgain) {
  own_.files[u"a"].bytes = pattern(20, 4);
  own_.files[u"b"].bytes = pattern(20, 5);
  const load_result result = load(u"initrd=a initrd=b");
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // Two names, two lookups: a failed search is not remembered, so a null pointer just means that
  // the next name searches again.
  EXPECT_EQ(fw_.calls(service::LocateProtocol, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::guid), 2u);
  EXPECT_EQ(text_to_path_protocol, nullptr);
  EXPECT_EQ(own_.opened_names, (std::vector<std::u16string>{u"a", u"b"}));
}

TEST_F(FileLoadingTest, AnImageFromADeviceWithoutFileSystemCannotLoadFiles) {
  // Takes the file system off the image's own device handle, so the loader fails before any volume
  // is opened.
  fw_.uninstall(own_.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::guid);
  const load_result result = load(u"initrd=a");
  EXPECT_EQ(result.status, EFI_UNSUPPORTED);
  EXPECT_EQ(fw_.console_lines(), "EFI stub: ERROR: Failed to handle fs_proto\n");
  expect_nothing_left(result);
}

TEST_F(FileLoadingTest, TheOwnVolumeThatCannotBeOpenedFailsTheCall) {
  // An uncommon status, chosen so that the check below shows it being passed on unchanged. No
  // other volume is left to try.
  own_.open_volume_status = EFI_MEDIA_CHANGED;
  const load_result result = load(u"initrd=a");
  EXPECT_EQ(result.status, EFI_MEDIA_CHANGED);
  EXPECT_EQ(fw_.console_lines(), "EFI stub: ERROR: Failed to open volume\n");
  expect_nothing_left(result);
}

}  // namespace
