/*
 * Holds the component test for names and the string form of the ASCII upper-casing, both
 * independent of the locale.
 */
#include "disc/ps2/bytes.h"

namespace ps2 {

bool isSafeName(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        return false;
    for (const char ch : component) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly fall below 0x20.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == ':' || ch == '\\')
            return false;
    }
    return true;
}

std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiUpper(c);
    return out;
}

} // namespace ps2
