#pragma once
// Shared pieces of the fuzz targets. Each fuzz_<name>.cpp defines
// LLVMFuzzerTestOneInput: built with clang and libFuzzer when QVRL_FUZZ is on,
// and, in the ordinary test build, linked with replay.cpp so that every input
// kept under tests/fuzz/crashers/<name>/ and every seed runs again as a plain
// test.
//
// A target checks what its parser promises, not only that it does not crash:
// a broken promise is reported by FUZZ_CHECK, which aborts, so libFuzzer keeps
// the input as a crasher.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #cond);     \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace fuzz {

// Takes bytes from the front of the input for a target's own choices (sizes,
// selectors); what is left is the data handed to the parser.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(byte()) << (8 * i);
        return v;
    }
    // Up to n bytes from the front.
    std::string_view take(std::size_t n)
    {
        if (n > size_)
            n = size_;
        std::string_view out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::string_view rest() { return take(size_); }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A folder of this process under the temporary directory, made on first use
// and removed at exit, for parsers that read files by path.
const std::string& scratchDir();
// scratchDir()/name, holding exactly bytes (replaced when it exists).
std::string writeScratch(const std::string& name, std::string_view bytes);
// Removes everything inside scratchDir().
void clearScratch();

// A NUL-terminated copy of the bytes (inner NULs kept, so C parsers stop there).
inline std::string cstring(std::string_view bytes) { return std::string(bytes); }

} // namespace fuzz
