// Memory for data the library moves in bulk (the sample transfer's buffers): zeroed, and as
// cheap as the system makes it to leave untouched. On the systems the library runs on, a large
// block comes as fresh pages that cost nothing until written, so a buffer far larger than what
// is delivered into it costs no more than what is delivered.
#pragma once

#include <cstddef>

namespace vexa::host {

// bytes of zeroed memory, or null when there is none. Thread-safe.
void *AllocateZeroed(std::size_t bytes);
// Gives back a block of AllocateZeroed (null: nothing).
void ReleaseZeroed(void *block);

}  // namespace vexa::host
