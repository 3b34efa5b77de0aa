// The stub's own globals, put back to their start values: the message threshold, the option
// flags, the frame-buffer request, the converter found for file names, the processor record
// and the cache-clean count. The fake firmware does it when it is created and
// destroyed; tests without a firmware call it themselves.
#pragma once

void reset_stub_state();
