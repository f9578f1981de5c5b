// The ELF32 MIPS reader: every refusal on damaged headers, the counting rules,
// and a field-by-field comparison with binutils on executables built here.
#include "disc/ps2/elf.h"
#include "support/elfimage.h"
#include "support/ps2disc.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using testsupport::ElfImage;

namespace {

// Gives the refusal text, or a null QString when the image parses, which is how the cases with an
// empty error succeed.
QString parseError(const ElfImage& image)
{
    try {
        ps2::parseElf(image.span());
    } catch (const ps2::FormatError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

struct Mutation {
    const char* what;
    std::function<void(ElfImage&)> apply;
    const char* error; // empty: the file must still parse
};

// --- binutils side of the comparison -------------------------------------

struct ToolSegment {
    QString type;
    quint32 offset, vaddr, fileSize, memSize, flags;
};
struct ToolSection {
    QString name, type;
    quint32 addr, offset, size, flags;
};
// phnum and shnum come from the file header while the lists come from the printed rows. Comparing
// the parser with both shows up a row that a pattern failed to match.
struct ToolView {
    quint32 entry = 0, flags = 0, phnum = 0, shnum = 0;
    QString type;
    QList<ToolSegment> segments;
    QList<ToolSection> sections;
    std::map<QString, quint64> symbolTables; // table name -> entries
};

// Stops the whole run, because a value that is not hexadecimal means readelf's output no longer
// has the expected shape. A label that is not found captures an empty string and ends here too,
// when its value is passed through hex().
quint32 hex(const QString& text)
{
    bool ok = false;
    const quint32 v = text.toUInt(&ok, 16);
    if (!ok)
        qFatal("bad hexadecimal in readelf output: %s", qPrintable(text));
    return v;
}

// Runs readelf once and picks the numbers out of its text with one pattern per kind of row. -W
// matters: without it long rows can wrap, and the patterns expect a header on a single line.
ToolView readelfView(const QString& readelf, const QString& file)
{
    QProcess p;
    p.start(readelf, {"-W", "-h", "-l", "-S", "-s", file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("readelf failed: %s", p.readAllStandardError().constData());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());

    ToolView v;
    // Returns the first word after a label that starts a line. Flags prints as a number, a comma
    // and then names, so the caller removes the comma and the leading 0x.
    auto field = [&](const char* label) {
        const QRegularExpression re(QString("^\\s*%1:\\s*(\\S+)").arg(QRegularExpression::escape(label)),
                                    QRegularExpression::MultilineOption);
        return re.match(out).captured(1);
    };
    v.type = field("Type");
    v.entry = hex(field("Entry point address").mid(2));
    v.flags = hex(field("Flags").remove(',').mid(2));
    v.phnum = field("Number of program headers").toUInt();
    v.shnum = field("Number of section headers").toUInt();

    const QRegularExpression seg("^\\s+([A-Z_0-9]+)\\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ 0x([0-9a-f]+) "
                                 "0x([0-9a-f]+) (.{3}) 0x[0-9a-f]+$",
                                 QRegularExpression::MultilineOption);
    for (auto it = seg.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        const QString f = m.captured(6);
        // readelf prints a fixed three-character column with blanks for absent rights, so letters
        // are tested by position: "R E" becomes 4 + 1 = 5.
        const quint32 flags = (f[0] == 'R' ? 4 : 0) | (f[1] == 'W' ? 2 : 0) | (f[2] == 'E' ? 1 : 0);
        v.segments.append({m.captured(1), hex(m.captured(2)), hex(m.captured(3)), hex(m.captured(4)),
                           hex(m.captured(5)), flags});
    }

    // The name may be empty, as it is for section 0, so the pattern cannot demand a character
    // there.
    const QRegularExpression sec("^\\s+\\[\\s*\\d+\\] (.*?)\\s+([A-Z_0-9]+)\\s+([0-9a-f]{8}) ([0-9a-f]{6,}) "
                                 "([0-9a-f]{6,}) [0-9a-f]+ (.{3})",
                                 QRegularExpression::MultilineOption);
    for (auto it = sec.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        quint32 flags = 0;
        for (QChar c : m.captured(6)) {
            // Letters outside these five add nothing, and the five bits together make 0x37, the
            // mask matchesBinutils() applies to the parser's flags. "AX" gives 0x2 + 0x4 = 6.
            flags |= c == 'W' ? 0x1 : c == 'A' ? 0x2 : c == 'X' ? 0x4 : c == 'M' ? 0x10 : c == 'S' ? 0x20 : 0;
        }
        v.sections.append({m.captured(1).trimmed(), m.captured(2), hex(m.captured(3)), hex(m.captured(4)),
                           hex(m.captured(5)), flags});
    }

    const QRegularExpression sym("^Symbol table '([^']*)' contains (\\d+) entries:$",
                                 QRegularExpression::MultilineOption);
    for (auto it = sym.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        v.symbolTables[m.captured(1)] = m.captured(2).toULongLong();
    }
    return v;
}

// Numbers for the type names binutils prints; names outside the table are
// compared on their other fields only.
const std::map<QString, quint32> kSegmentTypes = {
    {"NULL", 0}, {"LOAD", 1}, {"DYNAMIC", 2}, {"INTERP", 3}, {"NOTE", 4}, {"PHDR", 6},
    {"REGINFO", 0x70000000}, {"ABIFLAGS", 0x70000003}, {"GNU_STACK", 0x6474e551},
};
// Sections need a table of their own since the same word has another number here: DYNAMIC is 2 for
// a segment and 6 for a section, NOTE is 4 and 7.
const std::map<QString, quint32> kSectionTypes = {
    {"NULL", 0}, {"PROGBITS", 1}, {"SYMTAB", 2}, {"STRTAB", 3}, {"HASH", 5}, {"DYNAMIC", 6},
    {"NOTE", 7}, {"NOBITS", 8}, {"REL", 9}, {"DYNSYM", 11}, {"INIT_ARRAY", 14}, {"FINI_ARRAY", 15},
    {"MIPS_REGINFO", 0x70000006}, {"MIPS_ABIFLAGS", 0x7000002a},
};

// Stream-buffer iterators copy raw bytes without skipping whitespace. A file that cannot be opened
// gives an empty vector, which parseElf then refuses as a truncated header.
std::vector<std::uint8_t> readAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Apart from matchesBinutils(), the tests start from an ElfImage: two program headers, the first
// loadable, and four sections in the order null, .text, .symtab, .shstrtab. Plain numbers passed
// to the put functions are byte offsets in the ELF32 file header; added to programHeader() or
// sectionHeader() they are offsets within that table entry.
class TestElf : public QObject {
    Q_OBJECT
private slots:
    void headerOnlyFile()
    {
        ElfImage image;
        // 52 bytes is the whole ELF32 header. Offsets 44 and 48 hold the two header counts, 28 and
        // 32 the table offsets; the counts must go to zero because the tables themselves have been
        // cut off.
        image.bytes.resize(52);
        image.put16(44, 0);
        image.put16(48, 0);
        image.put32(28, 52); // empty tables right at the end are inside the file
        image.put32(32, 0);
        const ps2::ElfInfo info = ps2::parseElf(image.span());
        QCOMPARE(info.type, std::uint16_t(2));
        QCOMPARE(info.machine, std::uint16_t(8));
        QCOMPARE(info.entry, ElfImage::kEntry);
        QVERIFY(info.segments.empty());
        QVERIFY(info.sections.empty());
        QCOMPARE(info.symbolCount, std::uint64_t(0));

        image.bytes.resize(51);
        QCOMPARE(parseError(image), QString("ELF header truncated"));
    }

    void readsEveryHeader()
    {
        ElfImage image;
        const ps2::ElfInfo info = ps2::parseElf(image.span());
        QCOMPARE(info.flags, ElfImage::kR5900Flags);
        QVERIFY(info.isR5900);
        QCOMPARE(info.segments.size(), std::size_t(2));
        const ps2::ElfSegment& load = info.segments[0];
        QCOMPARE(load.type, 1u);
        QCOMPARE(load.vaddr, ElfImage::kLoadVaddr);
        QCOMPARE(load.fileSize, std::uint32_t(image.bytes.size()));
        QCOMPARE(load.memSize, std::uint32_t(image.bytes.size() + 0x100));
        QCOMPARE(load.flags, 5u);
        QCOMPARE(info.segments[1].type, 0x70000000u);
        QCOMPARE(info.segments[1].offset, 0x40u);

        QCOMPARE(info.sections.size(), std::size_t(4));
        QCOMPARE(info.sections[0].name, std::string());
        QCOMPARE(info.sections[1].name, std::string(".text"));
        // 0x2 for allocated plus 0x4 for executable. The segment's 5 above is 4 for readable plus
        // 1 for executable, as the two kinds of header number their flags differently.
        QCOMPARE(info.sections[1].flags, 6u);
        QCOMPARE(info.sections[1].addr, ElfImage::kLoadVaddr);
        QCOMPARE(info.sections[2].name, std::string(".symtab"));
        QCOMPARE(info.sections[2].offset, ElfImage::kSymtabOff);
        QCOMPARE(info.sections[3].name, std::string(".shstrtab"));
        QCOMPARE(info.sections[3].size, image.namesSize);
        QCOMPARE(info.symbolCount, std::uint64_t(2));
    }

    void refusals()
    {
        // Positions of the headers within the file. In a program header +4 is the file offset, +8
        // the address and +20 the memory size; in a section header +16 is the offset, +20 the size
        // and +36 the entry size.
        const std::uint64_t load = ElfImage::programHeader(0);
        const std::uint64_t other = ElfImage::programHeader(1);
        const std::uint64_t symtab = ElfImage::sectionHeader(2);
        const std::uint64_t names = ElfImage::sectionHeader(3);
        // Many limits are tested one step outside: 31 and 39 are one less than the 32 and 40 bytes
        // of the two header types, and the 48-byte symbol table placed 47 bytes before the end
        // runs one byte over. A segment may end at 2^32 exactly: with memory size m, address 2^32
        // - m parses and one more is refused. Cases with an empty error show where a check does
        // not apply.
        const std::vector<Mutation> cases = {
            {"bad magic", [](ElfImage& e) { e.put8(1, 'e'); }, "not an ELF file"},
            {"64-bit class", [](ElfImage& e) { e.put8(4, 2); }, "not ELF32"},
            {"big-endian", [](ElfImage& e) { e.put8(5, 2); }, "not little-endian ELF"},
            {"x86 machine", [](ElfImage& e) { e.put16(18, 3); }, "ELF machine is not MIPS"},
            {"257 program headers", [](ElfImage& e) { e.put16(44, 257); }, "too many ELF headers"},
            {"257 section headers", [](ElfImage& e) { e.put16(48, 257); }, "too many ELF headers"},
            {"program header size 31", [](ElfImage& e) { e.put16(42, 31); }, "bad program header size"},
            {"section header size 39", [](ElfImage& e) { e.put16(46, 39); }, "bad section header size"},
            {"no program headers, size 0", [](ElfImage& e) { e.put16(44, 0); e.put16(42, 0); }, ""},
            {"no section headers, size 0", [](ElfImage& e) { e.put16(48, 0); e.put16(46, 0); }, ""},
            {"empty program table past the end",
             [](ElfImage& e) { e.put16(44, 0); e.put32(28, std::uint32_t(e.bytes.size() + 1)); },
             "read out of bounds: program headers"},
            {"section table past the end", [](ElfImage& e) { e.put32(32, std::uint32_t(e.bytes.size() - 40)); },
             "read out of bounds: section headers"},
            {"loadable data past the end", [&](ElfImage& e) { e.put32(load + 4, 8); },
             "read out of bounds: loadable segment data"},
            {"non-loadable data past the end is listed", [&](ElfImage& e) { e.put32(other + 4, 0xFFFFFF00u); },
             ""},
            {"mem size below file size", [&](ElfImage& e) { e.put32(load + 20, std::uint32_t(e.bytes.size() - 1)); },
             "segment mem_size < file_size"},
            {"segment ending at 2^32", [&](ElfImage& e) { e.put32(load + 8, std::uint32_t(0 - (e.bytes.size() + 0x100))); },
             ""},
            {"segment ending one byte past 2^32",
             [&](ElfImage& e) { e.put32(load + 8, std::uint32_t(0 - (e.bytes.size() + 0x100) + 1)); },
             "segment wraps address space"},
            {"name table past the end", [&](ElfImage& e) { e.put32(names + 20, 0x1000); },
             "read out of bounds: sub-span"},
            {"symbol table past the end", [&](ElfImage& e) { e.put32(symtab + 16, std::uint32_t(e.bytes.size() - 47)); },
             "read out of bounds: symbol table"},
            {"narrow symbol entries are not range-tested",
             [&](ElfImage& e) { e.put32(symtab + 16, 0xFFFFFF00u); e.put32(symtab + 36, 15); }, ""},
            {"empty symbol table is not range-tested",
             [&](ElfImage& e) { e.put32(symtab + 16, 0xFFFFFF00u); e.put32(symtab + 20, 0); }, ""},
        };
        for (const Mutation& m : cases) {
            // A fresh image per case keeps the edits from adding up.
            ElfImage image;
            m.apply(image);
            QVERIFY2(parseError(image) == QString(m.error),
                     qPrintable(QString("%1: got \"%2\"").arg(m.what, parseError(image))));
        }
    }

    void headerCountLimit()
    {
        ElfImage image;
        // 256 non-loadable program headers placed past the original contents.
        const std::uint32_t table = std::uint32_t(image.bytes.size());
        // 256 headers of 32 bytes take 8192 bytes. Moving the table to the end leaves the sections
        // where they are, and the original loadable header drops out of it. 256 is the largest
        // count accepted; refusals() tests 257.
        image.growTo(table + 256 * 32);
        image.put32(28, table);
        image.put16(44, 256);
        const ps2::ElfInfo info = ps2::parseElf(image.span());
        QCOMPARE(info.segments.size(), std::size_t(256));
    }

    void machineVariant_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("r5900");
        // Bits 16 to 23 carry the variant, and 0x92 there means R5900. The second row sets all the
        // bits around that field, the third has 0x91 in it and the last has zero.
        QTest::newRow("R5900 alone") << 0x00920000u << true;
        QTest::newRow("R5900 with other bits") << 0xFF92FFFFu << true;
        QTest::newRow("neighbouring variant") << 0x20914001u << false;
        QTest::newRow("no variant") << 0x70001007u << false;
    }
    void machineVariant()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, r5900);
        QCOMPARE(ps2::parseElf(ElfImage(flags).span()).isR5900, r5900);
    }

    void symbolCounting_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<quint32>("entrySize");
        QTest::addColumn<bool>("second");
        QTest::addColumn<quint64>("count");
        // The count is size / entrySize rounded down, less one for the null symbol, and not below
        // zero: 40 / 16 gives 2, so 1, while 8 / 16 gives 0 and must not wrap to a huge number.
        // Entries narrower than 16 bytes count as none. Two tables of 48 bytes give 2 + 2.
        QTest::newRow("two entries") << 32u << 16u << false << quint64(1);
        QTest::newRow("null symbol only") << 16u << 16u << false << quint64(0);
        QTest::newRow("smaller than one entry") << 8u << 16u << false << quint64(0);
        QTest::newRow("entry size 15") << 32u << 15u << false << quint64(0);
        QTest::newRow("partial last entry") << 40u << 16u << false << quint64(1);
        QTest::newRow("two tables add up") << 48u << 16u << true << quint64(4);
    }
    void symbolCounting()
    {
        QFETCH(quint32, size);
        QFETCH(quint32, entrySize);
        QFETCH(bool, second);
        QFETCH(quint64, count);
        ElfImage image;
        const std::uint64_t symtab = ElfImage::sectionHeader(2);
        image.put32(symtab + 20, size);
        image.put32(symtab + 36, entrySize);
        // Copies type, offset, size and entry size. It has to follow the two edits above, so that
        // both tables have the row's size.
        if (second) // .text turned into a second static table over the same bytes
            for (int off : {4, 16, 20, 36})
                image.put32(ElfImage::sectionHeader(1) + off, image.span().readU32le(symtab + off));
        // A dynamic table is never counted.
        image.put32(ElfImage::sectionHeader(0) + 4, 11);
        // Type 11 is the dynamic symbol table. It gets a valid range and entry size, so a parser
        // that counted it would report two more.
        image.put32(ElfImage::sectionHeader(0) + 16, ElfImage::kSymtabOff);
        image.put32(ElfImage::sectionHeader(0) + 20, 48);
        image.put32(ElfImage::sectionHeader(0) + 36, 16);
        QCOMPARE(quint64(ps2::parseElf(image.span()).symbolCount), count);
    }

    void sectionNames()
    {
        {
            ElfImage image;
            image.put16(50, 0xFFFF); // no name table
            const ps2::ElfInfo info = ps2::parseElf(image.span());
            QCOMPARE(info.sections.size(), std::size_t(4));
            for (const ps2::ElfSection& s : info.sections)
                QVERIFY(s.name.empty());
        }
        {
            ElfImage image;
            image.put16(50, 4); // index equal to the count: no name table either
            QVERIFY(ps2::parseElf(image.span()).sections[1].name.empty());
        }
        {
            // The names sit at offsets 1 (.text), 7 (.symtab) and 15 (.shstrtab). With the size
            // cut to 11, bytes 7 to 10 remain and give .sym; offset 11 is the first outside, so it
            // yields an empty name, not an error.
            ElfImage image;
            // The table is cut inside ".symtab", so that name has no zero byte.
            image.put32(ElfImage::sectionHeader(3) + 20, 11);
            image.put32(ElfImage::sectionHeader(0), 11); // offset equal to the table size
            const ps2::ElfInfo info = ps2::parseElf(image.span());
            QCOMPARE(info.sections[0].name, std::string());
            QCOMPARE(info.sections[1].name, std::string(".text"));
            QCOMPARE(info.sections[2].name, std::string(".sym"));
            QCOMPARE(info.sections[3].name, std::string()); // offset 15 is past the table
        }
    }

    void matchesBinutils_data()
    {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("r5900");
        // This build has no C runtime, so the code supplies __start, the linker's default entry
        // point for MIPS, and loops as it has nowhere to return to.
        const QString freestanding = "int counter = 3;\n"
                                     "static int helper(int x) { return x * counter; }\n"
                                     "int compute(int v) { return helper(v) + 1; }\n"
                                     "void __start(void) { volatile int r = compute(7); (void)r; for (;;) {} }\n";
        QTest::newRow("R5900 freestanding")
            << QStringList{"-march=r5900", "-msoft-float", "-nostdlib", "-static", "-O1"} << freestanding << true;
        // Uses the compiler's defaults and the shared C library, which brings in a dynamic symbol
        // table.
        QTest::newRow("default with the C library")
            << QStringList{} << QString("#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n") << false;
    }
    void matchesBinutils()
    {
        QFETCH(QStringList, flags);
        QFETCH(QString, source);
        QFETCH(bool, r5900);
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVRL_SKIP_WITHOUT_TOOL("mipsel-linux-gnu-readelf", "binutils-mipsel-linux-gnu");
        const QString gcc = QStandardPaths::findExecutable("mipsel-linux-gnu-gcc");
        const QString readelf = QStandardPaths::findExecutable("mipsel-linux-gnu-readelf");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString c = dir.filePath("prog.c");
        const QString exe = dir.filePath("prog.elf");
        {
            // The scope closes the file, and so flushes the source, before the compiler reads it.
            QFile f(c);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(source.toUtf8());
        }
        QProcess cc;
        cc.start(gcc, flags + QStringList{c, "-o", exe});
        QVERIFY(cc.waitForFinished(60000));
        QVERIFY2(cc.exitCode() == 0, cc.readAllStandardError().constData());

        const std::vector<std::uint8_t> bytes = readAll(exe);
        const ps2::ElfInfo info = ps2::parseElf(ps2::ByteSpan(bytes.data(), bytes.size()));
        const ToolView tool = readelfView(readelf, exe);

        QCOMPARE(info.isR5900, r5900);
        // Either type is accepted, since compilers differ in whether they build
        // position-independent programs by default. Another name maps to 0, which a linked program
        // does not have.
        QCOMPARE(info.type, std::uint16_t(tool.type == "EXEC" ? 2 : tool.type == "DYN" ? 3 : 0));
        QCOMPARE(info.entry, tool.entry);
        QCOMPARE(info.flags, tool.flags);

        QCOMPARE(quint32(info.segments.size()), tool.phnum);
        // The loop indexes tool.segments with the parser's count, so the row count has to be
        // confirmed first.
        QCOMPARE(info.segments.size(), std::size_t(tool.segments.size()));
        for (std::size_t i = 0; i < info.segments.size(); ++i) {
            const ps2::ElfSegment& s = info.segments[i];
            const ToolSegment& t = tool.segments[int(i)];
            QCOMPARE(s.offset, t.offset);
            QCOMPARE(s.vaddr, t.vaddr);
            QCOMPARE(s.fileSize, t.fileSize);
            QCOMPARE(s.memSize, t.memSize);
            QCOMPARE(s.flags & 7u, t.flags);
            if (kSegmentTypes.count(t.type))
                QCOMPARE(s.type, kSegmentTypes.at(t.type));
        }

        QCOMPARE(quint32(info.sections.size()), tool.shnum);
        QCOMPARE(info.sections.size(), std::size_t(tool.sections.size()));
        for (std::size_t i = 0; i < info.sections.size(); ++i) {
            const ps2::ElfSection& s = info.sections[i];
            const ToolSection& t = tool.sections[int(i)];
            QCOMPARE(QString::fromStdString(s.name), t.name);
            QCOMPARE(s.addr, t.addr);
            QCOMPARE(s.offset, t.offset);
            QCOMPARE(s.size, t.size);
            QCOMPARE(s.flags & 0x37u, t.flags);
            if (kSectionTypes.count(t.type))
                QCOMPARE(s.type, kSectionTypes.at(t.type));
        }

        // Only the static table counts, without its null symbol.
        QVERIFY(tool.symbolTables.count(".symtab"));
        QCOMPARE(quint64(info.symbolCount), quint64(tool.symbolTables.at(".symtab") - 1));
        // Confirms that the default program really has a dynamic table, so the count above shows
        // it was left out; the R5900 program, linked statically, has none.
        QCOMPARE(tool.symbolTables.count(".dynsym") != 0, !r5900);
    }
};

QTEST_GUILESS_MAIN(TestElf)
#include "tst_elf.moc"
