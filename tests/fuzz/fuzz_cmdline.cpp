// launcher.ini and the entry point of the translation report.

#include "fuzz.h"

#include "core/c/cmdline.h"

#include <cctype>

namespace {

// Holds a text field to two rules: it ends inside its own array, and it has no line break, which
// would split the value over two lines of an ini file.
void checkField(const char* field, std::size_t size)
{
    // Has to come first: strpbrk reads up to the NUL, and without one it would run past the field.
    FUZZ_CHECK(std::memchr(field, '\0', size) != nullptr);
    FUZZ_CHECK(std::strpbrk(field, "\r\n") == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzz::cstring(std::string_view(reinterpret_cast<const char*>(data), size));

    LauncherIni ini;
    // With no zero byte in the record beforehand, a text field the parser leaves unset has no
    // terminator and fails checkField.
    std::memset(&ini, 0x5A, sizeof ini);
    launcher_ini_parse(&ini, text.c_str());
    checkField(ini.iso, sizeof ini.iso);
    checkField(ini.folder, sizeof ini.folder);
    checkField(ini.pad, sizeof ini.pad);
    checkField(ini.pad_name, sizeof ini.pad_name);
    checkField(ini.pack, sizeof ini.pack);
    // The pack is only ever a plain file name of the mods folder.
    FUZZ_CHECK(std::strchr(ini.pack, '/') == nullptr && std::strchr(ini.pack, '\\') == nullptr);
    // Stricter than refusing the parent folder: a name such as "a..b" fails as well.
    FUZZ_CHECK(std::strstr(ini.pack, "..") == nullptr);

    // Written out and read again, the record is unchanged.
    static char formatted[8192];
    const int n = launcher_ini_format(&ini, formatted, sizeof formatted);
    FUZZ_CHECK(n > 0 && std::size_t(n) < sizeof formatted);
    LauncherIni again;
    launcher_ini_parse(&again, formatted);
    FUZZ_CHECK(std::strcmp(ini.iso, again.iso) == 0 && std::strcmp(ini.folder, again.folder) == 0);
    FUZZ_CHECK(std::strcmp(ini.pad, again.pad) == 0 && std::strcmp(ini.pad_name, again.pad_name) == 0);
    FUZZ_CHECK(std::strcmp(ini.pack, again.pack) == 0 && ini.export_textures == again.export_textures);

    char entry[9];
    // 0x5A is 'Z', not a hex digit, so a digit left unwritten in an accepted entry fails isxdigit,
    // and a refused text must leave all nine bytes as they are here.
    std::memset(entry, 0x5A, sizeof entry);
    if (recomp_entry_parse(text.c_str(), entry)) {
        FUZZ_CHECK(entry[8] == '\0');
        for (int i = 0; i < 8; ++i)
            FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(entry[i])));
    } else {
        for (char c : entry)
            FUZZ_CHECK(c == 0x5A);
    }
    return 0;
}
