// The AFS table reader and the four-byte signature text.
#include "disc/ps2/afs.h"
#include "support/afsimage.h"
#include "support/memorysource.h"

#include <QtTest>

using testsupport::AfsFixtureEntry;
using testsupport::makeAfs;
using testsupport::MemorySource;
using testsupport::putU32le;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reduces a parse to one string: the FormatError text when the archive is refused, a null QString
// when it is accepted. Another exception type is not caught here and fails the calling test
// instead of passing as a refusal.
QString readError(const Bytes& bytes)
{
    try {
        ps2::readAfs(MemorySource(bytes));
    } catch (const ps2::FormatError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

// A header declaring `count` entries, all of them empty, with no name table.
Bytes emptyEntries(std::uint32_t count, std::uint64_t size)
{
    // The fourth magic byte stays zero from the fill. Callers pass at least 16 bytes, so the count
    // at offset 4 has room, and the final resize pins the length on which the truncation cases
    // depend.
    Bytes b(size, 0);
    b[0] = 'A', b[1] = 'F', b[2] = 'S';
    putU32le(b, 4, count);
    b.resize(size);
    return b;
}

} // namespace

class TestAfs : public QObject {
    Q_OBJECT
private slots:
    void readsEntriesAndNames()
    {
        const std::string longName(32, 'N');
        // With three entries the data starts at 40: 8 header bytes, 3 * 8 for the offset and size
        // pairs, and 8 for the pair that locates the name table. The first entry's six bytes put
        // the third at 46, as the empty one takes no room.
        const Bytes bytes = makeAfs({{{'T', 'I', 'M', '2', 0, 1}, "FACE.TM2"}, {{}, "EMPTY"}, {{9, 9, 9, 9}, longName}},
                                    true);
        const ps2::AfsTable t = ps2::readAfs(MemorySource(bytes));
        QVERIFY(t.hasNameTable);
        QCOMPARE(t.entries.size(), std::size_t(3));
        QCOMPARE(t.entries[0].offset, 40u);
        QCOMPARE(t.entries[0].size, 6u);
        QCOMPARE(t.entries[0].name, std::string("FACE.TM2"));
        QCOMPARE(t.entries[1].size, 0u);
        QCOMPARE(t.entries[1].name, std::string("EMPTY"));
        QCOMPARE(t.entries[2].offset, 46u);
        QCOMPARE(t.entries[2].name, longName);

        // A full 32-byte name stops there even when the record goes on.
        Bytes unterminated = bytes;
        // The name table's pair follows the three entry pairs, at 8 + 3 * 8 = 32. Joining two
        // bytes of the offset is enough while the table starts below 65536.
        const std::uint32_t namesAt = unterminated[32] | unterminated[33] << 8;
        // Records are 48 bytes, so the third begins at 96 and its byte 32 is the first one after
        // the name field. A reader that ran on to a zero byte would return the X too.
        unterminated[namesAt + 2 * 48 + 32] = 'X';
        QCOMPARE(ps2::readAfs(MemorySource(unterminated)).entries[2].name, longName);
    }

    void recognition()
    {
        const Bytes seven = {'A', 'F', 'S', 0, 0, 0, 0};
        QVERIFY(!ps2::isAfs(MemorySource(seven)));
        QCOMPARE(readError(seven), QString("not an AFS archive"));
        const Bytes space = {'A', 'F', 'S', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QVERIFY(!ps2::isAfs(MemorySource(space)));
        QCOMPARE(readError(space), QString("not an AFS archive"));
        // Eight bytes hold the magic and the count, which is enough to be recognised but not to be
        // read: even a count of zero needs 16 bytes.
        const Bytes eight = {'A', 'F', 'S', 0, 0, 0, 0, 0};
        QVERIFY(ps2::isAfs(MemorySource(eight)));
        QCOMPARE(readError(eight), QString("AFS entry table truncated"));
    }

    void emptyArchive()
    {
        const ps2::AfsTable plain = ps2::readAfs(MemorySource(emptyEntries(0, 16)));
        QVERIFY(plain.entries.empty());
        QVERIFY(!plain.hasNameTable);
        // A name table of no records still counts as present.
        const ps2::AfsTable named = ps2::readAfs(MemorySource(makeAfs({}, true)));
        QVERIFY(named.entries.empty());
        QVERIFY(named.hasNameTable);
    }

    void tableLimits()
    {
        // The count is judged before the size of the source.
        QCOMPARE(readError(emptyEntries(1000001, 16)), QString("AFS entry count too large"));
        QCOMPARE(readError(emptyEntries(1000000, 16)), QString("AFS entry table truncated"));
        // A table takes 16 + 8 * count bytes, the 16 being the header and the name table's pair.
        // Five entries need 56, and 55 is refused.
        QCOMPARE(readError(emptyEntries(5, 16 + 8 * 5)), QString());
        QCOMPARE(readError(emptyEntries(5, 16 + 8 * 5 - 1)), QString("AFS entry table truncated"));
    }

    void entryBounds()
    {
        Bytes bytes = makeAfs({{{1}, ""}, {{2}, ""}, {{3}, ""}, {{4, 4}, ""}}, false);
        QCOMPARE(bytes.size(), std::size_t(16 + 32 + 5)); // the last entry ends the file
        QCOMPARE(readError(bytes), QString());
        Bytes longer = bytes;
        // Entry 3 starts at 51 and its size field is at 8 + 24 + 4 = 36. Raising the size from 2
        // to 3 makes it end at 54 in a 53-byte file.
        putU32le(longer, 8 + 8 * 3 + 4, 3);
        QCOMPARE(readError(longer), QString("AFS entry 3 outside archive"));
        Bytes past = bytes;
        putU32le(past, 8 + 8 * 1, std::uint32_t(bytes.size() + 1));
        QCOMPARE(readError(past), QString("AFS entry 1 outside archive"));
        // An empty entry may point anywhere.
        Bytes nowhere = bytes;
        putU32le(nowhere, 8, 0xFFFFFFF0u);
        putU32le(nowhere, 12, 0);
        QCOMPARE(readError(nowhere), QString());
    }

    void unusableNameTables()
    {
        const Bytes named = makeAfs({{{1, 2, 3, 4}, "ONE"}, {{5}, "TWO"}}, true);
        const std::uint64_t pair = 8 + 8 * 2;
        const std::uint32_t namesAt = named[pair] | named[pair + 1] << 8;
        struct Case {
            const char* what;
            std::uint32_t offset, size;
        } cases[] = {
            {"no table", 0, 96},
            {"one byte short of the records", namesAt, 95},
            {"declared larger than the file", namesAt, 97},
            {"offset past the end", std::uint32_t(named.size() + 1), 96},
        };
        // A name table that cannot be used costs the names, not the archive: readAfs must return
        // normally and leave both names blank. Two records need 2 * 48 = 96 bytes, which is why 95
        // is rejected.
        for (const Case& c : cases) {
            Bytes b = named;
            putU32le(b, pair, c.offset);
            putU32le(b, pair + 4, c.size);
            const ps2::AfsTable t = ps2::readAfs(MemorySource(b));
            QVERIFY2(!t.hasNameTable, c.what);
            QVERIFY2(t.entries[0].name.empty() && t.entries[1].name.empty(), c.what);
        }
    }

    void describeMagic_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<QString>("text");
        // The declared size decides first, so these two rows work with an empty source: 0 and 3
        // give a fixed text and nothing is read. From 4 up, the first four bytes are shown as text
        // if all lie between space and tilde, else all as hexadecimal.
        QTest::newRow("empty") << QByteArray() << 0u << "(empty)";
        QTest::newRow("tiny is not read") << QByteArray() << 3u << "(tiny)";
        QTest::newRow("printable") << QByteArray("TIM2") << 4u << "TIM2";
        QTest::newRow("space and tilde") << QByteArray(" ~a~") << 9u << " ~a~";
        QTest::newRow("mpeg pack") << QByteArray("\x00\x00\x01\xba", 4) << 4u << "000001ba";
        QTest::newRow("tab") << QByteArray("AB\tC") << 4u << "41420943";
        QTest::newRow("delete") << QByteArray("AB\x7f" "C") << 4u << "41427f43";
        QTest::newRow("high byte") << QByteArray("\xe9tes") << 4u << "e9746573";
        QTest::newRow("elf") << QByteArray("\x7f" "ELF") << 4u << "7f454c46";
    }
    void describeMagic()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, size);
        QFETCH(QString, text);
        const MemorySource source(Bytes(bytes.begin(), bytes.end()));
        QCOMPARE(QString::fromStdString(ps2::describeMagic(source, 0, size)), text);
    }

    void describeMagicReadsAtOffset()
    {
        const MemorySource source(Bytes{0, 0, 'T', 'I', 'M', '2'});
        QCOMPARE(ps2::describeMagic(source, 2, 4), std::string("TIM2"));
        // A stretch that claims bytes the source lacks is the source's error.
        QVERIFY_THROWS_EXCEPTION(ps2::FormatError, ps2::describeMagic(source, 4, 4));
    }
};

QTEST_GUILESS_MAIN(TestAfs)
#include "tst_afs.moc"
