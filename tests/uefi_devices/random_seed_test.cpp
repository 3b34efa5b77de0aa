// The random seed: which sources go into the table and in which order, what becomes of the
// variable and of an earlier loader's table, and that no seed byte is left in a freed block.
#include "uefi_stub/io/random_seed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/rng.h"

namespace {

using bytes = std::vector<uint8_t>;

// Exercises publish_random_seed and fill_random_bytes against fake firmware with a chosen mix of
// RNG, variable and earlier loader table. The published block is a 4-byte length word followed by
// the seed, joined in the order RNG, variable, loader. seed_bench sets up the sources and
// remembers the loader's original bytes; after the call the tests compare the published block, the
// live pool and the contents of freed blocks. Sources are added before refusals of pool or table
// calls are armed, because the bench makes such calls itself.
const std::u16string variable_name = u"RandomSeed";

// Counts up from first and wraps after 0xff. Each source starts at a different byte, so a seed
// joined in the wrong order does not compare equal.
bytes pattern(size_t length, uint8_t first) {
  bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

const bytes rng_bytes = pattern(32, 0xa0);  // what the fake RNG hands out first
bytes variable_bytes(size_t length) { return pattern(length, 0x30); }
bytes loader_bytes(size_t length) { return pattern(length, 0x01); }

// raw_unsupported lets the default algorithm succeed after the raw one. raw_refused fails the raw
// request with a device error and leaves the default working, which shows that only
// EFI_UNSUPPORTED leads to a second request. both_refused needs the raw answer EFI_UNSUPPORTED, or
// the default would not be tried.
enum class rng_kind { none, works, raw_unsupported, raw_refused, both_refused };

const std::string allocation_warning =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string obtain_warning =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// Has no newline at its end. Console text is compared exactly, and this is the last message in the
// cases that expect it.
const std::string retain_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Firmware and seed sources for one run. A fresh bench per case keeps call counts, freed blocks
// and variables from leaking into the next one.
struct seed_bench {
  void add_rng(rng_kind kind) {
    if (kind == rng_kind::none) return;
    // The :: is needed because this member function hides the free function of the same name.
    rng = &::add_rng(firmware);
    if (kind == rng_kind::raw_unsupported || kind == rng_kind::both_refused) {
      rng->raw_status = EFI_UNSUPPORTED;
    }
    if (kind == rng_kind::raw_refused) rng->raw_status = EFI_DEVICE_ERROR;
    if (kind == rng_kind::both_refused) rng->default_status = EFI_DEVICE_ERROR;
  }

  fake_variable* add_variable(size_t length) {
    // Length 0 stands for no variable and returns null, so a caller that uses the result directly
    // must pass a nonzero length.
    if (length == 0) return nullptr;
    return &firmware.set_variable(variable_name, boot_seed_table_guid,
                                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                  variable_bytes(length));
  }

  bool variable_left() const { return firmware.has_variable(variable_name, boot_seed_table_guid); }

  // A table that an earlier loader published, from the firmware's pool.
  void add_loader_table(int length) {
    // A negative length means no table, while 0 still publishes one that holds only its length
    // word. A failed ASSERT below leaves this function but not the test that called it.
    if (length < 0) return;
    void* block = nullptr;
    ASSERT_EQ(firmware.boot_services.allocate_pool(EfiACPIReclaimMemory, 4 + length, &block),
              EFI_SUCCESS);
    const uint32_t seed_length = static_cast<uint32_t>(length);
    std::memcpy(block, &seed_length, 4);
    const bytes seed = loader_bytes(length);
    if (!seed.empty()) std::memcpy(static_cast<uint8_t*>(block) + 4, seed.data(), seed.size());
    constexpr EFI_GUID guid = boot_seed_table_guid;
    ASSERT_EQ(firmware.boot_services.install_configuration_table(&guid, block), EFI_SUCCESS);
    loader_table = block;
    // Snapshot of length word and seed, later used to show that an unmerged table is unchanged and
    // that a merged one kept its length word.
    loader_original.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + 4 + length);
    // Taken after the bench's own allocation and installation, so that only the requests of the
    // code under test are counted from here on.
    allocations_before = firmware.pool_requests.size();
    firmware.table_calls.clear();
  }

  bytes block_bytes(void* block) const {
    const auto* start = static_cast<const uint8_t*>(block);
    // The size comes from the pool's record, not from the length word, so room behind the seed is
    // included. The block must still be allocated.
    return bytes(start, start + firmware.pool.at(block).size);
  }

  // No freed block holds a seed byte: everything behind the length word is zero.
  void expect_freed_blocks_wiped() const {
    for (const auto& block : firmware.freed) {
      // Starts behind the length word, which is allowed to survive. The bytes are those the block
      // held when it was freed.
      for (size_t i = 4; i < block.bytes.size(); ++i) {
        if (block.bytes[i] != 0) {
          // The unary plus promotes the byte to int, so it prints as a number and not as a
          // character. One report per block is enough, hence the break.
          ADD_FAILURE() << "freed block holds byte " << +block.bytes[i] << " at offset " << i;
          break;
        }
      }
    }
  }

  fake_firmware firmware;
  fake_rng* rng = nullptr;
  void* loader_table = nullptr;
  bytes loader_original;
  size_t allocations_before = 0;
};

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(RandomSeed, SourcesOrderAndWhatBecomesOfThem) {
  struct {
    const char* name;
    rng_kind rng;
    size_t variable;
    EFI_STATUS read_status, delete_status;
    // Loader seeds of 1 to 512 bytes are merged. At 0 or 513 the old table stays allocated and
    // unchanged, and its size does not enter the block size.
    int loader;  // -1: none
    // Which call to refuse, counted from 1; 0 refuses none.
    unsigned fail_allocation, fail_install;
    EFI_STATUS status;
    bytes seed;  // published seed; empty: nothing published
    // Size of the one pool request: 4 for the length word, 32 if there is an RNG, plus the
    // variable and a mergeable loader seed. All three give 4 + 32 + 16 + 64 = 116. The size is
    // fixed before any source is read, so a failing RNG with a 16-byte variable still asks for 52
    // and publishes 16.
    UINT32 block_size;
    std::string messages;
    // The variable's bytes count only if it was both read and deleted; otherwise it stays and the
    // seed goes without it. It also stays when the allocation fails, but is already gone when the
    // installation is refused.
    bool variable_after, loader_merged;
    size_t rng_calls;
  } cases[] = {
      {"rng only", rng_kind::works, 0, EFI_SUCCESS, EFI_SUCCESS, -1, 0, 0, EFI_SUCCESS, rng_bytes,
       36, "", false, false, 1},
      {"raw refused as unsupported: the default algorithm", rng_kind::raw_unsupported, 0,
       EFI_SUCCESS, EFI_SUCCESS, -1, 0, 0, EFI_SUCCESS, rng_bytes, 36, "", false, false, 2},
      {"raw refused otherwise: no second call",
       rng_kind::raw_refused,
       0,
       EFI_SUCCESS,
       EFI_SUCCESS,
       -1,
       0,
       0,
       EFI_DEVICE_ERROR,
       {},
       36,
       obtain_warning,
       false,
       false,
       1},
      {"rng and a variable", rng_kind::works, 16, EFI_SUCCESS, EFI_SUCCESS, -1, 0, 0, EFI_SUCCESS,
       concat({rng_bytes, variable_bytes(16)}), 52, "", false, false, 1},
      {"rng failing and a variable", rng_kind::both_refused, 16, EFI_SUCCESS, EFI_SUCCESS, -1, 0, 0,
       EFI_SUCCESS, variable_bytes(16), 52, "", false, false, 2},
      {"variable only", rng_kind::none, 16, EFI_SUCCESS, EFI_SUCCESS, -1, 0, 0, EFI_SUCCESS,
       variable_bytes(16), 20, "", false, false, 0},
      {"variable not deletable", rng_kind::works, 16, EFI_SUCCESS, EFI_WRITE_PROTECTED, -1, 0, 0,
       EFI_SUCCESS, rng_bytes, 52, "", true, false, 1},
      {"variable not readable", rng_kind::works, 16, EFI_DEVICE_ERROR, EFI_SUCCESS, -1, 0, 0,
       EFI_SUCCESS, rng_bytes, 52, "", true, false, 1},
      {"nothing but an unreadable variable",
       rng_kind::none,
       16,
       EFI_DEVICE_ERROR,
       EFI_SUCCESS,
       -1,
       0,
       0,
       EFI_DEVICE_ERROR,
       {},
       20,
       obtain_warning,
       true,
       false,
       0},
      {"loader seed merged", rng_kind::works, 0, EFI_SUCCESS, EFI_SUCCESS, 64, 0, 0, EFI_SUCCESS,
       concat({rng_bytes, loader_bytes(64)}), 100, "", false, true, 1},
      {"all three", rng_kind::works, 16, EFI_SUCCESS, EFI_SUCCESS, 64, 0, 0, EFI_SUCCESS,
       concat({rng_bytes, variable_bytes(16), loader_bytes(64)}), 116, "", false, true, 1},
      {"loader seed of 512 merged", rng_kind::works, 0, EFI_SUCCESS, EFI_SUCCESS, 512, 0, 0,
       EFI_SUCCESS, concat({rng_bytes, loader_bytes(512)}), 548, "", false, true, 1},
      {"loader seed of 513 kept apart", rng_kind::works, 0, EFI_SUCCESS, EFI_SUCCESS, 513, 0, 0,
       EFI_SUCCESS, rng_bytes, 36, "", false, false, 1},
      {"empty loader seed kept apart", rng_kind::works, 0, EFI_SUCCESS, EFI_SUCCESS, 0, 0, 0,
       EFI_SUCCESS, rng_bytes, 36, "", false, false, 1},
      {"loader seed alone is not enough",
       rng_kind::both_refused,
       0,
       EFI_SUCCESS,
       EFI_SUCCESS,
       64,
       0,
       0,
       EFI_DEVICE_ERROR,
       {},
       100,
       obtain_warning + retain_warning,
       false,
       false,
       2},
      {"no room, loader table present",
       rng_kind::works,
       0,
       EFI_SUCCESS,
       EFI_SUCCESS,
       1000,
       1,
       0,
       EFI_OUT_OF_RESOURCES,
       {},
       36,
       allocation_warning + retain_warning,
       false,
       false,
       0},
      {"no room",
       rng_kind::works,
       16,
       EFI_SUCCESS,
       EFI_SUCCESS,
       -1,
       1,
       0,
       EFI_OUT_OF_RESOURCES,
       {},
       52,
       allocation_warning,
       true,
       false,
       0},
      // The variable is gone and the loader's seed untouched in its still published table.
      {"installation refused",
       rng_kind::works,
       16,
       EFI_SUCCESS,
       EFI_SUCCESS,
       64,
       0,
       1,
       EFI_OUT_OF_RESOURCES,
       {},
       116,
       obtain_warning + retain_warning,
       false,
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_bench bench;
    fake_firmware& firmware = bench.firmware;
    bench.add_rng(c.rng);
    bench.add_variable(c.variable);
    // The variable is read after a size query: the read is the second call.
    if (c.read_status != EFI_SUCCESS) firmware.fail(service::GetVariable, 2, c.read_status);
    // Deleting the variable is the first SetVariable call, since the bench stores it through the
    // fake's own helper.
    if (c.delete_status != EFI_SUCCESS) firmware.fail(service::SetVariable, 1, c.delete_status);
    bench.add_loader_table(c.loader);
    // Armed only after add_loader_table, whose own allocation and installation would otherwise be
    // the ones refused.
    if (c.fail_allocation) {
      firmware.fail(service::allocate_pool, c.fail_allocation, EFI_OUT_OF_RESOURCES);
    }
    if (c.fail_install) {
      firmware.fail(service::install_configuration_table, c.fail_install, EFI_OUT_OF_RESOURCES);
    }

    EXPECT_EQ(publish_random_seed(), c.status);

    EXPECT_EQ(firmware.console_lines(), c.messages);
    EXPECT_EQ(bench.variable_left(), c.variable_after);
    if (fake_rng* rng = bench.rng) {
      EXPECT_EQ(rng->calls.size(), c.rng_calls);
      if (c.rng_calls >= 1) {
        // The raw algorithm is asked for by its GUID first. The second request, if there is one,
        // names no algorithm, which selects the default.
        ASSERT_TRUE(rng->calls[0].has_value());
        EXPECT_TRUE(*rng->calls[0] == EFI_RNG_ALGORITHM_RAW);
      }
      if (c.rng_calls == 2) {
        EXPECT_FALSE(rng->calls[1].has_value());
      }
      for (UINTN length : rng->lengths) {
        EXPECT_EQ(length, 32u);
      }
    }
    // Exactly one allocation beyond the bench's own, counted even if it was refused, so the size
    // can be checked in the failing cases too.
    ASSERT_EQ(firmware.pool_requests.size(), bench.allocations_before + 1);
    EXPECT_EQ(firmware.pool_requests.back(), c.block_size);

    void* published = firmware.config_table(boot_seed_table_guid);
    if (!c.seed.empty()) {
      ASSERT_NE(published, nullptr);
      // A new block has to replace the loader's table, even when the loader's seed is part of the
      // result.
      ASSERT_NE(published, bench.loader_table);
      EXPECT_EQ(firmware.pool.at(published).type, EfiACPIReclaimMemory);
      const bytes block = bench.block_bytes(published);
      uint32_t seed_length;
      std::memcpy(&seed_length, block.data(), 4);
      // Must hold before the next line, which uses the length to form iterators into the block.
      ASSERT_EQ(seed_length, c.seed.size());
      EXPECT_EQ(bytes(block.begin() + 4, block.begin() + 4 + seed_length), c.seed);
      // Room that a source left over holds nothing either.
      EXPECT_EQ(bytes(block.begin() + 4 + seed_length, block.end()),
                bytes(block.size() - 4 - seed_length, 0));
    } else {
      // Without a new seed, the system table still names the loader's table, or nothing if there
      // was none.
      EXPECT_EQ(published, bench.loader_table);
    }
    if (bench.loader_table != nullptr) {
      if (c.loader_merged) {
        EXPECT_EQ(firmware.pool.count(bench.loader_table), 0u);
        ASSERT_FALSE(firmware.freed.empty());
        // The merged loader table has to be the last block freed. Its length word is still intact,
        // while its seed bytes fall under the wipe check below.
        const freed_block& gone = firmware.freed.back();
        EXPECT_EQ(gone.address, bench.loader_table);
        EXPECT_EQ(bytes(gone.bytes.begin(), gone.bytes.begin() + 4),
                  bytes(bench.loader_original.begin(), bench.loader_original.begin() + 4));
      } else {
        EXPECT_EQ(bench.block_bytes(bench.loader_table), bench.loader_original);
      }
    }
    // Only the published table and an unmerged loader table stay allocated.
    const size_t kept = (c.seed.empty() ? 0 : 1) + (bench.loader_table && !c.loader_merged ? 1 : 0);
    EXPECT_EQ(firmware.pool.size(), kept);
    EXPECT_EQ(firmware.bad_frees, 0u);
    // Counts blocks freed while a configuration table still named them, so the new table must be
    // installed before the old one is released.
    EXPECT_EQ(firmware.published_frees, 0u);
    bench.expect_freed_blocks_wiped();
  }
}

TEST(RandomSeed, WithoutAnySourceNothingHappens) {
  // No table, a mergeable one and one too large to merge: a loader seed by itself starts no work,
  // and the answer comes before any allocation or table call.
  for (int loader : {-1, 64, 4096}) {
    SCOPED_TRACE(loader);
    seed_bench bench;
    bench.add_loader_table(loader);
    EXPECT_EQ(publish_random_seed(), EFI_NOT_FOUND);
    EXPECT_EQ(bench.firmware.pool_requests.size(), bench.allocations_before);
    EXPECT_TRUE(bench.firmware.console_chunks.empty());
    EXPECT_TRUE(bench.firmware.table_calls.empty());
    if (bench.loader_table != nullptr) {
      EXPECT_EQ(bench.block_bytes(bench.loader_table), bench.loader_original);
    }
  }
}

// A "RandomSeed" whose size would carry the block size past 32 bits asks for all ones,
// which no pool satisfies, and nothing is written anywhere.
TEST(RandomSeed, SizesBeyondThirtyTwoBitsAreRefused) {
  struct {
    const char* name;
    rng_kind rng;
    // 0xfffffffc + 4 reaches 2^32 only when the length word is added. 0xffffffe0 + 32 already
    // reaches it when the RNG share and the variable are summed, so both additions need their own
    // check.
    UINTN reported;
  } cases[] = {
      {"the length word carries", rng_kind::none, 0xfffffffc},
      {"the shares themselves wrap", rng_kind::works, 0xffffffe0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_bench bench;
    bench.add_rng(c.rng);
    // The fake stores 16 bytes but reports the chosen size to the size query.
    bench.add_variable(16)->size_query_answer = c.reported;
    EXPECT_EQ(publish_random_seed(), EFI_OUT_OF_RESOURCES);
    // The request is pinned to the largest 32-bit value; a wrapped sum would have asked for a tiny
    // block and been granted.
    EXPECT_EQ(bench.firmware.pool_requests.back(), 0xffffffffu);
    EXPECT_EQ(bench.firmware.console_lines(), allocation_warning);
    EXPECT_TRUE(bench.variable_left());
    EXPECT_TRUE(bench.firmware.pool.empty());
  }
}

// A read that claims more bytes than the room it was given is not believed: the bytes are
// wiped and left out, and the variable is not deleted.
TEST(RandomSeed, ReadClaimingMoreThanItsRoomIsNotUsed) {
  seed_bench bench;
  bench.add_rng(rng_kind::works);
  // The size query still reports 16, so the block has 16 bytes of room for the variable while the
  // read claims 4096.
  bench.add_variable(16)->read_size_answer = 4096;
  EXPECT_EQ(publish_random_seed(), EFI_SUCCESS);
  auto* table = static_cast<boot_seed_table*>(bench.firmware.config_table(boot_seed_table_guid));
  ASSERT_NE(table, nullptr);
  // Only the 32 RNG bytes count towards the seed.
  EXPECT_EQ(table->seed_length, 32u);
  const bytes block = bench.block_bytes(table);
  // The block is 4 + 32 + 16 = 52 bytes, so the variable's room runs from offset 36 to the end and
  // must be all zero.
  EXPECT_EQ(bytes(block.begin() + 36, block.end()), bytes(16, 0));
  EXPECT_TRUE(bench.variable_left());
  // Deletion goes through SetVariable, so no call means that no deletion was even tried.
  EXPECT_EQ(bench.firmware.calls(service::SetVariable), 0u);
}

TEST(RandomSeed, FillRandomBytesUsesTheDefaultAlgorithm) {
  {
    seed_bench bench;
    UINT8 buffer[8] = {};
    // No RNG was added: the answer is EFI_NOT_FOUND and the buffer keeps its zeros.
    EXPECT_EQ(fill_random_bytes(sizeof buffer, buffer), EFI_NOT_FOUND);
    EXPECT_EQ(bytes(buffer, buffer + 8), bytes(8, 0));
  }
  {
    seed_bench bench;
    bench.add_rng(rng_kind::works);
    UINT8 buffer[8] = {};
    EXPECT_EQ(fill_random_bytes(sizeof buffer, buffer), EFI_SUCCESS);
    EXPECT_EQ(bytes(buffer, buffer + 8), pattern(8, 0xa0));
    // One request without an algorithm GUID: unlike the seed path, this one does not try the raw
    // algorithm first.
    ASSERT_EQ(bench.rng->calls.size(), 1u);
    EXPECT_FALSE(bench.rng->calls[0].has_value());
  }
  {
    seed_bench bench;
    bench.add_rng(rng_kind::both_refused);
    UINT8 buffer[8] = {};
    // The raw answer would have been EFI_UNSUPPORTED, so EFI_DEVICE_ERROR shows that the status
    // comes from the default algorithm and is passed on as it is.
    EXPECT_EQ(fill_random_bytes(sizeof buffer, buffer), EFI_DEVICE_ERROR);
  }
}

}  // namespace
