// SYSTEM.CNF and the serial of a boot file name.

#include "fuzz.h"

#include "disc/ps2/systemcnf.h"

#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A FormatError is an accepted outcome and skips the checks on the parsed result; any other
    // exception escapes and ends the run as a failure.
    try {
        const ps2::SystemCnf cnf = ps2::parseSystemCnf(ps2::ByteSpan(data, size));
        FUZZ_CHECK(!cnf.boot2.empty());
        FUZZ_CHECK(!cnf.executable.empty() && cnf.executable[0] == '/');
        FUZZ_CHECK(cnf.executable.find('\\') == std::string::npos);
        FUZZ_CHECK(cnf.serial.empty() || cnf.serial.size() == 10);
        for (const auto& [key, value] : cnf.values) {
            FUZZ_CHECK(ps2::trim(key) == key && ps2::trim(value) == value);
            // The unsigned type matters: passing a negative char to islower is undefined.
            for (unsigned char c : key)
                FUZZ_CHECK(!std::islower(c));
        }
    } catch (const ps2::FormatError&) {
    }
    // The same bytes are now taken as a boot name, whether or not they parsed above.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto serial = ps2::serialFromBootName(text);
    if (serial) {
        // Four letters, a dash and five digits make the 10 characters, as in SLUS-21187.
        FUZZ_CHECK(serial->size() == 10 && (*serial)[4] == '-');
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(std::isalpha(static_cast<unsigned char>((*serial)[i])));
        for (int i = 5; i < 10; ++i)
            FUZZ_CHECK(std::isdigit(static_cast<unsigned char>((*serial)[i])));
    }
    const std::string trimmed = ps2::trim(text);
    FUZZ_CHECK(ps2::trim(trimmed) == trimmed);
    return 0;
}
