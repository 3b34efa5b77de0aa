// The standard string routines as the stub calls them: the project's own in the image,
// the host C library's in host tests (where lib/ carries its copies under other names).
#pragma once

#if __STDC_HOSTED__
#include <string.h>
#else
#include "lib/string_routines.h"
#endif
