// Zeroed memory from the C library's heap, which hands large blocks out as fresh pages.
#include "host/memory.h"

#include <cstdlib>

namespace vexa::host {

void *AllocateZeroed(std::size_t bytes) { return std::calloc(1, bytes); }

void ReleaseZeroed(void *block) { std::free(block); }

}  // namespace vexa::host
