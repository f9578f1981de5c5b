#pragma once
// The two exceptions of the disc-format library. Every failure of the library is
// one of them; the launcher catches them at its boundary and quotes what().

#include <stdexcept>
#include <string>

namespace ps2 {

// The data are malformed, or a read falls outside a source.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const char* message) : std::runtime_error(message) {}
    explicit FormatError(const std::string& message) : std::runtime_error(message) {}
};

// The operating system refused an operation on a file.
class IoError : public std::runtime_error {
public:
    explicit IoError(const char* message) : std::runtime_error(message) {}
    explicit IoError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace ps2
