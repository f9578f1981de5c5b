#pragma once
// SYSTEM.CNF, the text file at the root of a PlayStation 2 disc that names its
// boot executable as KEY = VALUE lines. The parser is strict: the file comes
// from a user's disc image and names a path inside it.

#include "disc/ps2/bytes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ps2 {

struct SystemCnf {
    std::map<std::string, std::string> values; // upper-case keys, byte order
    std::string boot2;      // as written, e.g. cdrom0:\NAME_123.45;1
    std::string executable; // absolute "/" path in the volume, without ";1"
    std::string serial;     // ABCD-12345, or empty
    std::string version;    // VER
    std::string videoMode;  // VMODE

    // Adds the KEY = VALUE of one raw line and empties it; a blank line is
    // ignored. Throws FormatError for a line without '='.
    void addLine(std::string& line);
};

// Throws FormatError: "SYSTEM.CNF too large", "control character in SYSTEM.CNF",
// "SYSTEM.CNF line without '='", "SYSTEM.CNF has no BOOT2 entry",
// "BOOT2 does not point to cdrom0:".
SystemCnf parseSystemCnf(ByteSpan bytes);

// The serial of a boot file name (no folders): four letters and five digits,
// with '-', '.' and '_' passed over; nothing for any other shape.
std::optional<std::string> serialFromBootName(std::string_view name);

// Without leading and trailing space, tab, line feed, vertical tab, form feed
// and carriage return.
std::string trim(std::string_view text);

} // namespace ps2
