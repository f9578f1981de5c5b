/*
 * Turns the bytes of a SYSTEM.CNF into a map of keys and values, then derives the executable path
 * and the serial from BOOT2. parseSystemCnf cuts the bytes into lines and addLine stores each one;
 * the named fields are looked up after the last line, so a repeated key counts with its last
 * value. A malformed file throws FormatError, whereas a boot name that holds no serial only leaves
 * that field empty.
 */
#include "disc/ps2/systemcnf.h"

#include <cstddef>

namespace ps2 {

namespace {

constexpr std::uint64_t kMaxSystemCnfBytes = 4096;

// The C locale's isspace set, whatever locale the process runs in.
bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A missing key and an empty value both give "", so "BOOT2 =" is reported as having no BOOT2
// entry.
std::string valueOf(const SystemCnf& cnf, const char* key)
{
    const auto it = cnf.values.find(key);
    return it == cnf.values.end() ? std::string() : it->second;
}

} // namespace

std::string trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isCSpace(text[begin]))
        ++begin;
    while (end > begin && isCSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

void SystemCnf::addLine(std::string& line)
{
    const std::string text = trim(line);
    line.clear();
    if (text.empty())
        return;
    // Only the first '=' splits: "a = b=c" stores "b=c" under "A".
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        throw FormatError("SYSTEM.CNF line without '='");
    const std::string key = asciiUpper(trim(std::string_view(text).substr(0, eq)));
    values[key] = trim(std::string_view(text).substr(eq + 1));
}

SystemCnf parseSystemCnf(ByteSpan bytes)
{
    if (bytes.size() > kMaxSystemCnfBytes)
        throw FormatError("SYSTEM.CNF too large");

    SystemCnf cnf;
    std::string line;
    for (std::uint64_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes.data()[i];
        // CR LF ends two lines, the second one empty and ignored by addLine.
        if (b == 0x0A || b == 0x0D) {
            cnf.addLine(line);
        } else if (b == 0x00) {
            // A NUL ends the text; whatever follows it is not examined.
            break;
        } else if (b < 0x20 && b != 0x09) {
            throw FormatError("control character in SYSTEM.CNF");
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    // The last line may lack a line break.
    cnf.addLine(line);

    cnf.boot2 = valueOf(cnf, "BOOT2");
    cnf.version = valueOf(cnf, "VER");
    cnf.videoMode = valueOf(cnf, "VMODE");
    if (cnf.boot2.empty())
        throw FormatError("SYSTEM.CNF has no BOOT2 entry");

    static constexpr std::string_view device = "CDROM0:";
    if (cnf.boot2.size() < device.size() || asciiUpper(std::string_view(cnf.boot2).substr(0, device.size())) != device)
        throw FormatError("BOOT2 does not point to cdrom0:");

    // "cdrom0:\ABCD_123.45;1" becomes "\ABCD_123.45", then "/ABCD_123.45".
    std::string exe = cnf.boot2.substr(device.size());
    const std::size_t semicolon = exe.find(';');
    if (semicolon != std::string::npos)
        exe.resize(semicolon);
    for (char& c : exe) {
        if (c == '\\')
            c = '/';
    }
    if (exe.empty() || exe.front() != '/')
        exe.insert(exe.begin(), '/');
    cnf.executable = exe;

    // The leading '/' ensured above means rfind finds one.
    const std::string bootName = exe.substr(exe.rfind('/') + 1);
    cnf.serial = serialFromBootName(bootName).value_or(std::string());
    return cnf;
}

std::optional<std::string> serialFromBootName(std::string_view name)
{
    std::string letters;
    std::string digits;
    for (const char c : name) {
        if (isAsciiDigit(c)) {
            digits.push_back(c);
        } else if (isAsciiLetter(c) && digits.empty()) {
            // Letters count only before the first digit; a later one falls through to the refusal
            // below. "ABCD_123.45" collects "ABCD" and "12345", giving "ABCD-12345".
            letters.push_back(asciiUpper(c));
        } else if (c != '-' && c != '.' && c != '_') {
            return std::nullopt;
        }
    }
    if (letters.size() != 4 || digits.size() != 5)
        return std::nullopt;
    return letters + "-" + digits;
}

} // namespace ps2
