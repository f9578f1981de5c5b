#pragma once
// A byte source over a buffer the test owns, with the file source's range rule.

#include "disc/ps2/source.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace testsupport {

class MemorySource final : public ps2::Source {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit MemorySource(const QByteArray& bytes) : bytes_(bytes.begin(), bytes.end()) {}

    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, ps2::WritableSpan span) const override
    {
        if (offset > bytes_.size() || span.size > bytes_.size() - offset)
            throw ps2::FormatError("memory read beyond end");
        if (span.size != 0)
            std::memcpy(span.data, bytes_.data() + offset, span.size);
    }
    using ps2::Source::read;

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace testsupport
