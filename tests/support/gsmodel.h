#pragma once
// A Graphics Synthesizer model with local memory of its own, and a writer of
// GIF data to feed it.
//
//     testsupport::GsModel gs;                          // zeroed memory, gs_init done
//     gs.buffer(0, 1, GS_PSMCT32, 0, 0, 8, 8);          // BITBLTBUF, TRXPOS, TRXREG
//     testsupport::GifWriter gif;
//     gif.tag(1, true, testsupport::GifWriter::Packed, 1, 0xE);   // NLOOP 1, EOP, one A+D
//     gif.addressData(GS_TRXDIR, 0);
//     gs_process_gif(gs.get(), gif.data(), gif.qwords());

#include "mods/runtime/gs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

struct GsModel {
    std::vector<std::uint32_t> memory = std::vector<std::uint32_t>(GS_MEMORY_WORDS, 0);
    std::unique_ptr<GsState> state = std::make_unique<GsState>();

    GsModel() { gs_init(state.get(), memory.data()); }
    GsState* operator->() { return state.get(); }
    GsState* get() { return state.get(); }

    // BITBLTBUF, TRXPOS and TRXREG in the register array, as a transfer reads them.
    void rectangle(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t dbp, std::uint32_t dbw,
                   std::uint32_t dpsm, std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax, std::uint32_t dsay,
                   std::uint32_t rrw, std::uint32_t rrh, std::uint32_t dir = 0)
    {
        state->registers[GS_BITBLTBUF] = bitbltbuf(sbp, sbw, spsm, dbp, dbw, dpsm);
        state->registers[GS_TRXPOS] = trxpos(ssax, ssay, dsax, dsay, dir);
        state->registers[GS_TRXREG] = trxreg(rrw, rrh);
    }
    // The same rectangle as source and destination.
    void buffer(std::uint32_t bp, std::uint32_t bw, std::uint32_t psm, std::uint32_t x, std::uint32_t y,
                std::uint32_t w, std::uint32_t h)
    {
        rectangle(bp, bw, psm, bp, bw, psm, x, y, x, y, w, h);
    }

    static std::uint64_t bitbltbuf(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t dbp,
                                   std::uint32_t dbw, std::uint32_t dpsm)
    {
        return std::uint64_t(sbp) | std::uint64_t(sbw) << 16 | std::uint64_t(spsm) << 24 | std::uint64_t(dbp) << 32 |
               std::uint64_t(dbw) << 48 | std::uint64_t(dpsm) << 56;
    }
    static std::uint64_t trxpos(std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax, std::uint32_t dsay,
                                std::uint32_t dir = 0)
    {
        return std::uint64_t(ssax) | std::uint64_t(ssay) << 16 | std::uint64_t(dsax) << 32 |
               std::uint64_t(dsay) << 48 | std::uint64_t(dir) << 59;
    }
    static std::uint64_t trxreg(std::uint32_t rrw, std::uint32_t rrh)
    {
        return std::uint64_t(rrw) | std::uint64_t(rrh) << 32;
    }
};

// GIF qwords, 16 little-endian bytes each, low half first.
class GifWriter {
public:
    enum Flg { Packed = 0, RegList = 1, Image = 2 };

    // A tag; descriptors lists the register descriptors, first first.
    void tag(std::uint32_t nloop, bool eop, std::uint32_t flg, std::uint32_t nreg, std::uint64_t descriptors,
             bool pre = false, std::uint32_t prim = 0)
    {
        const std::uint64_t lo = std::uint64_t(nloop & 0x7FFF) | std::uint64_t(eop) << 15 | std::uint64_t(pre) << 46 |
                                 std::uint64_t(prim & 0x7FF) << 47 | std::uint64_t(flg & 3) << 58 |
                                 std::uint64_t(nreg & 15) << 60;
        qword(lo, descriptors);
    }
    // One A+D qword.
    void addressData(std::uint32_t address, std::uint64_t data) { qword(data, address & 0xFF); }
    void qword(std::uint64_t lo, std::uint64_t hi)
    {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(std::uint8_t(lo >> (8 * i)));
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(std::uint8_t(hi >> (8 * i)));
    }
    // Raw bytes padded with zeros to whole qwords.
    void image(const std::vector<std::uint8_t>& data)
    {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        bytes_.resize((bytes_.size() + 15) / 16 * 16, 0);
    }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint64_t qwords() const { return bytes_.size() / 16; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace testsupport
