// Host tests only: code that includes "fdt/fdt_library.h" and is compiled with this folder
// first on its include path is built against the reference library instead of ours.
#pragma once

#include <libfdt.h>
