// The text functions of core/c on any text: the ini accessors with output
// buffers of every small size (each a heap block of exactly that size, so a
// write past it is an ASan report), the build stamp and the boot name of
// SYSTEM.CNF. The first byte picks the buffer size, the second the key.

#include "fuzz.h"

#include "core/c/textfuncs.h"

#include <memory>

namespace {

std::unique_ptr<char[]> buffer(std::size_t size)
{
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    std::memset(out.get(), 'x', size ? size : 1);
    return out;
}

void checkTerminated(const char* out, std::size_t size)
{
    if (size != 0)
        FUZZ_CHECK(std::memchr(out, '\0', size) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const keys[] = {"version", "iso", "pad", "BOOT2", "a"};
    fuzz::Input in(data, size);
    const std::size_t outSize = in.byte() % 80;
    const char* key = keys[in.byte() % 5];
    const std::string_view rest = in.rest();
    const std::string text = fuzz::cstring(rest);

    {
        auto out = buffer(outSize);
        if (ini_find(text.c_str(), key, out.get(), outSize))
            checkTerminated(out.get(), outSize);
    }
    {
        auto out = buffer(outSize);
        const int found = ini_get(text.c_str(), key, out.get(), outSize);
        if (found)
            checkTerminated(out.get(), outSize);
        FUZZ_CHECK(found == ini_get(text.c_str(), key, nullptr, 0));
    }
    {
        auto out = buffer(outSize);
        const int fits = ini_set(text.c_str(), key, "v1", out.get(), outSize);
        checkTerminated(out.get(), outSize);
        if (fits) {
            char value[8];
            FUZZ_CHECK(ini_get(out.get(), key, value, sizeof value) == 1);
            FUZZ_CHECK(std::strcmp(value, "v1") == 0);
        }
        // A buffer that held the result once holds it at any larger size.
        if (fits) {
            auto larger = buffer(outSize + 40);
            FUZZ_CHECK(ini_set(text.c_str(), key, "v1", larger.get(), outSize + 40) == 1);
            FUZZ_CHECK(std::strcmp(larger.get(), out.get()) == 0);
        }
    }
    {
        BuildStamp stamp;
        if (build_stamp_parse(&stamp, text.c_str())) {
            // What was read formats and reads back to the same stamp.
            auto formatted = buffer(4096);
            const int n = build_stamp_format(&stamp, formatted.get(), 4096);
            FUZZ_CHECK(n > 0 && n < 4096);
            BuildStamp again;
            FUZZ_CHECK(build_stamp_parse(&again, formatted.get()) == 1);
            FUZZ_CHECK(build_stamp_equal(&stamp, &again));
        }
        auto small = buffer(outSize);
        const int n = build_stamp_format(&stamp, small.get(), outSize);
        FUZZ_CHECK(n >= 0);
        checkTerminated(small.get(), outSize);
    }
    {
        auto out = buffer(outSize);
        if (cnf_boot_file(rest.data(), rest.size(), out.get(), outSize) && outSize != 0) {
            checkTerminated(out.get(), outSize);
            const std::string_view name(out.get());
            FUZZ_CHECK(name.find('\\') == std::string_view::npos && name.find('/') == std::string_view::npos);
            FUZZ_CHECK(name.find(';') == std::string_view::npos);
            cnf_is_reference_boot(out.get());
        }
    }
    return 0;
}
