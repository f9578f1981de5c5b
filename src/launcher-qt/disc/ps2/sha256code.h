#pragma once
// What the SHA-256 tests see of it beyond sha256.h: the code that compresses
// the blocks. Internal to the disc library and its tests; not part of any
// interface.

namespace ps2 {

// "sha" (the processor's SHA extensions) or "portable", the code every
// processor runs and the one PS2_SHA256_PORTABLE keeps: the choice every
// digest follows, made on the first digest or on this call when it comes
// before.
const char* sha256Code();

} // namespace ps2
