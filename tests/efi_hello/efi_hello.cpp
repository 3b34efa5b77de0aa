// The tests' own EFI application: prints one line and its load options through ConOut and returns
// success. It proves the runner's firmware routes (UEFI shell with startup.nsh, removable-media
// path, U-Boot's EFI loader) before the boot image exists.
#include "arch/sysregs.h"
#include "tests/efi_hello/efi_hello_types.h"

namespace {

constexpr efi_guid loaded_image_guid = {0x5b1b31a1, 0x9562, 0x11d2,
                                        {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr uint32_t most_chars = 255;

// "0x" and eight hex digits into text[0..10], NUL-terminated.
void hex_text(char16_t* text, uint32_t value)
{
    text[0] = u'0';
    text[1] = u'x';
    for (int i = 0; i < 8; ++i)
        text[2 + i] = u"0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    text[10] = 0;
}

// The state the loader started the application in: CPSR, and the system control register of
// that mode (HSCTLR in HYP mode), whose bit 0 says whether the MMU is on.
void print_state(efi_text_output* out)
{
    uint32_t cpsr, control;
    asm volatile("mrs %0, cpsr" : "=r"(cpsr));
    if ((cpsr & PSR_MODE_MASK) == PSR_MODE_HYP)
        control = read_sysreg(HSCTLR);
    else
        control = read_sysreg(SCTLR);
    char16_t number[11];
    out->output_string(out, u"efi_hello: cpsr=");
    hex_text(number, cpsr);
    out->output_string(out, number);
    out->output_string(out, (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP ? u" hsctlr=" : u" sctlr=");
    hex_text(number, control);
    out->output_string(out, number);
    out->output_string(out, u"\r\n");
}

}  // namespace

extern "C" efi_status efi_hello_main(efi_handle image, efi_system_table* system)
{
    efi_text_output* out = system->con_out;
    out->output_string(out, u"efi_hello: hello from the tests' EFI application\r\n");
    print_state(out);

    efi_loaded_image* loaded = nullptr;
    efi_status status = system->boot_services->handle_protocol(image, &loaded_image_guid,
                                                               reinterpret_cast<void**>(&loaded));
    if (status != 0 || !loaded) {
        out->output_string(out, u"efi_hello: no loaded image protocol\r\n");
        return 0;
    }
    // Load options are not NUL-terminated by contract: copy at most their size.
    char16_t options[most_chars + 1];
    uint32_t n = 0;
    uint32_t available = loaded->load_options ? loaded->load_options_size / 2 : 0;
    while (n < available && n < most_chars && loaded->load_options[n])
        options[n] = loaded->load_options[n], ++n;
    options[n] = 0;
    out->output_string(out, u"efi_hello: load options [");
    out->output_string(out, options);
    out->output_string(out, u"]\r\n");
    return 0;
}
