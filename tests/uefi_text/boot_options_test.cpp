// Boot options: what each command line sets, the token grammar, the "efi" item list, and
// the private copy (its size, that it is freed, that the command line stays unchanged).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_uefi/fake_firmware.h"
#include "uefi_stub/text/boot_options.h"
#include "uefi_stub/text/console.h"
#include "uefi_stub/text/framebuffer_options.h"

namespace {

// Feeds command lines to parse_boot_options and compares the globals it leaves behind with an
// expected option_state, whose member defaults stand for the state right after a reset. Most cases
// go through the fixture's parse(), which resets the globals, parses, checks the life of the
// private copy and returns a snapshot, so no case sees the options of the one before. Tests that
// need a preset flag, a null pointer or a failing allocation call parse_boot_options themselves.
// The last two tests use no firmware and exercise the tokenizer and the item matcher alone.
struct option_state {
  int32_t threshold = 7;
  int nokaslr = 1, noinitrd = 0, nochunk = 0, novamap = 0, pci_dma = 0;
  uint32_t framebuffer_kind = 0;

  // Compares all members, so a new one takes part at once; it then also needs a place in
  // current_state() and in the printer below.
  bool operator==(const option_state&) const = default;
};

// GoogleTest finds this operator and uses it to print both states when an EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const option_state& s) {
  return out << "{threshold " << s.threshold << ", nokaslr " << s.nokaslr << ", noinitrd "
             << s.noinitrd << ", nochunk " << s.nochunk << ", novamap " << s.novamap
             << ", pci_dma " << s.pci_dma << ", framebuffer " << s.framebuffer_kind << "}";
}

// The values are matched to option_state's members by position, so their order here must follow
// the declaration.
option_state current_state() {
  return {message_threshold, opt_nokaslr, opt_noinitrd, opt_nochunk,
          opt_novamap, opt_disable_early_pci_dma, framebuffer_request.request_kind};
}

class BootOptionsTest : public ::testing::Test {
 protected:
  // Parses a command line from the start state and checks the copy's life.
  option_state parse(const std::string& command_line) {
    // Without the reset, options would leak between cases: novamap, for one, is never cleared by
    // parsing, so one case that sets it would spoil the ones after it.
    reset_stub_state();
    // The fake keeps adding to this list, while the check below expects the one request of this
    // call.
    firmware_.pool_requests.clear();
    const std::string before = command_line;
    EXPECT_EQ(parse_boot_options(command_line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(command_line, before);
    // One allocation, of the parsed bytes plus a terminator: an empty line asks for 1 byte, a line
    // of 2000 bytes for 1023 + 1 = 1024.
    EXPECT_EQ(firmware_.pool_requests,
              (std::vector<UINTN>{std::min<UINTN>(command_line.size(), 1023) + 1}));
    EXPECT_TRUE(firmware_.pool.empty()) << "copy not freed";
    EXPECT_EQ(firmware_.bad_frees, 0u);
    return current_state();
  }

  fake_firmware firmware_;
};

// Starts from the defaults, so a table row names just the members that its options change. The
// parameter is a plain function pointer, so the lambdas passed in cannot capture.
option_state with(void (*change)(option_state&)) {
  option_state state;
  change(state);
  return state;
}

// Options apply from left to right, so "quiet efi=debug" ends at 10 and "efi=debug quiet" at 4.
// Each "efi=" list sets nochunk afresh but can only add novamap: after "efi=nochunk efi=novamap"
// just novamap is 1, while in the opposite order both are. When one list holds both PCI DMA items,
// the "no_" form wins whichever comes first.
TEST_F(BootOptionsTest, OptionsAndTheirEffects) {
  struct {
    std::string command_line;
    option_state expected;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"root=/dev/vda console=ttyAMA0", {}},
      {"quiet", with([](option_state& s) { s.threshold = 4; })},
      {"quiet=no", with([](option_state& s) { s.threshold = 4; })},
      {"Quiet quiet2 xquiet", {}},
      {"quiet efi=debug", with([](option_state& s) { s.threshold = 10; })},
      {"efi=debug quiet", with([](option_state& s) { s.threshold = 4; })},
      {"efi", {}},
      {"efi=", with([](option_state&) {})},
      {"efi=debugx", {}},
      {"efi=xdebug", {}},
      {"efi=,debug,", with([](option_state& s) { s.threshold = 10; })},
      {"noinitrd", with([](option_state& s) { s.noinitrd = 1; })},
      {"nokaslr", {}},
      {"efi=nochunk", with([](option_state& s) { s.nochunk = 1; })},
      {"efi=nochunk efi=novamap", with([](option_state& s) { s.novamap = 1; })},
      {"efi=novamap efi=nochunk", with([](option_state& s) { s.novamap = 1; s.nochunk = 1; })},
      {"efi=novamapx,xnovamap", {}},
      {"efi=disable_early_pci_dma", with([](option_state& s) { s.pci_dma = 1; })},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma efi=debug",
       with([](option_state& s) { s.pci_dma = 1; s.threshold = 10; })},
      {"noinitrd -- quiet", with([](option_state& s) { s.noinitrd = 1; })},
      {"--=x quiet", with([](option_state& s) { s.threshold = 4; })},
      {"\"efi=debug\"", with([](option_state& s) { s.threshold = 10; })},
      {"efi=\"debug,nochunk\"", with([](option_state& s) { s.threshold = 10; s.nochunk = 1; })},
      {"\"quiet", with([](option_state& s) { s.threshold = 4; })},
      {"\"noinitrd quiet", {}},  // an open quote runs to the end: one token
      {"a\"b c\"d quiet", with([](option_state& s) { s.threshold = 4; })},
      // 0xA0 is a blank: inside U+00E0 (C3 A0) it ends the token and "quiet" stands alone.
      {"x\xC3\xA0quiet", with([](option_state& s) { s.threshold = 4; })},
      {"video=efifb:list", with([](option_state& s) { s.framebuffer_kind = 4; })},
      {"video=efifb", {}},
      {"video=efifb:", {}},
      {"video=vesafb:list", {}},
      {"video", {}},
      {"video=efifb:mode=1 video=efifb:auto", with([](option_state& s) { s.framebuffer_kind = 3; })},
      {"\tquiet\nnoinitrd\r", with([](option_state& s) { s.threshold = 4; s.noinitrd = 1; })},
  };
  // PrintToString escapes tabs, quotes and bytes such as 0xA0, which would be hard to tell apart
  // in a failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.command_line), c.expected) << ::testing::PrintToString(c.command_line);
  }
}

TEST_F(BootOptionsTest, NovamapIsNeverCleared) {
  // Set by hand and followed by a direct call, because parse() would reset the flag before
  // parsing. An "efi=" list without novamap must leave the 1 alone.
  opt_novamap = 1;
  EXPECT_EQ(parse_boot_options("efi=nochunk"), EFI_SUCCESS);
  EXPECT_EQ(opt_novamap, 1);
}

// Any "efi=" option with a value clears the flag, even when it knows none of the items; "quiet"
// leaves it as it was.
TEST_F(BootOptionsTest, EfiOptionsClearTheSpareFlag) {
  opt_spare_efi_flag = 1;
  EXPECT_FALSE(spare_efi_flag_clear());
  EXPECT_EQ(parse_boot_options("quiet"), EFI_SUCCESS);
  EXPECT_EQ(opt_spare_efi_flag, 1);
  EXPECT_EQ(parse_boot_options("efi=unknown"), EFI_SUCCESS);
  EXPECT_TRUE(spare_efi_flag_clear());
}

TEST_F(BootOptionsTest, OnlyTheFirst1023BytesAreParsed) {
  std::string command_line(2000, 'a');
  // The option starts at byte 1499, well past the 1023 bytes that are read, so the threshold keeps
  // its start value of 7.
  command_line.replace(1499, 7, " quiet ");
  EXPECT_EQ(parse(command_line).threshold, 7);

  // 1017 letters, a blank and "quiet" make 1017 + 1 + 5 = 1023 bytes. The "x" at index 1023 is the
  // first byte dropped, so what would be an unknown word is read as "quiet".
  std::string straddling(1017, 'b');
  straddling += " quietx";  // cut to " quiet" at byte 1023
  EXPECT_EQ(parse(straddling).threshold, 4);
}

TEST_F(BootOptionsTest, NullCommandLineAllocatesNothing) {
  EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
  EXPECT_TRUE(firmware_.pool_requests.empty());
}

// Options are read from the copy alone, so without it nothing may change, and there is no block to
// hand to FreePool.
TEST_F(BootOptionsTest, FailedCopyAppliesNothing) {
  firmware_.fail(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(parse_boot_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current_state(), option_state{});
  EXPECT_TRUE(firmware_.pool.empty());
  EXPECT_EQ(firmware_.calls(service::FreePool), 0u);
}

TEST_F(BootOptionsTest, ParsingPrintsNothing) {
  parse("quiet efi=debug,novamap video=efifb:800x600 noinitrd \"x");
  EXPECT_TRUE(firmware_.console_chunks.empty());
}

// The '=' is searched for after the first byte, so "=x" is all name while "==x" splits into "="
// and "x". A leading quote is dropped, and a closing one only at the end of the token: "\"a b\"=c"
// keeps its inner quote and yields the name a b".
TEST(TakeNextParam, SplitsNameAndValue) {
  struct {
    std::string token;
    std::string name;
    const char* value;  // null: no value
    std::string rest;   // what the returned position points at
  } cases[] = {
      {"quiet", "quiet", nullptr, ""},
      {"quiet  next", "quiet", nullptr, "next"},
      {"a=b", "a", "b", ""},
      {"a=b=c", "a", "b=c", ""},
      {"a=", "a", "", ""},
      {"=x", "=x", nullptr, ""},
      {"==x", "=", "x", ""},
      {"\"a b\"", "a b", nullptr, ""},
      {"key=\"a b\"", "key", "a b", ""},
      {"key=\"a b\" next", "key", "a b", "next"},
      {"\"a b\"=c", "a b\"", "c", ""},
      {"\"efi=debug\"", "efi", "debug", ""},
      {"\"a b c", "a b c", nullptr, ""},
      {"key=\"", "key", "", ""},
      {"\"", "", nullptr, ""},
      {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
      {"x\xC3\xA0y", "x\xC3", nullptr, "y"},
      {"tab\tnext", "tab", nullptr, "next"},
  };
  for (const auto& c : cases) {
    // The function takes a writable char*, so each case runs on its own copy, terminator included.
    std::vector<char> copy(c.token.begin(), c.token.end());
    copy.push_back('\0');
    char* name = nullptr;
    // A non-null start value shows that the function itself stores null when there is no value.
    char* value = reinterpret_cast<char*>(1);
    char* next = take_next_param(copy.data(), &name, &value);
    const std::string label = ::testing::PrintToString(c.token);
    EXPECT_EQ(std::string(name), c.name) << label;
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << label;
    } else {
      // ASSERT rather than EXPECT, because building a std::string from null on the next line would
      // be undefined.
      ASSERT_NE(value, nullptr) << label;
      EXPECT_EQ(std::string(value), c.value) << label;
    }
    EXPECT_EQ(std::string(next), c.rest) << label;
    // The position must move forward even for a lone quote, or a caller that loops over the tokens
    // would never finish.
    EXPECT_GT(next, copy.data()) << label;
  }
}

// An item has to match from comma to comma. If a suffix were enough, "no_disable_early_pci_dma"
// would also count as "disable_early_pci_dma".
TEST(ListContainsWord, MatchesWholeItemsOnly) {
  struct {
    const char* list;
    const char* word;
    bool found;
  } cases[] = {
      {"debug", "debug", true},
      {"novamap,debug", "debug", true},
      {"debug,novamap", "debug", true},
      {",,debug", "debug", true},
      {"debugx", "debug", false},
      {"xdebug", "debug", false},
      {"debu", "debug", false},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
      {"", "debug", false},
      {"a,,b", "", true},  // an empty word matches an empty item
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_contains_word(c.list, c.word), c.found) << c.list << " / " << c.word;
  }
}

}  // namespace
