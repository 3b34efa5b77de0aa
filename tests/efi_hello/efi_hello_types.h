// The few UEFI records the tests' EFI application touches, as 32-bit Arm lays them out. Only the
// members up to the ones used are named; the rest are padding words.
#pragma once
#include <stdint.h>

using efi_status = uint32_t;
using efi_handle = void*;

struct efi_guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};

struct efi_text_output {
    efi_status (*reset)(efi_text_output*, bool);
    efi_status (*output_string)(efi_text_output*, const char16_t*);
};

struct efi_boot_services {
    uint8_t header[24];
    void* before_handle_protocol[16];   // RaiseTPL ... UninstallProtocolInterface
    efi_status (*handle_protocol)(efi_handle, const efi_guid*, void**);
};

struct efi_system_table {
    uint8_t header[24];
    const char16_t* firmware_vendor;
    uint32_t firmware_revision;
    efi_handle console_in_handle;
    void* con_in;
    efi_handle console_out_handle;
    efi_text_output* con_out;
    efi_handle standard_error_handle;
    efi_text_output* std_err;
    void* runtime_services;
    efi_boot_services* boot_services;
};

struct efi_loaded_image {
    uint32_t revision;
    efi_handle parent_handle;
    efi_system_table* system_table;
    efi_handle device_handle;
    void* file_path;
    void* reserved;
    uint32_t load_options_size;
    const char16_t* load_options;
};

static_assert(__builtin_offsetof(efi_system_table, con_out) == 44);
static_assert(__builtin_offsetof(efi_system_table, boot_services) == 60);
static_assert(__builtin_offsetof(efi_boot_services, handle_protocol) == 88);
static_assert(__builtin_offsetof(efi_loaded_image, load_options) == 28);
