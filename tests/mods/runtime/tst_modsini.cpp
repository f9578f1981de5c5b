// mods.ini: which lines count, the on/off value and rank they give, the
// priority order of the records, and the exact bytes written back.
#include "mods/runtime/modsini.h"
#include "support/modfixture.h"

#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Builds records whose bytes not set here are zero. An enabled list shorter than ids reads as 0
// past its end. The patches pointer stays null while patch_count carries the starting position, so
// these records suit the mods.ini functions and must not be handed to code that walks patches.
std::vector<ModRecord> records(const QList<QByteArray>& ids, const QList<int>& enabled = {})
{
    std::vector<ModRecord> mods(std::size_t(ids.size()));
    for (int i = 0; i < ids.size(); ++i) {
        // Zeroing first is what ends a shorter id with a NUL, since the copy below brings none of
        // its own.
        std::memset(&mods[std::size_t(i)], 0, sizeof(ModRecord));
        // The cap lets an id of 65 bytes through whole, which leaves no NUL within those bytes;
        // the refusal test relies on that.
        std::memcpy(mods[std::size_t(i)].id, ids[i].constData(), std::size_t(qMin<qsizetype>(ids[i].size(), 65)));
        mods[std::size_t(i)].enabled = std::uint32_t(enabled.value(i, 0));
        mods[std::size_t(i)].patch_count = std::uint32_t(i); // tells records apart after moves
    }
    return mods;
}

// Reads an id up to its first NUL, so it is fit only for records with a terminated id.
QList<QByteArray> idsOf(const std::vector<ModRecord>& mods)
{
    QList<QByteArray> ids;
    for (const ModRecord& m : mods)
        ids << QByteArray(m.id);
    return ids;
}

const QByteArray kHeader = testsupport::modsIniHeader();

} // namespace

class TestModsIni : public QObject {
    Q_OBJECT

private slots:
    // The default of 7 can't be mistaken for a parsed 0 or 1, so a 7 in a row proves that no line
    // set the value. Rank -1 likewise means that no valid line names the id.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<int>("enabled"); // with a default of 7
        QTest::addColumn<int>("rank");
        QTest::newRow("plain line") << QByteArray("a=1\n") << QByteArray("a") << 1 << 0;
        QTest::newRow("carriage return") << QByteArray("a=1\r\n") << QByteArray("a") << 1 << 0;
        QTest::newRow("trailing spaces and returns") << QByteArray("a=1  \r \r\n") << QByteArray("a") << 1 << 0;
        QTest::newRow("last line without line feed") << QByteArray("b=1\na=0") << QByteArray("a") << 0 << 1;
        // Read with the next row: the same text misses for "a" and hits for " a", because blanks
        // are dropped at the end of a line but kept at its start.
        QTest::newRow("leading space is part of the key") << QByteArray(" a=1\n") << QByteArray("a") << 7 << -1;
        QTest::newRow("key with a leading space") << QByteArray(" a=1\n") << QByteArray(" a") << 1 << 0;
        QTest::newRow("last value wins, first line ranks")
            << QByteArray("x=1\na=1\ny=0\na=0\n") << QByteArray("a") << 0 << 1;
        // Spaces around the equals sign, a value other than 0 or 1, a missing value, a missing
        // sign and an empty key make a line invalid. Such lines take no number, so b still ranks
        // 0.
        QTest::newRow("invalid lines do not count")
            << QByteArray("a = 1\na=2\na=\na\n=1\nb=1\n") << QByteArray("b") << 1 << 0;
        QTest::newRow("invalid lines set nothing")
            << QByteArray("a = 1\na=2\na=\na\n") << QByteArray("a") << 7 << -1;
        QTest::newRow("comment") << QByteArray("#a=1\nb=0\n") << QByteArray("a") << 7 << -1;
        // The header adds nothing to the count, and a repeated key counts again: gone takes 0 and
        // 1, other takes 2, a takes 3.
        QTest::newRow("lines of other mods count in ranks")
            << QByteArray(kHeader + "gone=1\ngone=1\nother=0\na=1\n") << QByteArray("a") << 1 << 3;
        // The last equals sign ends the key, so earlier ones belong to it.
        QTest::newRow("key holding = and spaces")
            << QByteArray("a b=c=1\n") << QByteArray("a b=c") << 1 << 0;
        QTest::newRow("case matters") << QByteArray("A=1\n") << QByteArray("a") << 7 << -1;
        QTest::newRow("prefix is no match") << QByteArray("ab=1\n") << QByteArray("a") << 7 << -1;
        QTest::newRow("empty text") << QByteArray("") << QByteArray("a") << 7 << -1;
        QTest::newRow("blank lines") << QByteArray("\n\n\na=1\n\n") << QByteArray("a") << 1 << 0;
    }
    void reading()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, id);
        QFETCH(int, enabled);
        QFETCH(int, rank);
        QCOMPARE(mods_ini_enabled(text.constData(), id.constData(), 7), enabled);
        QCOMPARE(mods_ini_rank(text.constData(), id.constData()), rank);
        // With no text the caller's default comes back unchanged; 5 instead of 7 shows that it
        // isn't a fixed value.
        QCOMPARE(mods_ini_enabled(nullptr, id.constData(), 5), 5);
        QCOMPARE(mods_ini_rank(nullptr, id.constData()), -1);
    }

    void sorting_data()
    {
        QTest::addColumn<QList<QByteArray>>("ids");
        QTest::addColumn<QByteArray>("text"); // null: no state file
        QTest::addColumn<QList<QByteArray>>("order");
        QTest::newRow("ranked first, then by id")
            << QList<QByteArray>{"a", "c", "b"} << QByteArray("b=0\na=1\n") << QList<QByteArray>{"b", "a", "c"};
        // The hyphen (0x2D) sorts before the dot (0x2E), so a-mod precedes a.mod by plain byte
        // comparison.
        QTest::newRow("no state file: byte order")
            << QList<QByteArray>{"pack-b", "a.mod", "a-mod"} << QByteArray()
            << QList<QByteArray>{"a-mod", "a.mod", "pack-b"};
        QTest::newRow("unranked follow in id order")
            << QList<QByteArray>{"z", "m", "q", "a"} << QByteArray("q=1\n") << QList<QByteArray>{"q", "a", "m", "z"};
        // Here b has rank 1 and a has rank 3. The gaps left by gone and other don't matter, only
        // which rank is lower.
        QTest::newRow("ranks count lines of missing mods")
            << QList<QByteArray>{"a", "b"} << QByteArray("gone=1\nb=1\nother=0\na=0\n") << QList<QByteArray>{"b", "a"};
        QTest::newRow("one record") << QList<QByteArray>{"x"} << QByteArray("x=1\n") << QList<QByteArray>{"x"};
    }
    void sorting()
    {
        QFETCH(QList<QByteArray>, ids);
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, order);
        std::vector<ModRecord> mods = records(ids);
        // constData() of a null QByteArray still points to an empty string, so the null pointer
        // for a missing state file has to be passed explicitly.
        mods_sort_by_ini(mods.data(), std::uint32_t(mods.size()), text.isNull() ? nullptr : text.constData());
        QCOMPARE(idsOf(mods), order);
        // Whole records move, not only their ids.
        for (const ModRecord& m : mods)
            QCOMPARE(QByteArray(m.id), ids[int(m.patch_count)]);
    }

    // Equal ids keep their former order (the position breaks the tie).
    void sortIsStable()
    {
        // Positions 0 and 2 hold b, which is ranked; 1 and 3 hold a, which is not. The expected 0,
        // 2, 1, 3 thus checks ties among ranked and unranked records alike.
        std::vector<ModRecord> mods = records({"b", "a", "b", "a"});
        mods_sort_by_ini(mods.data(), 4, "b=1\n");
        QList<std::uint32_t> positions;
        for (const ModRecord& m : mods)
            positions << m.patch_count;
        QCOMPARE(positions, (QList<std::uint32_t>{0, 2, 1, 3}));
        mods_sort_by_ini(nullptr, 0, nullptr);
    }

    void writing()
    {
        // The ids are deliberately out of byte order: the writer keeps the array's order, so a
        // caller who wants priority order must sort first. Enabled 5 is written as 1, since any
        // nonzero value counts as on.
        const std::vector<ModRecord> mods = records({"hd.textures", "a-mod", "x_y"}, {1, 0, 5});
        const QByteArray expected = kHeader + "hd.textures=1\na-mod=0\nx_y=1\n";
        // A literal length pins the header itself; the comparisons below use kHeader on both sides
        // of the round trip and would follow a change to it.
        QCOMPARE(kHeader.size(), 102);
        char buffer[512];
        // The returned length leaves out the terminating NUL, although the buffer must have room
        // for it. A return of 0 means that nothing usable was written.
        QCOMPARE(mods_ini_write(mods.data(), 3, buffer, sizeof buffer), std::uint64_t(expected.size()));
        QCOMPARE(QByteArray(buffer), expected);
        // Exactly the room for the text and its NUL, then one byte less.
        QCOMPARE(mods_ini_write(mods.data(), 3, buffer, std::uint64_t(expected.size() + 1)),
                 std::uint64_t(expected.size()));
        QCOMPARE(mods_ini_write(mods.data(), 3, buffer, std::uint64_t(expected.size())), std::uint64_t(0));
        QCOMPARE(mods_ini_write(mods.data(), 0, buffer, sizeof buffer), std::uint64_t(kHeader.size()));
        QCOMPARE(QByteArray(buffer), kHeader);
        QCOMPARE(mods_ini_write(mods.data(), 0, buffer, std::uint64_t(kHeader.size())), std::uint64_t(0));
        QCOMPARE(mods_ini_write(mods.data(), 0, nullptr, 100), std::uint64_t(0));

        // What is written reads back as it was.
        QCOMPARE(mods_ini_enabled(buffer, "a-mod", 1), 1); // header only: the default
        // Fills the buffer again, as the reads below need the three mod lines. Position becomes
        // rank: x_y is third, so it reads back as 2.
        mods_ini_write(mods.data(), 3, buffer, sizeof buffer);
        QCOMPARE(mods_ini_enabled(buffer, "a-mod", 1), 0);
        QCOMPARE(mods_ini_enabled(buffer, "x_y", 0), 1);
        QCOMPARE(mods_ini_rank(buffer, "x_y"), 2);
    }

    // An id that could not have come from mod.json could add lines of its own.
    void writingRefusesBadIds_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("line feed") << QByteArray("evil\nother=1");
        QTest::newRow("carriage return") << QByteArray("a\r");
        QTest::newRow("capital") << QByteArray("Mod");
        QTest::newRow("blank") << QByteArray("a b");
        QTest::newRow("equals sign") << QByteArray("a=1");
        // The copy fills 65 bytes with letters, so the writer has to bound its search for the NUL
        // instead of trusting that one exists.
        QTest::newRow("65 bytes, no terminator") << QByteArray(65, 'a');
    }
    void writingRefusesBadIds()
    {
        QFETCH(QByteArray, id);
        // A valid record comes first to show that one bad id refuses the whole text, not just its
        // own line.
        const std::vector<ModRecord> mods = records({"good", id});
        char buffer[1024];
        QCOMPARE(mods_ini_write(mods.data(), 2, buffer, sizeof buffer), std::uint64_t(0));
        // The longest accepted id has 64 bytes; with "=1" and the line feed its line takes 67
        // bytes after the header.
        const std::vector<ModRecord> longest = records({QByteArray(64, 'z')}, {1});
        QCOMPARE(mods_ini_write(longest.data(), 1, buffer, sizeof buffer), std::uint64_t(kHeader.size() + 67));
    }
};

QTEST_GUILESS_MAIN(TestModsIni)
#include "tst_modsini.moc"
