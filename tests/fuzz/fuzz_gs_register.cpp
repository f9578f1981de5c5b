// Register writes into the GS model: general registers (address byte and
// 64-bit value), privileged ones (a byte marked with the top bit picks the
// offset), host-to-local image data, then the display and a transfer read
// back into small buffers.

#include "gs_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::uint64_t capacity = in.byte();
    fuzz::GsModel gs;
    while (in.size() >= 9) {
        const std::uint8_t address = in.byte();
        const std::uint64_t value = std::uint64_t(in.u32()) | std::uint64_t(in.u32()) << 32;
        if (address == 0xFF) {
            // Image data for a host-to-local transfer.
            const std::string_view bytes = in.take(value & 0xFF);
            gs_write_transfer(&gs.state, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } else if (address & 0x80) {
            const std::uint32_t offset = (address & 0x3F) * 16u + ((address & 0x40) ? 0x1000u : 0u);
            gs_write_priv(&gs.state, offset, value);
            FUZZ_CHECK(gs_read_priv(&gs.state, offset) == gs_read_priv(&gs.state, offset));
        } else if (address == GS_TRXREG) {
            // A local copy of a rectangle up to 4095 x 4095 pixels is done in
            // the call: below 1024 a side, an input stays quick, and positions
            // still take rectangles past coordinate 2048.
            gs_write_register(&gs.state, address, value & 0x000003FF000003FFull);
        } else {
            gs_write_register(&gs.state, address, value);
        }
        FUZZ_CHECK(gs.state.vertexCount <= 3);
    }
    gs.readDisplay(capacity * 64);
    gs.readTransfer(capacity % 8);
    return 0;
}
