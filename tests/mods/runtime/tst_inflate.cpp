// Raw deflate and zlib decoding, checked against streams zlib writes and
// against hand-built streams that reach each refusal; CRC-32 and Adler-32.
#include "mods/runtime/inflate.h"
#include "mods/runtime/inflatecode.h"

#include <QtTest>

#include "support/codechoice.h"
#include "support/zlibref.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using LengthSymbols = std::vector<std::pair<int, int>>;
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(LengthSymbols)

namespace {

// Writes deflate bit fields: plain fields least significant bit first,
// Huffman codes first bit of the code first.
class BitWriter {
public:
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(std::uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((code >> i) & 1u);
    }
    Bytes finish() const { return bytes_; }
    int bitLength() const { return used_; }

private:
    void bit(std::uint32_t b)
    {
        if (used_ % 8 == 0)
            bytes_.push_back(0);
        bytes_.back() |= std::uint8_t(b << (used_ % 8));
        ++used_;
    }
    Bytes bytes_;
    int used_ = 0;
};

// Canonical codes of a set of code lengths.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths)
{
    int count[16] = {};
    for (int l : lengths)
        count[l]++;
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
    return codes;
}

// The fixed literal/length code.
std::vector<int> fixedLitLengths()
{
    std::vector<int> l(288);
    for (int i = 0; i < 288; ++i)
        l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

struct FixedBlock {
    BitWriter w;
    std::vector<int> lengths = fixedLitLengths();
    std::vector<std::uint32_t> codes = canonicalCodes(lengths);
    explicit FixedBlock(bool final = true) { w.bits(final ? 1 : 0, 1), w.bits(1, 2); }
    void symbol(int s) { w.code(codes[s], lengths[s]); }
    void distance(int code, std::uint32_t extra = 0, int extraBits = 0)
    {
        w.code(std::uint32_t(code), 5);
        w.bits(extra, extraBits);
    }
};

// A dynamic block header with the given literal/length and distance lengths,
// written with a code-length code that offers every symbol (0-15 in 5 bits,
// 16 in 2, 17 and 18 in 3). `lengthSymbols` is the sequence of code-length
// symbols as (symbol, extra value) pairs; by default the plain lengths.
struct DynamicBlock {
    BitWriter w;
    std::vector<int> clLengths = std::vector<int>(19, 5);
    std::vector<std::uint32_t> clCodes;
    DynamicBlock(int hlit, int hdist, const std::vector<std::pair<int, int>>& lengthSymbols, bool final = true)
    {
        clLengths[16] = 2;
        clLengths[17] = 3;
        clLengths[18] = 3;
        clCodes = canonicalCodes(clLengths);
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        w.bits(final ? 1 : 0, 1);
        w.bits(2, 2);
        w.bits(std::uint32_t(hlit - 257), 5);
        w.bits(std::uint32_t(hdist - 1), 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i)
            w.bits(std::uint32_t(clLengths[order[i]]), 3);
        for (auto [sym, extra] : lengthSymbols) {
            w.code(clCodes[sym], clLengths[sym]);
            if (sym == 16)
                w.bits(std::uint32_t(extra), 2);
            else if (sym == 17)
                w.bits(std::uint32_t(extra), 3);
            else if (sym == 18)
                w.bits(std::uint32_t(extra), 7);
        }
    }
    static std::vector<std::pair<int, int>> plain(const std::vector<int>& lengths)
    {
        std::vector<std::pair<int, int>> out;
        for (int l : lengths)
            out.push_back({l, 0});
        return out;
    }
};

struct Result {
    int rc;
    std::uint64_t produced;
    std::uint64_t consumed;
    Bytes out;
};

Result inflateWith(const Bytes& in, std::uint64_t capacity)
{
    Result r{0, 0xDEAD, 0xDEAD, Bytes(capacity)};
    r.rc = inflate_raw(in.data(), in.size(), r.out.data(), capacity, &r.produced, &r.consumed);
    r.out.resize(std::min<std::uint64_t>(r.produced, capacity));
    return r;
}

// Sample data of several kinds: text with repeats, noise, long runs, and a
// mix whose matches reach far back.
std::vector<std::pair<const char*, Bytes>> corpora()
{
    std::mt19937 rng(1234);
    std::vector<std::pair<const char*, Bytes>> out;

    Bytes text;
    static const char* words[] = {"disque ", "image ", "PS2 ", "SYSTEM.CNF ", "BOOT2 ", "cdrom0:\\", "SLUS_", "\n",
                                  "texture ", "0x00ff ", "mod.json ", "{\"id\": ", "}, "};
    while (text.size() < 300000) {
        const char* w = words[rng() % 13];
        text.insert(text.end(), w, w + std::strlen(w));
        if (rng() % 7 == 0)
            text.push_back(std::uint8_t('0' + rng() % 10));
    }
    out.push_back({"text", text});

    Bytes noise(120000);
    for (auto& b : noise)
        b = std::uint8_t(rng());
    out.push_back({"noise", noise});

    Bytes runs;
    while (runs.size() < 200000) {
        const std::uint8_t v = std::uint8_t(rng() % 4);
        runs.insert(runs.end(), 1 + rng() % 600, v);
    }
    out.push_back({"runs", runs});

    Bytes mixed;
    Bytes block(5000);
    for (auto& b : block)
        b = std::uint8_t(rng() % 32);
    while (mixed.size() < 250000) {
        mixed.insert(mixed.end(), block.begin(), block.end());
        for (int i = 0; i < 2000; ++i)
            mixed.push_back(std::uint8_t(rng()));
        block[rng() % block.size()] ^= 0x55;
    }
    out.push_back({"mixed", mixed});

    out.push_back({"empty", Bytes{}});
    out.push_back({"one", Bytes{42}});
    return out;
}

} // namespace

class TestInflate : public QObject {
    Q_OBJECT
private slots:
    // Every level and strategy zlib offers, raw and wrapped, on several kinds
    // of data: same bytes out, exact counts, trailing bytes never read.
    void matchesZlibEverywhere()
    {
        const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
        for (const auto& [name, data] : corpora()) {
            for (int level = 0; level <= 9; ++level) {
                for (int strategy : strategies) {
                    const QByteArray what = QByteArray(name) + " level " + QByteArray::number(level) + " strategy "
                        + QByteArray::number(strategy);
                    Bytes raw = qvrl::test::zlibDeflate(data, level, strategy, -15);
                    QVERIFY2(!raw.empty(), what);
                    const std::uint64_t rawSize = raw.size();
                    raw.insert(raw.end(), {0xFF, 0x13, 0x00, 0x77}); // never looked at
                    Result r = inflateWith(raw, data.size());
                    QVERIFY2(r.rc == 0, what + " rc " + QByteArray::number(r.rc));
                    QVERIFY2(r.produced == data.size(), what);
                    QVERIFY2(r.consumed == rawSize, what);
                    QVERIFY2(r.out == data, what);

                    const Bytes wrapped = qvrl::test::zlibDeflate(data, level, strategy, 15);
                    Bytes out(data.size() + 1);
                    std::uint64_t produced = 7;
                    QVERIFY2(zlib_uncompress(wrapped.data(), wrapped.size(), out.data(), out.size(), &produced) == 0,
                             what);
                    QVERIFY2(produced == data.size(), what);
                    QVERIFY2(std::equal(data.begin(), data.end(), out.begin()), what);
                }
            }
        }
    }

    // Small windows and memory levels change how zlib lays out its blocks.
    void matchesZlibWithSmallWindows()
    {
        const Bytes data = corpora()[0].second;
        for (int windowBits = 9; windowBits <= 15; windowBits += 3) {
            const Bytes raw = qvrl::test::zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, -windowBits);
            Result r = inflateWith(raw, data.size());
            QCOMPARE(r.rc, 0);
            QCOMPARE(r.consumed, std::uint64_t(raw.size()));
            QVERIFY(r.out == data);
        }
    }

    // A cut stream is always "input too short", never a crash or bad data, and
    // what it produced is a prefix of the real output.
    void everyPrefixIsShortInput()
    {
        std::mt19937 rng(7);
        Bytes data;
        for (int i = 0; i < 3000; ++i)
            data.push_back(std::uint8_t("abcdefgh"[rng() % 8] + (i % 100 == 0)));
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
            for (int level : {0, 1, 9}) {
                const Bytes raw = qvrl::test::zlibDeflate(data, level, strategy, -15);
                for (size_t cut = 0; cut < raw.size(); ++cut) {
                    Bytes part(raw.begin(), raw.begin() + cut);
                    Result r = inflateWith(part, data.size());
                    QVERIFY2(r.rc == -2, QByteArray::number(cut) + " rc " + QByteArray::number(r.rc));
                    QVERIFY(r.consumed <= cut);
                    QVERIFY(std::equal(r.out.begin(), r.out.end(), data.begin()));
                }
            }
        }
    }

    // Output one byte short of the result: -3, and the bytes before the piece
    // that did not fit are there. Exact capacity succeeds.
    void outputBounds()
    {
        const Bytes data = corpora()[0].second;
        for (int level : {0, 1, 6}) {
            const Bytes raw = qvrl::test::zlibDeflate(data, level, Z_DEFAULT_STRATEGY, -15);
            QCOMPARE(inflateWith(raw, data.size()).rc, 0);
            for (std::uint64_t capacity : {std::uint64_t(data.size() - 1), std::uint64_t(1000), std::uint64_t(0)}) {
                Result r = inflateWith(raw, capacity);
                QCOMPARE(r.rc, -3);
                QVERIFY(r.produced <= capacity);
                QVERIFY(capacity - r.produced < 65536); // at most the piece that did not fit
                QVERIFY(std::equal(r.out.begin(), r.out.end(), data.begin()));
            }
        }

        // Literal, match and stored block that do not fit are not written in part.
        FixedBlock lit;
        lit.symbol('a');
        lit.symbol('b');
        lit.symbol(257); // length 3
        lit.distance(1); // distance 2
        lit.symbol(256);
        const Bytes litStream = lit.w.finish();
        Result full = inflateWith(litStream, 5);
        QCOMPARE(full.rc, 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(full.out.data()), 5), QByteArray("ababa"));
        Result four = inflateWith(litStream, 4);
        QCOMPARE(four.rc, -3);
        QCOMPARE(four.produced, std::uint64_t(2));
        QCOMPARE(inflateWith(litStream, 1).produced, std::uint64_t(1));

        const Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};
        QCOMPARE(inflateWith(stored, 3).rc, 0);
        Result shortStored = inflateWith(stored, 2);
        QCOMPARE(shortStored.rc, -3);
        QCOMPARE(shortStored.produced, std::uint64_t(0));
    }

    // However much room there is beyond the result, and whether the stream
    // decodes or fails part-way, every byte after `produced` is the caller's.
    void nothingWrittenPastProduced()
    {
        constexpr std::uint8_t kGuard = 0xA5;
        const auto check = [&](const Bytes& in, std::uint64_t room, const QByteArray& what) {
            Bytes dst(room, kGuard);
            std::uint64_t produced = 0;
            std::uint64_t consumed = 0;
            const int rc = inflate_raw(in.data(), in.size(), dst.data(), dst.size(), &produced, &consumed);
            const QByteArray where = what + " rc " + QByteArray::number(rc);
            QVERIFY2(produced <= dst.size(), where);
            const auto touched = std::find_if(dst.begin() + std::ptrdiff_t(produced), dst.end(),
                                              [kGuard](std::uint8_t b) { return b != kGuard; });
            QVERIFY2(touched == dst.end(),
                     where + " wrote at produced + "
                         + QByteArray::number(qlonglong(touched - dst.begin()) - qlonglong(produced)));
        };

        // A last match shorter than the copy chunks of its distance, with the
        // input long enough for the fast loop to decode it.
        for (int distance : {2, 3, 5, 9}) {
            FixedBlock b;
            for (int i = 0; i < distance; ++i)
                b.symbol('a' + i);
            b.symbol(257); // length 3
            if (distance <= 4)
                b.distance(distance - 1);
            else if (distance <= 6)
                b.distance(4, std::uint32_t(distance - 5), 1);
            else
                b.distance(6, std::uint32_t(distance - 9), 2);
            b.symbol(256);
            Bytes in = b.w.finish();
            in.insert(in.end(), 16, 0);
            check(in, 2048, "distance " + QByteArray::number(distance));
        }

        std::mt19937 rng(99);
        for (const auto& [name, data] : corpora()) {
            for (int level : {1, 6, 9}) {
                const Bytes raw = qvrl::test::zlibDeflate(data, level, Z_DEFAULT_STRATEGY, -15);
                std::vector<Bytes> streams{raw};
                for (int i = 0; i < 6 && raw.size() > 1; ++i) {
                    streams.push_back(Bytes(raw.begin(), raw.begin() + std::ptrdiff_t(1 + rng() % (raw.size() - 1))));
                    Bytes flipped = raw;
                    flipped[rng() % raw.size()] ^= std::uint8_t(1u << (rng() % 8));
                    streams.push_back(flipped);
                }
                for (size_t i = 0; i < streams.size(); ++i)
                    check(streams[i], data.size() + 1024,
                          QByteArray(name) + " level " + QByteArray::number(level) + " stream "
                              + QByteArray::number(qulonglong(i)));
            }
        }
    }

    // While the output has room, matches are copied in whole chunks that may
    // run past their end, over bytes the decoder saves and puts back. However
    // the decoding ends, those bytes are as the caller left them: a last match
    // of every length, at short and long distances, ending where the result
    // does, at capacities from exact to far larger than the result, then the
    // same match followed by a distance that reaches before the output.
    void bytesPastTheLastMatchStayTheCallers()
    {
        static constexpr std::uint8_t kGuard = 0x5A;
        static const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int distanceBase[16] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
        const auto extraBits = [](int code) { return code < 8 || code == 28 ? 0 : code / 4 - 1; };
        // The prefix's literals, one match, then (refused) a distance before
        // the output's start or the end of the block.
        const auto decodeAndCheck = [&](const Bytes& prefix, int length, int distance, bool refused,
                                        std::initializer_list<std::uint64_t> rooms) {
            FixedBlock b;
            for (std::uint8_t c : prefix)
                b.symbol(c);
            int lc = 28;
            while (lengthBase[lc] > length)
                --lc;
            b.symbol(257 + lc);
            b.w.bits(std::uint32_t(length - lengthBase[lc]), extraBits(lc));
            int dc = 15;
            while (distanceBase[dc] > distance)
                --dc;
            b.distance(dc, std::uint32_t(distance - distanceBase[dc]), dc < 4 ? 0 : dc / 2 - 1);
            if (refused) {
                b.symbol(257);
                b.distance(29, 0, 13); // 24577 back
            }
            b.symbol(256);
            Bytes in = b.w.finish();
            in.insert(in.end(), 16, 0); // input enough for the fast loop to the end

            Bytes expected = prefix;
            for (int i = 0; i < length; ++i)
                expected.push_back(expected[expected.size() - size_t(distance)]);
            for (std::uint64_t room : rooms) {
                const QByteArray what = "prefix " + QByteArray::number(qulonglong(prefix.size())) + " length "
                                        + QByteArray::number(length) + " distance " + QByteArray::number(distance)
                                        + (refused ? " refused" : "") + " room " + QByteArray::number(qulonglong(room));
                Bytes dst(expected.size() + room, kGuard);
                std::uint64_t produced = 0;
                const int rc = inflate_raw(in.data(), in.size(), dst.data(), dst.size(), &produced, nullptr);
                QVERIFY2(rc == (refused ? -1 : 0), what + " rc " + QByteArray::number(rc));
                QVERIFY2(produced == expected.size(), what);
                QVERIFY2(std::equal(expected.begin(), expected.end(), dst.begin()), what);
                const auto touched = std::find_if(dst.begin() + std::ptrdiff_t(produced), dst.end(),
                                                  [](std::uint8_t v) { return v != kGuard; });
                QVERIFY2(touched == dst.end(),
                         what + " wrote at produced + "
                             + QByteArray::number(qlonglong(touched - dst.begin()) - qlonglong(produced)));
            }
        };
        Bytes prefix;
        for (int i = 0; i < 300; ++i)
            prefix.push_back(std::uint8_t('a' + (i * 7 + i / 26) % 26));
        for (int distance : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 65, 200})
            for (int length = 3; length <= 258; ++length)
                for (bool refused : {false, true}) {
                    decodeAndCheck(prefix, length, distance, refused, {0, 63, 1500, 5000});
                    if (QTest::currentTestFailed())
                        return;
                }

        // The caller's bytes are saved a few hundred at a time ahead of the
        // output: a long match at each of the offsets within such a stretch
        // meets the end of what was saved, where a copy that reaches further
        // than the decoder allows for would show.
        for (int extra = 0; extra < 600; ++extra) {
            prefix.push_back(std::uint8_t('a' + extra % 23));
            for (int distance : {1, 8, 13, 40, 200})
                for (int length : {241, 258}) {
                    decodeAndCheck(prefix, length, distance, false, {5000});
                    if (QTest::currentTestFailed())
                        return;
                }
        }
    }

    void storedBlocks_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("rc");
        QTest::addColumn<int>("produced");
        QTest::addColumn<int>("consumed");
        auto bytes = [](std::initializer_list<int> l) {
            QByteArray a;
            for (int v : l)
                a.append(char(v));
            return a;
        };
        QTest::newRow("empty final block") << bytes({0x01, 0x00, 0x00, 0xFF, 0xFF}) << 0 << 0 << 5;
        QTest::newRow("trailing bytes ignored")
            << bytes({0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}) << 0 << 2 << 7;
        QTest::newRow("two blocks") << bytes({0x00, 0x01, 0x00, 0xFE, 0xFF, 'a', 0x01, 0x01, 0x00, 0xFE, 0xFF, 'b'})
                                    << 0 << 2 << 12;
        QTest::newRow("empty input") << QByteArray() << -2 << 0 << 0;
        QTest::newRow("header only") << bytes({0x01}) << -2 << 0 << 1;
        QTest::newRow("short length") << bytes({0x01, 0x00, 0x00, 0xFF}) << -2 << 0 << 1;
        QTest::newRow("bad complement beats short data") << bytes({0x01, 0x05, 0x00, 0x00, 0x00, 'a'}) << -1 << 0 << 5;
        QTest::newRow("short data") << bytes({0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}) << -2 << 0 << 5;
        QTest::newRow("block type 3") << bytes({0x07, 0x00}) << -1 << 0 << 1;
        QTest::newRow("not final, then nothing") << bytes({0x00, 0x00, 0x00, 0xFF, 0xFF}) << -2 << 0 << 5;
    }
    void storedBlocks()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, rc);
        QFETCH(int, produced);
        QFETCH(int, consumed);
        const Bytes in(stream.begin(), stream.end());
        Result r = inflateWith(in, 16);
        QCOMPARE(r.rc, rc);
        QCOMPARE(r.produced, std::uint64_t(produced));
        QCOMPARE(r.consumed, std::uint64_t(consumed));
    }

    // Back-references at and past the start of the output.
    void matchDistances()
    {
        FixedBlock reach;
        reach.symbol('a');
        reach.symbol('b');
        reach.symbol('c');
        reach.symbol(257);
        reach.distance(2); // distance 3 = everything so far
        reach.symbol(256);
        Result ok = inflateWith(reach.w.finish(), 64);
        QCOMPARE(ok.rc, 0);
        QCOMPARE(ok.produced, std::uint64_t(6));

        FixedBlock tooFar;
        tooFar.symbol('a');
        tooFar.symbol('b');
        tooFar.symbol(257);
        tooFar.distance(2); // distance 3 with only 2 bytes out
        tooFar.symbol(256);
        QCOMPARE(inflateWith(tooFar.w.finish(), 64).rc, -1);

        FixedBlock run;
        run.symbol('z');
        run.symbol(285); // length 258
        run.distance(0); // distance 1
        run.symbol(256);
        Result r = inflateWith(run.w.finish(), 259);
        QCOMPARE(r.rc, 0);
        QVERIFY(r.out == Bytes(259, 'z'));

        // Long matches with every short distance exercise the overlapping copy.
        for (int dist = 1; dist <= 9; ++dist) {
            FixedBlock pattern;
            for (int i = 0; i < dist; ++i)
                pattern.symbol('0' + i);
            pattern.symbol(285);
            // distance codes 0-3 are 1-4; 4 is 5-6 (1 extra bit); 5 is 7-8; 6 is 9-12 (2 bits)
            if (dist <= 4)
                pattern.distance(dist - 1);
            else if (dist <= 6)
                pattern.distance(4, std::uint32_t(dist - 5), 1);
            else if (dist <= 8)
                pattern.distance(5, std::uint32_t(dist - 7), 1);
            else
                pattern.distance(6, std::uint32_t(dist - 9), 2);
            pattern.symbol(256);
            Result p = inflateWith(pattern.w.finish(), std::uint64_t(dist + 258 + 500));
            QCOMPARE(p.rc, 0);
            QCOMPARE(p.produced, std::uint64_t(dist + 258));
            for (int i = 0; i < dist + 258; ++i)
                QCOMPARE(int(p.out[size_t(i)]), '0' + i % dist);
        }
    }

    void fixedCodeEdges()
    {
        // Distance codes 30 and 31 exist in the fixed code's bit space but not
        // in the format: bad data, or short input when the stream ends first.
        for (int code : {30, 31}) {
            FixedBlock b;
            b.symbol('a');
            b.symbol(257);
            b.distance(code);
            b.symbol(256);
            b.symbol(256);
            b.symbol(256);
            QCOMPARE(inflateWith(b.w.finish(), 64).rc, -1);

            FixedBlock cut;
            cut.symbol('a');
            cut.symbol(257);
            cut.distance(code);
            QCOMPARE(inflateWith(cut.w.finish(), 64).rc, -2);
        }

        // Length symbols 286 and 287 have fixed codes but no meaning.
        FixedBlock len286;
        len286.symbol('a');
        len286.symbol(286);
        len286.distance(0);
        len286.symbol(256);
        QCOMPARE(inflateWith(len286.w.finish(), 64).rc, -1);

        // Five 9-bit literals put the 7-bit end-of-block code in the last 8
        // bits of the input: it can only be read bit by bit.
        FixedBlock tail;
        for (int i = 0; i < 5; ++i)
            tail.symbol(0xFF);
        tail.symbol(256);
        QCOMPARE(tail.w.bitLength(), 55);
        Result r = inflateWith(tail.w.finish(), 5);
        QCOMPARE(r.rc, 0);
        QVERIFY(r.out == Bytes(5, 0xFF));
        QCOMPARE(r.consumed, std::uint64_t(7));
    }

    // After a refusal, consumed counts up to the last bit taken, the bits of
    // what was refused included (a code that matches nothing is walked to
    // its 15th bit), however much room the output has: far from the ends of
    // input and output, where the decoder takes its fast path, as near them.
    void consumedAfterARefusal_data()
    {
        QTest::addColumn<QByteArray>("what");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("rc");
        QTest::addColumn<int>("produced");
        QTest::addColumn<int>("consumed");
        // Header 3 bits, 'a' 8, length 257 7, distance code 30 walked for 15
        // bits: 33 bits, 5 bytes.
        for (int room : {1024, 300, 64, 1})
            QTest::newRow(qPrintable(QString("distance code 30, room %1").arg(room)))
                << QByteArray("distance code 30") << room << -1 << 1 << 5;
        // The literal does not fit: the refusal comes after its 8 bits.
        QTest::newRow("distance code 30, room 0") << QByteArray("distance code 30") << 0 << -3 << 0 << 2;
        // Header, 'a', then the 8-bit code of length symbol 286: 19 bits.
        for (int room : {1024, 1})
            QTest::newRow(qPrintable(QString("length symbol 286, room %1").arg(room)))
                << QByteArray("length symbol 286") << room << -1 << 1 << 3;
        // Header, 'a', 'b', length 257 and distance code 2 (distance 3): 31
        // bits, the distance reaching one byte before the output.
        for (int room : {1024, 64})
            QTest::newRow(qPrintable(QString("distance past the start, room %1").arg(room)))
                << QByteArray("distance past the start") << room << -1 << 2 << 4;
    }
    void consumedAfterARefusal()
    {
        QFETCH(QByteArray, what);
        QFETCH(int, room);
        QFETCH(int, rc);
        QFETCH(int, produced);
        QFETCH(int, consumed);
        FixedBlock b;
        b.symbol('a');
        if (what == "distance code 30") {
            b.symbol(257);
            b.distance(30);
        } else if (what == "length symbol 286") {
            b.symbol(286);
            b.distance(0);
        } else {
            b.symbol('b');
            b.symbol(257);
            b.distance(2);
        }
        for (int i = 0; i < 40; ++i) // input enough for the fast path
            b.symbol(256);
        const Result r = inflateWith(b.w.finish(), std::uint64_t(room));
        QCOMPARE(r.rc, rc);
        QCOMPARE(r.produced, std::uint64_t(produced));
        QCOMPARE(r.consumed, std::uint64_t(consumed));
    }

    void dynamicHeaders_data()
    {
        QTest::addColumn<int>("hlit");
        QTest::addColumn<int>("hdist");
        QTest::addColumn<std::vector<int>>("litLengths");
        QTest::addColumn<std::vector<int>>("distLengths");
        QTest::addColumn<bool>("useDistance");
        QTest::addColumn<int>("rc");

        // literals 'a' and 'b' plus end of block, with a small distance code
        std::vector<int> lit(257, 0);
        lit['a'] = 1;
        lit['b'] = 2;
        lit[256] = 2;
        std::vector<int> withLength = std::vector<int>(258, 0);
        withLength['a'] = 1;
        withLength[256] = 2;
        withLength[257] = 2;
        const std::vector<int> dist1 = {1, 1};

        QTest::newRow("complete codes") << 257 << 2 << lit << dist1 << false << 0;
        QTest::newRow("no distance codes, literals only") << 257 << 1 << lit << std::vector<int>{0} << false << 0;
        QTest::newRow("no distance codes, then a match")
            << 258 << 1 << withLength << std::vector<int>{0} << true << -1;
        QTest::newRow("one distance code of length 1") << 258 << 1 << withLength << std::vector<int>{1} << true << 0;
        QTest::newRow("single used symbol of length 5")
            << 257 << 1 << [] {
                   std::vector<int> v(257, 0);
                   v[256] = 5;
                   return v;
               }() << std::vector<int>{0} << false << 0;
        QTest::newRow("two symbols, incomplete")
            << 257 << 1 << [] {
                   std::vector<int> v(257, 0);
                   v['a'] = 2;
                   v[256] = 2;
                   return v;
               }() << std::vector<int>{0} << false << -1;
        QTest::newRow("over-subscribed")
            << 257 << 1 << [] {
                   std::vector<int> v(257, 0);
                   v['a'] = 1;
                   v['b'] = 1;
                   v[256] = 1;
                   return v;
               }() << std::vector<int>{0} << false << -1;
        QTest::newRow("no end-of-block code")
            << 257 << 1 << [] {
                   std::vector<int> v(257, 0);
                   v['a'] = 1;
                   v['b'] = 1;
                   return v;
               }() << std::vector<int>{0} << false << -1;
        QTest::newRow("incomplete distance code with two symbols")
            << 258 << 2 << withLength << std::vector<int>{2, 2} << true << -1;
    }
    void dynamicHeaders()
    {
        QFETCH(int, hlit);
        QFETCH(int, hdist);
        QFETCH(std::vector<int>, litLengths);
        QFETCH(std::vector<int>, distLengths);
        QFETCH(bool, useDistance);
        QFETCH(int, rc);

        std::vector<int> all = litLengths;
        all.insert(all.end(), distLengths.begin(), distLengths.end());
        DynamicBlock b(hlit, hdist, DynamicBlock::plain(all));
        const auto litCodes = canonicalCodes(litLengths);
        const auto distCodes = canonicalCodes(distLengths);
        auto put = [&](int s) {
            if (litLengths[size_t(s)])
                b.w.code(litCodes[size_t(s)], litLengths[size_t(s)]);
        };
        int expected = 0;
        if (litLengths['a']) {
            put('a');
            ++expected;
        }
        if (useDistance) {
            put(257); // length 3
            if (distLengths[0])
                b.w.code(distCodes[0], distLengths[0]);
            else
                b.w.bits(0, 15);
            expected += 3;
        }
        put(256);
        b.w.bits(0, 16); // room for lookups past the end
        Result r = inflateWith(b.w.finish(), 64);
        QCOMPARE(r.rc, rc);
        if (rc == 0)
            QCOMPARE(r.produced, std::uint64_t(expected));
    }

    // Code-length sequences that break the header's own rules.
    void codeLengthSequences_data()
    {
        QTest::addColumn<int>("hlit");
        QTest::addColumn<int>("hdist");
        QTest::addColumn<LengthSymbols>("symbols");
        QTest::addColumn<int>("rc");
        QTest::newRow("repeat with nothing before") << 257 << 1 << LengthSymbols{{16, 0}} << -1;
        QTest::newRow("zeros past the total") << 257 << 1 << LengthSymbols{{18, 127}, {18, 127}} << -1;
        QTest::newRow("repeat past the total") << 257 << 1 << LengthSymbols{{18, 127}, {18, 107}, {1, 0}, {16, 0}}
                                               << -1;
        // Two well-formed headers but for their counts: 'a' and end of block
        // in one bit each, then a single distance code.
        QTest::newRow("too many length codes")
            << 287 << 1 << LengthSymbols{{18, 86}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {18, 19}, {1, 0}} << -1;
        QTest::newRow("too many distance codes")
            << 257 << 31 << LengthSymbols{{18, 86}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {18, 19}, {1, 0}} << -1;
        QTest::newRow("header cut short") << 257 << 1 << LengthSymbols{{18, 127}} << -2;
    }
    void codeLengthSequences()
    {
        QFETCH(int, hlit);
        QFETCH(int, hdist);
        QFETCH(LengthSymbols, symbols);
        QFETCH(int, rc);
        DynamicBlock b(hlit, hdist, symbols);
        if (rc != -2) {
            b.w.code(0, 1); // 'a' where the lengths above define it
            b.w.code(1, 1); // end of block
            b.w.bits(0, 16);
        }
        QCOMPARE(inflateWith(b.w.finish(), 64).rc, rc);
    }

    // A repeat may run from the literal/length lengths into the distance
    // lengths: the two parts are one sequence.
    void repeatAcrossBoundary()
    {
        // HLIT 258, HDIST 4: 'a' 1, 256 2, then "repeat 2 three times" gives
        // 257, distance 0 and distance 1 their length; distances 2 and 3 follow.
        const LengthSymbols seq = {{18, 'a' - 11}, {1, 0}, {18, 127}, {18, 9}, {2, 0}, {16, 0}, {2, 0}, {2, 0}};
        DynamicBlock b(258, 4, seq);
        b.w.code(0, 1); // 'a'
        b.w.code(3, 2); // 257: length 3
        b.w.code(0, 2); // distance code 0: distance 1
        b.w.code(2, 2); // end of block
        Result r = inflateWith(b.w.finish(), 64);
        QCOMPARE(r.rc, 0);
        QVERIFY(r.out == Bytes(4, 'a'));
    }

    // Random damage to real streams: never a crash or an overrun, and
    // whenever zlib accepts the damaged stream we give the same bytes.
    void damagedStreamsAgreeWithZlib()
    {
        std::mt19937 rng(99);
        const auto all = corpora();
        int agreed = 0;
        for (int round = 0; round < 1500; ++round) {
            const Bytes& src = all[size_t(round % 4)].second;
            const Bytes data(src.begin(), src.begin() + 4000);
            Bytes raw = qvrl::test::zlibDeflate(data, 1 + round % 9, round % 3 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY, -15);
            const int flips = 1 + int(rng() % 4);
            for (int i = 0; i < flips; ++i)
                raw[rng() % raw.size()] ^= std::uint8_t(1u << (rng() % 8));
            const std::uint64_t capacity = 8000;
            Result ours = inflateWith(raw, capacity);
            QVERIFY(ours.rc <= 0 && ours.rc >= -3);
            QVERIFY(ours.produced <= capacity);
            QVERIFY(ours.consumed <= raw.size());

            z_stream z{};
            inflateInit2(&z, -15);
            Bytes ref(capacity);
            z.next_in = raw.data();
            z.avail_in = uInt(raw.size());
            z.next_out = ref.data();
            z.avail_out = uInt(ref.size());
            const int zrc = inflate(&z, Z_FINISH);
            if (zrc == Z_STREAM_END) {
                QCOMPARE(ours.rc, 0);
                QCOMPARE(ours.produced, std::uint64_t(z.total_out));
                QCOMPARE(ours.consumed, std::uint64_t(z.total_in));
                QVERIFY(std::equal(ours.out.begin(), ours.out.end(), ref.begin()));
                ++agreed;
            }
            inflateEnd(&z);
        }
        QVERIFY(agreed > 0);
    }

    void zlibWrapper_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("rc");
        const QByteArray body("\x03\x00", 2); // fixed block holding only end of block
        const QByteArray adlerOfNothing("\x00\x00\x00\x01", 4);
        QTest::newRow("78 9C") << QByteArray("\x78\x9c") + body + adlerOfNothing << 0;
        QTest::newRow("78 01") << QByteArray("\x78\x01") + body + adlerOfNothing << 0;
        QTest::newRow("trailing bytes ignored") << QByteArray("\x78\x9c") + body + adlerOfNothing + "junk" << 0;
        QTest::newRow("check fails 78 9D") << QByteArray("\x78\x9d") + body + adlerOfNothing << -1;
        QTest::newRow("window field 8") << QByteArray("\x88\x98", 2) + body + adlerOfNothing << -1;
        QTest::newRow("method 9") << QByteArray("\x79\x9c") + body + adlerOfNothing << -1;
        QTest::newRow("preset dictionary, check holds") << QByteArray("\x78\xbb") + body + adlerOfNothing << -1;
        QTest::newRow("five bytes") << QByteArray("\x78\x9c\x03\x00\x00", 5) << -2;
        QTest::newRow("short trailer") << QByteArray("\x78\x9c") + body + QByteArray("\x00\x00\x01", 3) << -2;
        QTest::newRow("wrong Adler-32") << QByteArray("\x78\x9c") + body + QByteArray("\x00\x00\x00\x02", 4) << -1;
        QTest::newRow("body fails") << QByteArray("\x78\x9c\x07\x00\x00\x00\x00\x01", 8) << -1;
    }
    void zlibWrapper()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, rc);
        std::uint8_t out[16];
        std::uint64_t produced = 99;
        QCOMPARE(zlib_uncompress(reinterpret_cast<const std::uint8_t*>(stream.constData()), std::uint64_t(stream.size()),
                                 out, sizeof out, &produced),
                 rc);
        QCOMPARE(produced, std::uint64_t(0));
    }

    void zlibReportsProducedOnFailure()
    {
        const Bytes data = corpora()[0].second;
        const Bytes wrapped = qvrl::test::zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 15);
        Bytes out(1000);
        std::uint64_t produced = 0;
        QCOMPARE(zlib_uncompress(wrapped.data(), wrapped.size(), out.data(), out.size(), &produced), -3);
        QVERIFY(produced > 0 && produced <= 1000);
        QVERIFY(std::equal(out.begin(), out.begin() + long(produced), data.begin()));

        Bytes damaged = qvrl::test::zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 15);
        damaged[damaged.size() - 1] ^= 1; // Adler-32 trailer
        out.resize(data.size());
        QCOMPARE(zlib_uncompress(damaged.data(), damaged.size(), out.data(), out.size(), &produced), -1);
        QCOMPARE(produced, std::uint64_t(data.size()));
    }

    void checksums()
    {
        const Bytes data = corpora()[0].second;
        const std::uint32_t crcRef = std::uint32_t(::crc32(0, data.data(), uInt(data.size())));
        const std::uint32_t adlerRef = std::uint32_t(::adler32(1, data.data(), uInt(data.size())));
        QCOMPARE(crc32_update(0, data.data(), data.size()), crcRef);
        QCOMPARE(adler32_update(1, data.data(), data.size()), adlerRef);
        for (size_t split : {size_t(0), size_t(1), size_t(5551), size_t(5552), size_t(77777)}) {
            QCOMPARE(crc32_update(crc32_update(0, data.data(), split), data.data() + split, data.size() - split), crcRef);
            QCOMPARE(adler32_update(adler32_update(1, data.data(), split), data.data() + split, data.size() - split),
                     adlerRef);
        }
        QCOMPARE(crc32_update(0x12345678u, data.data(), 0), 0x12345678u);
        QCOMPARE(adler32_update(0x12345678u, data.data(), 0), 0x12345678u);
        const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        QCOMPARE(crc32_update(0, check, 9), 0xCBF43926u);
        QCOMPARE(adler32_update(1, check, 9), 0x091E01DEu);
        // Worst case for the sums: long runs of 0xFF.
        const Bytes ff(100000, 0xFF);
        QCOMPARE(adler32_update(1, ff.data(), ff.size()), std::uint32_t(::adler32(1, ff.data(), uInt(ff.size()))));
    }

    // The checksums work on whole words and blocks where they can: every
    // length around the block sizes, at every alignment, from random start
    // values, must give what zlib gives byte by byte.
    void checksumsAtEveryLengthAndAlignment()
    {
        std::mt19937 rng(4111u);
        Bytes pool(300000);
        for (std::uint8_t& b : pool)
            b = std::uint8_t(rng() % 7 == 0 ? 0xFF : rng());
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= 300; ++n)
            lengths.push_back(n);
        for (size_t around : {size_t(5552), size_t(5552 * 2), size_t(65536)})
            for (size_t d = around - 40; d <= around + 40; ++d)
                lengths.push_back(d);
        for (int i = 0; i < 200; ++i)
            lengths.push_back(rng() % 250000);
        for (size_t n : lengths) {
            const size_t offset = rng() % 16;
            const std::uint8_t* p = pool.data() + offset;
            const std::uint32_t crcStart = rng() % 4 == 0 ? 0 : std::uint32_t(rng());
            // zlib reduces a start value at or above the modulus only as it goes:
            // start values are ones a previous call can return.
            const std::uint32_t adlerStart = rng() % 4 == 0 ? 1 : (rng() % 65521) | ((rng() % 65521) << 16);
            const QByteArray where = "length " + QByteArray::number(qulonglong(n)) + " at offset "
                                     + QByteArray::number(qulonglong(offset));
            QVERIFY2(crc32_update(crcStart, p, n) == std::uint32_t(::crc32(crcStart, p, uInt(n))), where.constData());
            QVERIFY2(adler32_update(adlerStart, p, n) == std::uint32_t(::adler32(adlerStart, p, uInt(n))),
                     where.constData());
        }
    }

    // Each one runs the portable code when its switch is set, as the
    // `_portable` run of these tests sets them all so that every check above
    // holds that code, and the processor's own instructions where it has
    // them otherwise.
    void codeChosen_data()
    {
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<QByteArray>("expected");
#if defined(__x86_64__) || defined(__i386__)
        const bool bmi2 = __builtin_cpu_supports("bmi2");
        const bool pclmul = __builtin_cpu_supports("pclmul");
        const bool avx2 = __builtin_cpu_supports("avx2");
#else
        const bool bmi2 = false, pclmul = false, avx2 = false;
#endif
#if defined(__SSE2__)
        const char* const blocks = avx2 ? "avx2" : "sse2";
#else
        const char* const blocks = avx2 ? "avx2" : "portable";
#endif
        QTest::newRow("inflate") << QByteArray(inflate_code())
                                 << testsupport::expectedCode("PS2_INFLATE_PORTABLE", bmi2 ? "bmi2" : "portable");
        QTest::newRow("CRC-32") << QByteArray(crc32_code())
                                << testsupport::expectedCode("PS2_CRC32_PORTABLE", pclmul ? "pclmul" : "portable");
        QTest::newRow("Adler-32") << QByteArray(adler32_code())
                                  << testsupport::expectedCode("PS2_ADLER32_PORTABLE", blocks);
    }
    void codeChosen()
    {
        QFETCH(QByteArray, chosen);
        QFETCH(QByteArray, expected);
        QCOMPARE(chosen, expected);
    }
};


QTEST_GUILESS_MAIN(TestInflate)
#include "tst_inflate.moc"
