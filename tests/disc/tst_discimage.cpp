// Opening disc image files: layout recognition, the raw CD sector view, the
// GameCube header and the listing built on first request.
#include "disc/discimage.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/isowriter.h"
#include "support/thrown.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using qvrl::DiscImage;
using qvrl::ImageFormat;
using testsupport::thrownMessage;
using testsupport::writeFileIn;

namespace {

// A file that ends right after "\1CD001" at byte 32768.
QByteArray descriptorOnly()
{
    // 32768 is 16 sectors of 2048 bytes, where the ISO 9660 volume descriptors begin. With the six
    // signature bytes the file is 32774 bytes long.
    QByteArray b(32768, '\0');
    // The literal is split because a hexadecimal escape takes every hex digit that follows:
    // "\x01CD001" would swallow the C, the D and the digits.
    b.append("\x01" "CD001");
    return b;
}

// 17 raw sectors whose sector 16 holds "\1CD001" at its user data.
QByteArray rawSkeleton(int mode)
{
    QByteArray b(17 * 2352, '\0');
    for (int s = 0; s < 17; ++s) {
        char* sector = b.data() + s * 2352;
        // Bytes 1 to 10 become 0xFF while bytes 0 and 11 keep their zero, which makes the 12-byte
        // sync pattern of a raw CD sector.
        std::fill(sector + 1, sector + 11, char(0xFF));
        sector[15] = char(mode);
    }
    // User data follows 12 sync and 4 header bytes in mode 1; mode 2 has 8 subheader bytes more.
    // The signature therefore lands at 37632 + 16 = 37648 or 37632 + 24 = 37656.
    const int dataOffset = mode == 1 ? 16 : 24;
    b.replace(16 * 2352 + dataOffset, 6, "\x01" "CD001");
    return b;
}

// The first 0x460 bytes of a GameCube disc: disc 1, version 2.
QByteArray nintendoStart(const QByteArray& code, const QByteArray& title, quint32 regionWord = 1)
{
    return testsupport::gameCubeHeader(code, title, regionWord, 1, 2);
}

// Cuts the start of a disc into the two pieces the parser takes: 1088 bytes from offset 0 and 32
// bytes from 0x440. The array must hold at least 1120 bytes, since the pointers are not checked
// against its length.
std::optional<qvrl::NintendoHeader> parse(const QByteArray& start)
{
    return qvrl::parseNintendoHeader(ps2::ByteSpan(start.constData(), 1088),
                                     ps2::ByteSpan(start.constData() + 1088, 32));
}

// A source that records every read made of it.
class RecordingSource final : public ps2::Source {
public:
    explicit RecordingSource(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    void read(std::uint64_t offset, ps2::WritableSpan span) const override
    {
        // Each request is logged before the buffer is filled. Every byte is the low part of its
        // own offset, so the buffer itself tells where in the file it was taken from.
        reads.push_back({offset, span.size});
        for (std::uint64_t i = 0; i < span.size; ++i)
            span.data[i] = std::uint8_t((offset + i) & 0xFF);
    }
    using ps2::Source::read;
    // Mutable because read() is const in the interface, yet has to add to the log.
    mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

private:
    std::uint64_t size_;
};

testsupport::IsoImage sampleVolume()
{
    testsupport::IsoWriter w;
    w.addFile("/SYSTEM.CNF", "BOOT = cdrom:\\SLPS_123.45;1\r\n");
    // 9000 bytes fill four 2048-byte sectors and 808 bytes of a fifth, so reading this file from a
    // raw image has to step over sector headers several times.
    QByteArray big(9000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    w.addFile("/DATA/BIG.BIN", big);
    return w.build();
}

} // namespace

class TestDiscImage : public QObject {
    Q_OBJECT
private slots:
    void isoLayoutBoundary()
    {
        QTemporaryDir dir;
        // A successful open must leave the caller's string alone, which a preset text can show and
        // an empty one could not.
        QString error = "untouched";
        auto iso = DiscImage::open(writeFileIn(dir, "a.iso", descriptorOnly()), &error);
        QVERIFY(iso);
        QCOMPARE(error, QString("untouched"));
        QCOMPARE(iso->format(), ImageFormat::Iso);
        // A plain ISO needs no translation of offsets, so its source is the file object itself and
        // not a wrapper around it.
        QCOMPARE(iso->source(), static_cast<const ps2::Source*>(&iso->file()));

        // One byte less, 32773, cuts the last character of the signature. The open still succeeds:
        // an unknown layout is a state of the image, with no source and no listing, and not an
        // open error.
        auto shorter = DiscImage::open(writeFileIn(dir, "b.iso", descriptorOnly().chopped(1)));
        QVERIFY(shorter);
        QCOMPARE(shorter->format(), ImageFormat::Unknown);
        QVERIFY(!shorter->source());
        QVERIFY(!shorter->filesystem());
        QCOMPARE(shorter->readerError(), QString("pas de système de fichiers ISO 9660"));
    }

    void rawLayouts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("dataOffset");
        QTest::newRow("mode 2") << rawSkeleton(2) << true << 24;
        QTest::newRow("mode 1") << rawSkeleton(1) << true << 16;
        QByteArray mode0 = rawSkeleton(2);
        // Index 15 lies in the first sector; changing that mode byte is enough to refuse the
        // layout although sector 16 still says 2.
        mode0[15] = 0;
        QTest::newRow("mode byte 0") << mode0 << false << 0;
        QByteArray mode3 = rawSkeleton(2);
        mode3[15] = 3;
        QTest::newRow("mode byte 3") << mode3 << false << 0;
        // The size must be a whole number of 2352-byte sectors, so a single trailing byte rules
        // the raw layout out.
        QTest::newRow("one byte more") << rawSkeleton(2) + QByteArray(1, '\0') << false << 0;
        // Sixteen sectors are numbered 0 to 15, so the one that should hold the volume signature
        // does not exist.
        QTest::newRow("16 sectors") << rawSkeleton(1).left(16 * 2352) << false << 0;
        QByteArray noVolume = rawSkeleton(2);
        noVolume[16 * 2352 + 24 + 1] = 'X';
        QTest::newRow("no CD001 in sector 16") << noVolume << false << 0;
        QByteArray badSync = rawSkeleton(1);
        // The sync pattern ends in a zero byte; 0xFF there breaks it while the signature in sector
        // 16 stays intact.
        badSync[11] = char(0xFF);
        QTest::newRow("broken sync") << badSync << false << 0;
    }
    void rawLayouts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(int, dataOffset);
        QTemporaryDir dir;
        auto image = DiscImage::open(writeFileIn(dir, "r.bin", bytes));
        QVERIFY(image);
        // A refused layout still gives an image object, but without a source, so the checks below
        // would dereference null.
        if (!raw) {
            QCOMPARE(image->format(), ImageFormat::Unknown);
            QVERIFY(!image->source());
            return;
        }
        QCOMPARE(image->format(), ImageFormat::RawCd);
        // 17 sectors of 2048 user bytes: the source shows the volume's size, not the 39984 bytes
        // of the file.
        QCOMPARE(image->source()->size(), std::uint64_t(34816));
        const auto* rawSource = dynamic_cast<const qvrl::RawCdSource*>(image->source());
        QVERIFY(rawSource);
        QCOMPARE(int(rawSource->dataOffset()), dataOffset);
    }

    void rawReadsSplitAtSectors()
    {
        RecordingSource file(17 * 2352);
        const qvrl::RawCdSource raw(file, 16);
        QCOMPARE(raw.size(), std::uint64_t(17 * 2048));
        std::uint8_t buf[16];
        raw.read(2040, buf, 16);
        // Bytes 2040 to 2055 straddle two sectors. The first 8 are at 16 + 2040 = 2056, the other
        // 8 start the next sector's data at 2352 + 16 = 2368; one read of 16 would have returned
        // sector framing.
        QCOMPARE(file.reads, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2056, 8}, {2368, 8}}));
        QCOMPARE(int(buf[0]), int(2056 & 0xFF));
        QCOMPARE(int(buf[8]), int(2368 & 0xFF));

        file.reads.clear();
        // An empty read exactly at the end is allowed and does not touch the file. One position
        // further it is refused, even for zero bytes.
        raw.read(raw.size(), buf, 0);
        QVERIFY(file.reads.empty());
        QCOMPARE(thrownMessage([&] { raw.read(raw.size() + 1, buf, 0); }), QString("raw CD read out of bounds"));
        QCOMPARE(thrownMessage([&] { raw.read(raw.size() - 1, buf, 2); }), QString("raw CD read out of bounds"));
        // Both refusals came before any access to the file, so a bad range never leads to a
        // partial read.
        QVERIFY(file.reads.empty());
    }

    void rawImagesListLikeTheirVolume_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("mode 1") << 1;
        QTest::newRow("mode 2") << 2;
    }
    void rawImagesListLikeTheirVolume()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QByteArray iso = sampleVolume().bytes();
        auto image = DiscImage::open(writeFileIn(dir, "g.bin", testsupport::toRawCd(iso, mode)));
        QVERIFY(image);
        QCOMPARE(image->format(), ImageFormat::RawCd);
        QCOMPARE(image->source()->size(), std::uint64_t(iso.size()));
        const ps2::IsoReader* fs = image->filesystem();
        QVERIFY2(fs, qPrintable(image->readerError()));
        // The same pointer comes back: the listing is built at the first call and kept by the
        // image.
        QCOMPARE(fs, image->filesystem());
        // Looked up in lower case although the volume holds /DATA/BIG.BIN.
        const auto big = fs->find("/data/big.bin");
        QVERIFY(big);
        QByteArray got(qsizetype(big->size), '\0');
        fs->open(*big).read(0, got.data(), std::uint64_t(got.size()));
        // offset() counts in the 2048-byte view, so it indexes the plain ISO and not the raw file.
        QCOMPARE(got, iso.mid(qsizetype(big->offset()), qsizetype(big->size)));

        // readRaw reads file offsets: the sync pattern of the second sector.
        std::uint8_t sync[12];
        QVERIFY(image->readRaw(2352, ps2::WritableSpan{sync, 12}));
        QCOMPARE(int(sync[0]), 0);
        QCOMPARE(int(sync[1]), 0xFF);
        // Four bytes remain for a request of twelve. readRaw answers false here, where
        // RawCdSource::read throws.
        QVERIFY(!image->readRaw(image->file().size() - 4, ps2::WritableSpan{sync, 12}));
        // Offset plus length wraps round to 0 here, so a bounds test that simply added them would
        // let this through.
        QVERIFY(!image->readRaw(UINT64_MAX, ps2::WritableSpan{sync, 1}));
    }

    void failedListingIsKept()
    {
        QTemporaryDir dir;
        auto image = DiscImage::open(writeFileIn(dir, "t.iso", descriptorOnly()));
        QVERIFY(image);
        // The signature is enough to be called ISO, but the descriptor sector it starts is cut
        // short, so building the listing fails. Asking again must give the same null and the same
        // text.
        QVERIFY(!image->filesystem());
        QCOMPARE(image->readerError(), QString("volume descriptor area truncated"));
        QVERIFY(!image->filesystem());
        QCOMPARE(image->readerError(), QString("volume descriptor area truncated"));
    }

    void openRefusalsAndNames()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("absent.iso");
        QString error;
        QVERIFY(!DiscImage::open(missing, &error));
        QCOMPARE(error, "ouverture impossible : not a regular file: " + missing);
        QVERIFY(!DiscImage::open(dir.path(), &error));
        QCOMPARE(error, "ouverture impossible : not a regular file: " + dir.path());
        // The error pointer is optional; a refusal without it must not write through null.
        QVERIFY(!DiscImage::open(missing)); // no error text asked for

        // Names outside ASCII open, and their text comes back intact in errors.
        const QString accented = QString::fromUtf8("Jeu d’été — ゲーム.iso");
        auto image = DiscImage::open(writeFileIn(dir, accented, sampleVolume().bytes()), &error);
        QVERIFY(image);
        QCOMPARE(image->format(), ImageFormat::Iso);
        QVERIFY(image->filesystem());
        QVERIFY(image->readerError().isEmpty());
        QVERIFY(!DiscImage::open(dir.filePath(QString::fromUtf8("été.bin")), &error));
        QCOMPARE(error, QString::fromUtf8("ouverture impossible : not a regular file: ") + dir.filePath("été.bin"));
    }

    void nintendoHeaders()
    {
        const auto us = parse(nintendoStart("GALE01", "  Super Smash Bros. Melee  "));
        QVERIFY(us);
        QCOMPARE(us->gameCode, QString("GALE01"));
        QCOMPARE(us->gameId4, QString("GALE"));
        QCOMPARE(us->makerCode, QString("01"));
        QCOMPARE(us->discNumber, 1);
        QCOMPARE(us->version, 2);
        QCOMPARE(us->region, 1);
        QCOMPARE(us->title, QString("Super Smash Bros. Melee"));

        QVERIFY(!parse(nintendoStart("GaLE01", "lower case")));
        // The six characters of the code have to be capital letters or digits; a dash is refused
        // just as the small letter above is.
        QVERIFY(!parse(nintendoStart("GAL-01", "punctuation")));
        QByteArray noMagic = nintendoStart("GALE01", "x");
        // The magic takes bytes 0x1C to 0x1F, so clearing the last one is enough to lose the
        // header.
        noMagic[0x1F] = 0;
        QVERIFY(!parse(noMagic));

        // 992 title bytes are taken whole; the byte at 0x400 never belongs to it.
        const auto longTitle = parse(nintendoStart("GALP01", QByteArray(992, 'T') + "UUUU"));
        QVERIFY(longTitle);
        QCOMPARE(longTitle->title, QString(992, 'T'));

        // Shift_JIS for Japanese codes; Latin-1 when the bytes are not Shift_JIS
        // or the code is not Japanese.
        const QByteArray sjis = QByteArray::fromHex("835b838b835f82cc936090e0");
        const auto jp = parse(nintendoStart("GZLJ01", sjis, 0));
        QVERIFY(jp);
        // Whether Qt can decode Shift_JIS depends on how it was built; without that codec this
        // title cannot be checked.
        if (QStringDecoder("Shift_JIS").isValid())
            QCOMPARE(jp->title, QString::fromUtf8("ゼルダの伝説"));
        // 0x82 opens a two-byte character that 0xFF cannot complete. The literal is split so that
        // the A is not taken into the hexadecimal escape.
        const QByteArray broken("\x82\xff" "A");
        QCOMPARE(parse(nintendoStart("GZLJ01", broken))->title, QString::fromLatin1(broken));
        QCOMPARE(parse(nintendoStart("GZLE01", sjis))->title, QString::fromLatin1(sjis));
        QCOMPARE(parse(nintendoStart("GZLj01", sjis)).has_value(), false);
    }

    void regionLabels_data()
    {
        QTest::addColumn<QString>("gameId4");
        QTest::addColumn<int>("region");
        QTest::addColumn<QString>("label");
        // A region word of 0 to 2 decides by itself; the fourth letter of the id counts when the
        // region is -1, meaning unset.
        QTest::newRow("word wins over letter") << "GALP" << 1 << QString::fromUtf8("États-Unis");
        QTest::newRow("word 0") << "GALE" << 0 << "Japon";
        QTest::newRow("word 2") << "GALJ" << 2 << "Europe";
        QTest::newRow("letter E") << "GALE" << -1 << QString::fromUtf8("États-Unis");
        QTest::newRow("letter J") << "GALJ" << -1 << "Japon";
        for (const char c : QByteArray("PDFSIUXY"))
            QTest::newRow(QByteArray("letter ").append(c).constData()) << QString("GAL") + QChar(c) << -1 << "Europe";
        QTest::newRow("letter K") << "GALK" << -1 << "";
        // Three characters leave no fourth letter to look at, which gives an empty label.
        QTest::newRow("short id") << "GAL" << -1 << "";
    }
    void regionLabels()
    {
        QFETCH(QString, gameId4);
        QFETCH(int, region);
        QFETCH(QString, label);
        qvrl::NintendoHeader h;
        h.gameId4 = gameId4;
        h.region = region;
        QCOMPARE(h.regionLabel(), label);
    }

    void headerTestIsIndependentOfLayout()
    {
        QTemporaryDir dir;
        // Region word outside 0..2 leaves the region unset.
        QByteArray iso = sampleVolume().bytes();
        // ISO 9660 leaves the first 16 sectors to the system, so a GameCube header fits there
        // without disturbing the volume. One file then carries both.
        iso.replace(0, 0x460, nintendoStart("GALE01", "Both", 7));
        auto both = DiscImage::open(writeFileIn(dir, "both.iso", iso));
        QVERIFY(both && both->header());
        QCOMPARE(both->format(), ImageFormat::Iso);
        QCOMPARE(both->header()->region, -1);

        // 1120 + 100 bytes end long before offset 32768: the layout is unknown, but the header is
        // still read.
        auto alone = DiscImage::open(writeFileIn(dir, "gc.iso", nintendoStart("GALE01", "Alone") + QByteArray(100, 0)));
        QVERIFY(alone && alone->header());
        QCOMPARE(alone->format(), ImageFormat::Unknown);
        QCOMPARE(alone->header()->title, QString("Alone"));

        // Shorter than 1120 bytes: no header even with the magic in place.
        auto tiny = DiscImage::open(writeFileIn(dir, "tiny.iso", nintendoStart("GALE01", "Tiny").left(1119)));
        QVERIFY(tiny);
        QVERIFY(!tiny->header());

        QCOMPARE(qvrl::imageFormatLabel(ImageFormat::Iso), QString("ISO 9660 (secteurs de 2048 octets)"));
        QCOMPARE(qvrl::imageFormatLabel(ImageFormat::RawCd),
                 QString("image CD brute BIN/IMG (secteurs de 2352 octets)"));
        // A value outside the enumeration falls back to the unknown label.
        QCOMPARE(qvrl::imageFormatLabel(ImageFormat(7)), QString("format inconnu"));
    }
};

QTEST_GUILESS_MAIN(TestDiscImage)
#include "tst_discimage.moc"
