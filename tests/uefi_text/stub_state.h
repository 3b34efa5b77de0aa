// The stub's option globals, reset between tests.
#pragma once

// Puts message_threshold, the opt_ flags and framebuffer_request back to their start values.
void reset_stub_state();
