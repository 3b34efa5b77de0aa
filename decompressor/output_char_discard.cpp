// The image has no output device at this stage: characters are produced and dropped.
#include "decompressor/halt.h"

extern "C" void output_char(int c) { (void)c; }
