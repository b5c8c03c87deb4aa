// How a function kept the calling convention, where the caller can tell: on 32-bit Windows, where
// a function pops its own arguments, a call goes through a thunk that notes the stack and the
// callee-saved registers the function left. Elsewhere a function is called as it is.
#pragma once

#include <cstdint>

namespace simhost::os {

// What to call in place of `function`, a function given `argument_bytes` of arguments on the
// stack: the thunk, which then calls it, where there is one (and `watched_bytes` is set to
// `argument_bytes`); else `function` itself, and `watched_bytes` is left as it is. The thunk
// watches one call at a time.
void* watched_call(void* function, uint32_t argument_bytes, uint32_t& watched_bytes) noexcept;

// After the thunk's call: the bytes the function popped, and the callee-saved registers it did
// not give back as it found them (a bit each: ebx, esi, edi, ebp). Left as they are where there
// is no thunk.
void convention_kept(uint32_t& popped, uint8_t& changed_registers) noexcept;

} // namespace simhost::os
