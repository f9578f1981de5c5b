// The ISO 9660 reader over an image in 2048-byte sectors.

#include "iso_common.h"

#include "support/memorysource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const testsupport::MemorySource source(std::vector<std::uint8_t>(data, data + size));
    fuzz::checkVolume(source);
    return 0;
}
