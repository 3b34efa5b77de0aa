// The graphics mode that "video=efifb:..." asks for, recorded for the graphics set-up.
#pragma once

#include <stdint.h>

// Everything declared here lives in the image itself: reached relative to the PC, not
// through a GOT.
#pragma GCC visibility push(hidden)

enum framebuffer_request_kind : uint32_t {
  framebuffer_keep_mode = 0,
  framebuffer_mode_number = 1,
  framebuffer_resolution = 2,
  framebuffer_auto = 3,
  framebuffer_list = 4,
};

struct framebuffer_request_record {
  uint32_t request_kind;
  union {
    uint32_t requested_mode;   // kind 1
    uint32_t requested_width;  // kind 2
  };
  uint32_t requested_height;
  int32_t requested_format;  // -1 any, 0 RGB, 1 BGR (the UEFI pixel formats of those names)
  uint8_t requested_depth;   // bits per pixel, 0 any
};

// All zero at start; written only by parse_framebuffer_options.
extern framebuffer_request_record framebuffer_request;

// Reads the comma-separated tokens after "efifb:": mode=N, WxH[-rgb|-bgr|-depth], auto,
// list. The last accepted token wins; a token that does not fit is skipped and changes
// nothing. The text is only read and not kept.
void parse_framebuffer_options(const char* text);

// True when text begins with prefix.
bool has_prefix(const char* text, const char* prefix);

#pragma GCC visibility pop
