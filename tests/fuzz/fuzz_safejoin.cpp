// safeJoin: an accepted volume path gives a path below the root, made of the
// path's own components, and two different volume paths never give one host
// path (a final "/" aside). The input holds two volume paths separated by a NUL byte; the first
// byte picks the root.

#include "fuzz.h"

#include "disc/ps2/errors.h"
#include "disc/ps2/extract.h"

#include <filesystem>
#include <optional>

namespace {

std::optional<std::filesystem::path> join(const std::filesystem::path& root, std::string_view path)
{
    try {
        return ps2::safeJoin(root, path);
    } catch (const ps2::FormatError&) {
        return std::nullopt;
    }
}

void checkBelow(const std::filesystem::path& root, const std::filesystem::path& joined)
{
    const std::filesystem::path relative = joined.lexically_normal().lexically_relative(root.lexically_normal());
    FUZZ_CHECK(!relative.empty());
    for (const auto& part : relative)
        FUZZ_CHECK(part != ".." && part != "." && !part.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path roots[] = {"/tmp/extract", "work/files", "/", "a/../b/"};
    fuzz::Input in(data, size);
    const std::filesystem::path& root = roots[in.byte() % 4];
    const std::string_view rest = in.rest();
    const std::size_t nul = rest.find('\0');
    const std::string_view first = rest.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    const auto a = join(root, first);
    const auto b = join(root, second);
    if (a)
        checkBelow(root, *a);
    if (b)
        checkBelow(root, *b);
    // A final "/" is accepted and names the folder itself ("/DATA/" is "/DATA").
    const auto withoutFinalSlash = [](std::string_view p) {
        return p.size() > 1 && p.back() == '/' ? p.substr(0, p.size() - 1) : p;
    };
    if (a && b && withoutFinalSlash(first) != withoutFinalSlash(second))
        FUZZ_CHECK(a->lexically_normal() != b->lexically_normal());
    return 0;
}
