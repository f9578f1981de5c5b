// The ISO 9660 reader over the user data of raw 2352-byte CD sectors. The
// first byte picks the sector mode.

#include "iso_common.h"

#include "disc/discimage.h"
#include "support/memorysource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint32_t dataOffset = (in.byte() & 1) ? 24 : 16;
    const testsupport::MemorySource file(std::vector<std::uint8_t>(in.data(), in.data() + in.size()));
    const qvrl::RawCdSource raw(file, dataOffset);
    FUZZ_CHECK(raw.size() == raw.sectorCount() * qvrl::RawCdSource::kUserSize);
    FUZZ_CHECK(raw.sectorCount() * qvrl::RawCdSource::kSectorSize <= file.size());
    fuzz::checkVolume(raw);
    return 0;
}
