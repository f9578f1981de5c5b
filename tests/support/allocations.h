#pragma once
// The largest single heap allocation made while a recorder lives, for tests
// that check a reader sizes its buffers from the data it holds rather than
// from what a header claims; and the most heap memory held at once, for tests
// of a reader's peak. Both record in the sanitizer build (they hook the
// sanitizer's allocator); the largest allocation also in another build on the
// GNU C library, where malloc, calloc and realloc are stood in for. Elsewhere
// recording() is false and a test skips its bound.
//
//   testsupport::LargestAllocation seen;
//   void* p = decode(bytes);
//   if (seen.recording())
//       QVERIFY(seen.bytes() <= limit);
//
//   testsupport::HeapPeak heap;
//   Tree* t = parse(bytes);
//   if (heap.recording())
//       QVERIFY(heap.bytes() <= peakLimit && heap.held() <= treeLimit);
//
// One recorder of each kind at a time: each one starts again from 0.
//
// cLibraryAllocator() tells whether the GNU C library's own allocator serves
// the program (not in the sanitizer build, whose allocator is its own), for
// tests of how that allocator places a reader's blocks.

#include <cstddef>

namespace testsupport {

class LargestAllocation {
public:
    LargestAllocation();
    bool recording() const;
    std::size_t bytes() const;
    void reset();
};

bool cLibraryAllocator();

class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    bool recording() const;
    // The most bytes held at once beyond what was held when it started.
    std::size_t bytes() const;
    // The bytes held now beyond that (0 when fewer).
    std::size_t held() const;
};

} // namespace testsupport
