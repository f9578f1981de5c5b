#pragma once
// The largest single heap allocation made while a recorder lives, for tests
// that check a reader sizes its buffers from the data it holds rather than
// from what a header claims. In the sanitizer build it hooks the sanitizer's
// allocator; in another build on the GNU C library it stands in malloc, calloc
// and realloc; elsewhere recording() is false and a test skips its bound.
//
//   testsupport::LargestAllocation seen;
//   void* p = decode(bytes);
//   if (seen.recording())
//       QVERIFY(seen.bytes() <= limit);
//
// One recorder at a time: each one starts again from 0.

#include <cstddef>

namespace testsupport {

class LargestAllocation {
public:
    LargestAllocation();
    bool recording() const;
    std::size_t bytes() const;
    void reset();
};

} // namespace testsupport
