// The texture pack index: textures.txt lines and file names as a pack holds
// them, packs written by Info-ZIP zip and Python's zipfile next to the same
// files as a folder pack, which pack and which file win a hash, the slot
// limits, and the reads of a pack's files.
#include "mods/runtime/texpacks.h"

#include "support/files.h"
#include "support/isotools.h"
#include "support/stderrcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ties destruction to scope, which matters because a failing QCOMPARE or QVERIFY returns from the
// test at once and would skip a destroy call written at its end.
struct SetDeleter {
    void operator()(TexturePackSet* s) const { texpacks_destroy(s); }
};
using Set = std::unique_ptr<TexturePackSet, SetDeleter>;

Set newSet()
{
    Set s(texpacks_create());
    return s;
}

// Pads to 16 lower-case digits, so 1 becomes 0000000000000001. Expected strings must therefore use
// lower case even where the file name or list line has upper-case digits.
QString hex16(std::uint64_t v)
{
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

// The name of file `file` of a pack as the index sees it.
QString fileName(const TexturePack& p, std::uint32_t file)
{
    // A folder pack holds names already relative to its root, while a .zip pack keeps the full
    // entry names and a prefix beside them. The folder pointer tells the two kinds apart.
    if (p.folder)
        return QString::fromUtf8(p.files[file]);
    QString name = QString::fromUtf8(p.zip.entries[file].name);
    // The extra 1 drops the slash after the prefix: with prefix "pack" of length 4, "pack/a.png"
    // is cut at 5 and gives "a.png".
    if (p.prefix)
        name = name.mid(int(p.prefix_length) + 1);
    return name;
}

// The index as text: one "hash pack:file:name kind" item per distinct hash,
// in index order.
QStringList indexText(const TexturePackSet* s)
{
    QStringList out;
    // Reads the set's arrays directly instead of going through the accessors, since pack, file and
    // kind have to be compared as well as the hash.
    for (std::uint32_t i = 0; i < s->index_count; ++i) {
        const TextureIndexEntry& e = s->index[i];
        out << QStringLiteral("%1 %2:%3:%4 %5")
                   .arg(hex16(e.hash))
                   .arg(e.pack)
                   .arg(e.file)
                   .arg(fileName(s->packs[e.pack], e.file))
                   .arg(e.kind);
    }
    return out;
}

// The archive-entry textures as "folder entry hex index" items.
QStringList entryText(const TexturePackSet* s)
{
    QStringList out;
    // A refused lookup within the reported count becomes a "missing" item, so it shows up as a
    // difference in the compared list and is not silently dropped.
    for (std::uint32_t i = 0; i < texpacks_entry_texture_count(s); ++i) {
        EntryTextureName n{};
        if (!texpacks_entry_texture_at(s, i, &n))
            out << QStringLiteral("missing %1").arg(i);
        else
            out << QStringLiteral("%1 %2 %3 %4").arg(QString::fromUtf8(n.folder)).arg(n.entry).arg(n.hex_value).arg(n.index);
    }
    return out;
}

// Turns a refused read into the text "<null>", which keeps it distinct from a successful read of
// an empty file, an empty array.
QByteArray readPackFile(const TexturePack& p, std::uint32_t file, std::uint64_t max = 1u << 20)
{
    std::uint64_t size = 0;
    void* data = texpacks_read_file(&p, file, max, &size);
    if (!data)
        return QByteArray("<null>");
    // The bytes are copied first because the buffer belongs to the caller and is released with
    // free on the next line.
    const QByteArray out(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    return out;
}

// A folder pack: relative names, some of them written to disk.
struct FolderPack {
    QString root;
    // The position in this vector is the file number the index reports, so the order of name() and
    // file() calls decides the numbers in the expected strings.
    std::vector<std::string> names;

    void name(const QString& n) { names.push_back(n.toStdString()); }
    void name(const QStringList& ns)
    {
        for (const QString& n : ns)
            name(n);
    }
    // Takes the next file number and also puts the file on disk, creating its parent folders. The
    // first call thereby creates the pack's root too; packs built with name() alone need no folder
    // on disk.
    bool file(const QString& n, const QByteArray& content)
    {
        name(n);
        const QString path = root + "/" + n;
        return QDir().mkpath(QFileInfo(path).path()) && testsupport::writeFile(path, content);
    }
    std::uint32_t addTo(TexturePackSet* s, QByteArray* message = nullptr) const
    {
        // The pointer array and the UTF-8 root below live only until this method returns. Tests
        // read the pack's folder and file names long after that, so they rely on the set not
        // holding on to either buffer.
        std::vector<const char*> list;
        for (const std::string& n : names)
            list.push_back(n.c_str());
        // A marker text, so that a call which writes no message can be told from one that writes
        // an empty message.
        char msg[512] = "untouched";
        const QByteArray r = root.toUtf8();
        const std::uint32_t found =
            texpacks_add_folder(s, r.constData(), list.data(), std::uint32_t(list.size()), msg, sizeof msg);
        if (message)
            *message = msg;
        return found;
    }
};

// Every file under dir, as relative names in a stable order.
std::vector<std::string> walk(const QString& dir)
{
    QStringList found;
    // Hidden files are asked for explicitly because QDirIterator leaves them out by default.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    // QDirIterator promises no order, and the order of this list becomes the file numbering of the
    // pack.
    found.sort();
    std::vector<std::string> out;
    for (const QString& f : found)
        out.push_back(f.toStdString());
    return out;
}

// Writes an archive with Python's zipfile, entries in the given order (names
// may repeat; a name ending in "/" is a directory entry).
bool pythonZip(const QString& out, const QList<QPair<QString, QByteArray>>& entries, const QString& work)
{
    // Each manifest line is an entry name, a tab and the path of a file with its content; an empty
    // path writes an empty entry, which serves for directories. Names must hold no tab or line
    // break. Warnings are silenced because zipfile warns about every repeated name, and the tests
    // repeat names on purpose.
    static const char* script = R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
out, manifest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for line in open(manifest, encoding='utf-8').read().splitlines():
        name, source = line.split('\t')
        z.writestr(name, open(source, 'rb').read() if source else b'')
)";
    QByteArray manifest;
    int n = 0;
    for (const auto& [name, content] : entries) {
        QString source;
        if (!name.endsWith('/')) {
            // Content files are numbered rather than named after the entry, so two entries called
            // "pack/a.png" keep different bytes.
            source = QStringLiteral("%1/content%2").arg(work).arg(n++);
            if (!testsupport::writeFile(source, content))
                return false;
        }
        manifest += name.toUtf8() + '\t' + source.toUtf8() + '\n';
    }
    const QString manifestPath = work + "/manifest.txt";
    QString error;
    // The manifest must be on disk before Python starts. If either step fails the caller gets
    // false and its QVERIFY stops the test.
    if (testsupport::writeFile(manifestPath, manifest)
        && testsupport::runTool("python3", {"-c", script, out, manifestPath}, nullptr, &error, 60000, work))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows that the
// slot of the same name fetches. Each test builds its own sets, and its own temporary folder where
// it needs the disk, so no test depends on another having run. Packs take slots in the order they
// are added, and the expected strings spell out pack slot, file number, name and kind, where kind
// 0 is a textures.txt line and 1 a hash-named file.
class TestTexpacks : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }

    // textures.txt lines in a folder pack whose other files are not
    // textures; the index and the remarks say which lines were taken.
    void listLines_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("extraNames");
        QTest::addColumn<QStringList>("index");
        // Line numbers count from 1 and are listed in the order their remarks are expected on
        // stderr.
        QTest::addColumn<QList<int>>("reported");
        // The return value of the add call. It counts every texture taken, so it can be larger
        // than the number of index items.
        QTest::addColumn<int>("found");

        const QString n599 = QString(576, 'n') + ".png"; // 19 + 580 = 599 bytes of line
        const QString m600 = QString(577, 'm') + ".png"; // one byte over the cut
        // Both lines give the same hash once case is ignored, so two textures are found but the
        // index holds one item.
        QTest::newRow("blanks around the sign, or none, any case")
            << QByteArray("0123456789abcdef = a.png\n0123456789ABCDEF=a.png\n") << QStringList{}
            << QStringList{"0123456789abcdef 0:0:a.png 0"} << QList<int>{} << 2;
        QTest::newRow("no equals sign") << QByteArray("0123456789abcdef a.png\n") << QStringList{} << QStringList{}
                                        << QList<int>{1} << 0;
        // The three lines fail for different reasons: a letter directly after the 16 digits, a
        // name the pack does not list, and c.jpg, which is listed but has the wrong extension.
        QTest::newRow("17th byte a letter, file not in the pack, not a .png")
            << QByteArray("0123456789abcdefX = a.png\n0123456789abcdef = missing.png\n0123456789abcdef = c.jpg\n")
            << QStringList{} << QStringList{} << QList<int>{1, 2, 3} << 0;
        QTest::newRow("15 digits, 17 digits, a letter among them")
            << QByteArray("0123456789abcde = a.png\n0123456789abcdef0 = a.png\n0123456789abcdeg = a.png\n")
            << QStringList{} << QStringList{} << QList<int>{1, 2, 3} << 0;
        QTest::newRow("comment and blank lines keep their numbers")
            << QByteArray("# list\n\n   \t \n0123456789abcdef a.png\n1111111111111111 = b.png # second\n")
            << QStringList{} << QStringList{"1111111111111111 0:1:b.png 0"} << QList<int>{4} << 1;
        // The carriage return and the tab before it must not end up in the name, or "a.png" would
        // not match.
        QTest::newRow("tabs, CR LF, last line without line feed")
            << QByteArray("\t0123456789abcdef\t=\ta.png\t\r\n2222222222222222=b.png") << QStringList{}
            << QStringList{"0123456789abcdef 0:0:a.png 0", "2222222222222222 0:1:b.png 0"} << QList<int>{} << 2;
        QTest::newRow("name with spaces and a folder, matched byte for byte")
            << QByteArray("3333333333333333 = sub dir/my tex.PNG\n4444444444444444 = sub dir/my tex.png\n"
                          "5555555555555555 = sub dir/my  tex.PNG\n")
            << QStringList{} << QStringList{"3333333333333333 0:2:sub dir/my tex.PNG 0"} << QList<int>{2, 3} << 1;
        // dup.png is file 4 and file 6 of the pack, and the line must resolve to 4.
        QTest::newRow("the lowest-numbered file of a repeated name")
            << QByteArray("6666666666666666 = dup.png\n") << QStringList{}
            << QStringList{"6666666666666666 0:4:dup.png 0"} << QList<int>{} << 1;
        // The pack does hold hash#1.png, yet the line is cut to "hash" at the sign, so such a file
        // cannot be named from a list.
        QTest::newRow("a comment sign cuts the name")
            << QByteArray("7777777777777777 = hash#1.png\n") << QStringList{"hash#1.png"} << QStringList{}
            << QList<int>{1} << 0;
        QTest::newRow("only the first 599 bytes of a line")
            << QByteArray("4444444444444444 = " + n599.toUtf8() + "\n5555555555555555 = " + m600.toUtf8()
                          + "\n6666666666666666 = " + n599.toUtf8() + "   # past the cut\n")
            << QStringList{n599, m600}
            << QStringList{"4444444444444444 0:8:" + n599 + " 0", "6666666666666666 0:8:" + n599 + " 0"}
            << QList<int>{2} << 2;
        QByteArray junk;
        // Ten bad lines, two more than are reported, so the missing remarks for 9 and 10 show the
        // limit.
        for (int i = 0; i < 10; ++i)
            junk += "junk\n";
        QTest::newRow("the first 8 ignored lines, then silence")
            << junk << QStringList{} << QStringList{} << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 0;
    }
    void listLines()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, extraNames);
        QFETCH(QStringList, index);
        QFETCH(QList<int>, reported);
        QFETCH(int, found);

        QTemporaryDir dir;
        FolderPack pack{dir.path() + "/PACK", {}};
        // These names take file numbers 0 to 6 and textures.txt below takes 7, so a row's extra
        // names start at 8. Adding a name here shifts the numbers in the expected rows.
        pack.name(QStringList{"a.png", "b.png", "sub dir/my tex.PNG", "c.jpg", "dup.png", "x", "dup.png"});
        QVERIFY(pack.file("textures.txt", list));
        pack.name(extraNames);

        Set s = newSet();
        // The capture has to exist before the pack is added, because the remarks are written
        // during that call.
        StderrCapture capture;
        QByteArray msg;
        QCOMPARE(int(pack.addTo(s.get(), &msg)), found);
        QByteArray expected;
        for (int line : reported)
            expected += QStringLiteral("texture pack %1: textures.txt line %2 ignored\n").arg(pack.root).arg(line).toUtf8();
        QCOMPARE(capture.text(), expected);
        QCOMPARE(indexText(s.get()), index);
        // The message is compared only for a pack without textures.
        if (found == 0)
            QCOMPARE(msg, (pack.root + ": no texture (<16 hex digits>.png, or textures.txt)").toUtf8());
    }

    // Each pack gets its own 8 remarks, named by its path; a textures.txt
    // that cannot be read is one remark and the pack's files still count.
    void listRemarksPerPack()
    {
        QTemporaryDir dir;
        QByteArray nine;
        // Well-formed lines whose file is not in the pack; nine of them go one past the limit of
        // 8.
        for (int i = 0; i < 9; ++i)
            nine += "0123456789abcdef = nothing.png\n";
        FolderPack first{dir.path() + "/one", {}};
        FolderPack second{dir.path() + "/two", {}};
        QVERIFY(first.file("textures.txt", nine));
        QVERIFY(second.file("textures.txt", nine));
        FolderPack pipe{dir.path() + "/pipe", {}};
        QVERIFY(QDir().mkpath(pipe.root));
        // A named pipe without a writer would block an ordinary open for reading, so this also
        // checks that the indexer does not hang on a textures.txt that is not a regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe.root + "/textures.txt").constData(), 0600), 0);
        pipe.name("textures.txt");
        pipe.name("0123456789abcdef.png");

        Set s = newSet();
        StderrCapture capture;
        QCOMPARE(first.addTo(s.get()), 0u);
        QCOMPARE(second.addTo(s.get()), 0u);
        // The one texture comes from the hash-named file, which is only a name here and has no
        // file on disk: indexing such a file does not open it.
        QCOMPARE(pipe.addTo(s.get()), 1u);
        QByteArray expected;
        // The second pack has eight remarks of its own, which a counter shared by the whole set
        // would have used up on the first.
        for (const FolderPack* p : {&first, &second})
            for (int line = 1; line <= 8; ++line)
                expected += QStringLiteral("texture pack %1: textures.txt line %2 ignored\n").arg(p->root).arg(line).toUtf8();
        expected += ("texture pack " + pipe.root + ": textures.txt unreadable\n").toUtf8();
        QCOMPARE(capture.text(), expected);
        QCOMPARE(s->pack_count, 3u);
    }

    // One file name in a folder pack: a hash-named file, an archive-entry
    // texture, or nothing.
    void fileNames_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        // This folder need not exist: the rows list no textures.txt, so the result rests on the
        // root and the name alone.
        const QString root = "/packs/ROOT";
        struct Row {
            const char* tag;
            QString root;
            QString name;
            QString expected;
        };
        // In the nine-digit row 0x1AbCdEf09 needs 33 bits; keeping the low 32 leaves 0xABCDEF09,
        // which is 2882400009. In the last two rows the file sits directly in the pack, so its
        // folder is the last component of the root, found after trailing slashes are dropped and
        // with a backslash also counting as a separator.
        const Row rows[] = {
            {"16 digits .png", root, "0123456789abcdef.png", "hash 0123456789abcdef"},
            {"underscore suffix", root, "0123456789abcdef_x.png", "hash 0123456789abcdef"},
            {"upper case digits, folder", root, "sub/0123456789ABCDEF_menu.png", "hash 0123456789abcdef"},
            {"dash suffix, upper case extension", root, "0123456789abcdef-alt.PNG", "hash 0123456789abcdef"},
            {"space and dot suffixes", root, "0123456789abcdef ..png", "hash 0123456789abcdef"},
            {"17th byte a letter", root, "0123456789abcdefx.png", "none"},
            {"15 digits", root, "0123456789abcde.png", "none"},
            {"not a .png", root, "0123456789abcdef.jpg", "none"},
            {"digits in the folder only", root, "0123456789abcdef/x.png", "none"},
            {"archive entry", root, "MENU/e1_0x2_t3.png", "entry MENU 1 2 3"},
            {"capital E", root, "MENU/E1_0x2_t3.png", "none"},
            {"letter after the index", root, "MENU/e1_0x2_t3x.png", "none"},
            {"ten-digit entry", root, "MENU/e1234567890_0x2_t3.png", "none"},
            {"ten-digit hex value", root, "MENU/e1_0x123456789a_t3.png", "none"},
            {"capital X", root, "MENU/e1_0X2_t3.png", "none"},
            {"nine digits each, hex kept to 32 bits", root, "MENU/e123456789_0x1AbCdEf09_t999999999_x.png",
             "entry MENU 123456789 2882400009 999999999"},
            {"deeper folder, separators", root, "a/b/SE/e0_0x0_t0-x.png", "entry SE 0 0 0"},
            {"31-byte folder", root, QString(31, 'F') + "/e1_0x2_t3.png", "entry " + QString(31, 'F') + " 1 2 3"},
            {"32-byte folder", root, QString(32, 'F') + "/e1_0x2_t3.png", "none"},
            {"empty folder component", root, "a//e1_0x2_t3.png", "none"},
            {"root file takes the pack folder", "/packs/MENU//", "e1_0x2_t3.png", "entry MENU 1 2 3"},
            {"root file, backslash folder", "C:\\mods\\BG\\", "e5_0xff_t1.png", "entry BG 5 255 1"},
        };
        for (const Row& r : rows)
            QTest::newRow(r.tag) << r.root << r.name << r.expected;
    }
    void fileNames()
    {
        QFETCH(QString, root);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        FolderPack pack{root, {}};
        pack.name(name);
        Set s = newSet();
        const std::uint32_t found = pack.addTo(s.get());
        QString got = "none";
        // One name can land in one of two places, the hash index or the list of archive-entry
        // textures. Both are turned into text so that a row can expect either or "none".
        if (texpacks_count(s.get()) == 1) {
            QCOMPARE(s->index[0].kind, std::uint64_t(TEXPACKS_KIND_NAMED));
            got = "hash " + hex16(texpacks_hash_at(s.get(), 0));
        } else if (texpacks_entry_texture_count(s.get()) == 1) {
            got = "entry " + entryText(s.get()).at(0);
            QCOMPARE(s->entry_textures[0].file, 0u);
        }
        QCOMPARE(got, expected);
        // The returned count must agree with what was stored, so a name that is turned down must
        // not be counted.
        QCOMPARE(found, got == "none" ? 0u : 1u);
    }

    // An archive written by Python's zipfile with a folder prefix, repeated
    // names, directories and entries outside the prefix, read with and
    // without that prefix.
    void pythonArchive()
    {
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
        QTemporaryDir work;
        const QString zip = work.filePath("pack.zip");
        // File numbers are positions in this list, directories and entries outside the prefix
        // included: the first pack/a.png is 6, MENU/e1_0x2_t3.png is 9 and the title file is 11.
        // Reordering the list changes the expected numbers below.
        const QList<QPair<QString, QByteArray>> entries = {
            {"readme.txt", "outside"},
            {"e9_0x9_t9.png", "root entry texture"},
            {"other/7777777777777777.png", "other folder"},
            {"pack2/8888888888888888.png", "a neighbour of the prefix"},
            {"pack/", {}},
            {"pack/textures.txt", "1111111111111111 = a.png\n"},
            {"pack/a.png", "first a"},
            {"pack/a.png", "second a"},
            {"pack/MENU/", {}},
            {"pack/MENU/e1_0x2_t3.png", "menu"},
            {"pack/e4_0x5_t6.png", "at the root of the prefix"},
            {"pack/0123456789abcdef_title.png", "title"},
            {"pack/textures.txt", "2222222222222222 = a.png\n3333333333333333 = MENU/e1_0x2_t3.png\n"},
        };
        QVERIFY(pythonZip(zip, entries, work.path()));
        const QByteArray path = zip.toUtf8();

        Set s = newSet();
        char msg[256] = "";
        StderrCapture capture;
        // The trailing slashes of the prefix are dropped. The five are the title file, the two
        // lines of the second textures.txt and the two entry textures.
        QCOMPARE(texpacks_add_zip(s.get(), path.constData(), "pack//", msg, sizeof msg), 5u);
        // Without a prefix no textures.txt lies at the root, so no list is read. Three hash-named
        // files and two entry textures make five again; e9_0x9_t9.png counts for nothing because
        // it has no folder to name.
        QCOMPARE(texpacks_add_zip(s.get(), path.constData(), nullptr, msg, sizeof msg), 5u);
        QCOMPARE(capture.text(), QByteArray());

        const TexturePack& inPack = s->packs[0];
        QCOMPARE(QByteArray(inPack.prefix), QByteArray("pack"));
        QCOMPARE(inPack.prefix_length, std::uint64_t(4));
        QVERIFY(inPack.folder == nullptr);
        // Hash 1111111111111111 is absent: of two entries named textures.txt the later one is
        // used, whereas a.png resolves to its first entry, 6. The title file is found by both
        // packs and stays with pack 0. The neighbour pack2/ appears only under pack 1, so a prefix
        // must match a whole folder name.
        QCOMPARE(indexText(s.get()), (QStringList{
                                         "0123456789abcdef 0:11:0123456789abcdef_title.png 1",
                                         "2222222222222222 0:6:a.png 0",
                                         "3333333333333333 0:9:MENU/e1_0x2_t3.png 0",
                                         "7777777777777777 1:2:other/7777777777777777.png 1",
                                         "8888888888888888 1:3:pack2/8888888888888888.png 1",
                                     }));
        QCOMPARE(readPackFile(inPack, 6), QByteArray("first a"));
        // Entry textures are not merged across packs, so the same two appear once per pack. With
        // the prefix, e4_0x5_t6.png takes the folder "pack" from the prefix itself; without it,
        // from its path.
        QCOMPARE(entryText(s.get()), (QStringList{"MENU 1 2 3", "pack 4 5 6", "MENU 1 2 3", "pack 4 5 6"}));
        QCOMPARE(s->entry_textures[2].pack, 1u);
        QCOMPARE(s->entry_textures[2].file, 9u);
    }

    // The same files as an Info-ZIP archive and as a folder pack give the
    // same index and the same bytes.
    void infoZipMatchesFolder()
    {
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        QTemporaryDir work;
        FolderPack tree{work.path() + "/textures", {}};
        // The third line names a .jpg and is there to draw the same remark from both packs.
        QVERIFY(tree.file("textures.txt", "# names\nabcdefabcdefabcd = menu/title screen.png\nffffffffffffffff = x.jpg\n"));
        QVERIFY(tree.file("menu/title screen.png", "title"));
        QVERIFY(tree.file("0000000000000001.png", "one"));
        QVERIFY(tree.file("deep/er/0000000000000002_b.PNG", "two"));
        QVERIFY(tree.file("MENU/e12_0x3f80_t0.png", "entry"));
        QVERIFY(tree.file("e7_0x1_t2.png", "root entry"));
        QVERIFY(tree.file("notes.txt", "not a texture"));
        // An empty folder becomes a directory entry in the archive but has no counterpart in the
        // folder pack, so file numbers may differ between the two.
        QVERIFY(QDir().mkpath(tree.root + "/empty"));
        QVERIFY(testsupport::writeFile(work.filePath("outside.png"), "outside"));
        const QString zip = work.filePath("pack.zip");
        QString error;
        // The tool runs inside the work folder so that entry names begin with "textures/", the
        // prefix used below; outside.png gives the archive an entry beyond that prefix.
        QVERIFY2(testsupport::runTool("zip", {"-q", "-r", "-X", zip, "textures", "outside.png"}, nullptr, &error, 60000,
                                      work.path()),
                 qPrintable(error));

        Set fromZip = newSet();
        Set fromFolder = newSet();
        StderrCapture capture;
        QCOMPARE(texpacks_add_zip(fromZip.get(), zip.toUtf8().constData(), "textures", nullptr, 0), 5u);
        // Replaces the names collected while writing with those found on disk, in sorted order.
        tree.names = walk(tree.root);
        QCOMPARE(tree.addTo(fromFolder.get()), 5u);
        QCOMPARE(capture.text(), (QStringLiteral("texture pack %1: textures.txt line 3 ignored\n").arg(zip)
                                  + QStringLiteral("texture pack %1: textures.txt line 3 ignored\n").arg(tree.root))
                                     .toUtf8());

        QCOMPARE(texpacks_count(fromZip.get()), 3u);
        for (std::uint32_t i = 0; i < texpacks_count(fromZip.get()); ++i) {
            // Both indexes are sorted by hash, so equal positions must hold the same texture.
            // Files are compared by name and content, not by number, since the two packs number
            // them differently.
            const TextureIndexEntry& z = fromZip->index[i];
            const TextureIndexEntry& f = fromFolder->index[i];
            QCOMPARE(z.hash, f.hash);
            QCOMPARE(z.kind, f.kind);
            QCOMPARE(fileName(fromZip->packs[0], z.file), fileName(fromFolder->packs[0], f.file));
            QCOMPARE(readPackFile(fromZip->packs[0], z.file), readPackFile(fromFolder->packs[0], f.file));
        }
        // Entry textures are not ordered by hash and the archive's order depends on how zip walked
        // the folders, hence the sort before comparing.
        QStringList a = entryText(fromZip.get()), b = entryText(fromFolder.get());
        a.sort();
        b.sort();
        // 0x3f80 is 16256. The file at the root gets the folder "textures" both ways: from the
        // prefix in the archive and from the last part of the path in the folder pack.
        QCOMPARE(a, (QStringList{"MENU 12 16256 0", "textures 7 1 2"}));
        QCOMPARE(b, a);
    }

    // textures.txt is read up to exactly 4 MiB; a larger one is unreadable
    // and the pack's other files still count.
    void listSizeLimit()
    {
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
        QByteArray exact = "1111111111111111 = a.png\n";
        // The first line is 25 bytes, so the filler is the limit less 26 comment signs plus one
        // line feed, which lands exactly on the limit.
        exact += QByteArray(TEXPACKS_LIST_MAX - exact.size() - 1, '#') + '\n';
        QCOMPARE(exact.size(), qsizetype(TEXPACKS_LIST_MAX));
        // One more line feed adds only a blank line, so size is the only reason this list can be
        // refused.
        const QByteArray over = exact + "\n";
        QTemporaryDir work;
        const QString zip = work.filePath("sizes.zip");
        QVERIFY(pythonZip(zip,
                          {{"exact/textures.txt", exact},
                           {"exact/a.png", "a"},
                           {"over/textures.txt", over},
                           {"over/a.png", "a"},
                           {"over/0123456789abcdef.png", "named"}},
                          work.path()));
        Set s = newSet();
        StderrCapture capture;
        QCOMPARE(texpacks_add_zip(s.get(), zip.toUtf8().constData(), "exact", nullptr, 0), 1u);
        QCOMPARE(texpacks_add_zip(s.get(), zip.toUtf8().constData(), "over", nullptr, 0), 1u);
        // A single remark, from the second pack. It names the archive's path without the prefix.
        QCOMPARE(capture.text(), ("texture pack " + zip + ": textures.txt unreadable\n").toUtf8());
        // The second pack contributes only its hash-named file, entry 4; its list would have
        // offered 1111111111111111 again, but the first pack already owns that hash.
        QCOMPARE(indexText(s.get()),
                 (QStringList{"0123456789abcdef 1:4:0123456789abcdef.png 1", "1111111111111111 0:1:a.png 0"}));
    }

    // Which entry a hash keeps: the pack added first, then a textures.txt
    // line over a hash-named file, then the lower file number. Duplicates
    // still count as found.
    void firstPackWins()
    {
        QTemporaryDir dir;
        FolderPack first{dir.path() + "/first", {}};
        // The same hash in two folders of one pack, as files 0 and 1, to check that the lower
        // number is kept.
        first.name(QStringList{"a/0123456789abcdef.png", "b/0123456789abcdef.png", "z.png"});
        QVERIFY(first.file("textures.txt", "1111111111111111 = z.png\n"));
        FolderPack second{dir.path() + "/second", {}};
        second.name(QStringList{"1111111111111111.png", "2222222222222222.png", "y.png"});
        QVERIFY(second.file("textures.txt", "0123456789abcdef = y.png\n3333333333333333 = y.png\n"));
        FolderPack third{dir.path() + "/third", {}};
        third.name(QStringList{"3333333333333333.png", "z.png"});
        QVERIFY(third.file("textures.txt", "3333333333333333 = z.png\n"));

        Set s = newSet();
        // Nine textures are counted over the three calls, although only four distinct hashes
        // remain in the index.
        QCOMPARE(first.addTo(s.get()), 3u);
        QCOMPARE(second.addTo(s.get()), 4u);
        QCOMPARE(third.addTo(s.get()), 2u);
        // Pack order outranks kind: 0123456789abcdef stays with the first pack's plain file
        // although the second pack lists it in textures.txt. 3333333333333333 stays with the
        // second pack's line, ahead of both candidates in the third.
        QCOMPARE(indexText(s.get()), (QStringList{
                                         "0123456789abcdef 0:0:a/0123456789abcdef.png 1",
                                         "1111111111111111 0:2:z.png 0",
                                         "2222222222222222 1:1:2222222222222222.png 1",
                                         "3333333333333333 1:2:y.png 0",
                                     }));
        // Strictly rising hashes show that the index is sorted and free of duplicates.
        for (std::uint32_t i = 1; i < texpacks_count(s.get()); ++i)
            QVERIFY(texpacks_hash_at(s.get(), i - 1) < texpacks_hash_at(s.get(), i));

        // A hash-named file and a textures.txt line of one pack, the file
        // numbered first: the line wins.
        FolderPack one{dir.path() + "/one", {}};
        one.name(QStringList{"4444444444444444.png", "w.png"});
        QVERIFY(one.file("textures.txt", "4444444444444444 = w.png\n"));
        Set t = newSet();
        QCOMPARE(one.addTo(t.get()), 2u);
        // By file number alone 4444444444444444.png, file 0, would win; the entry points at w.png,
        // file 1, because the kind is compared first.
        QCOMPARE(indexText(t.get()), QStringList{"4444444444444444 0:1:w.png 0"});
    }

    // 128 slots; a pack without textures keeps its slot; a .zip that
    // cannot be opened takes none.
    void packSlots()
    {
        QTemporaryDir dir;
        const QByteArray notZip = dir.filePath("not.zip").toUtf8();
        // Starts with the signature of a ZIP local header but has no central directory, so a check
        // of the first bytes alone would accept it.
        QVERIFY(testsupport::writeFile(dir.filePath("not.zip"), QByteArray("PK\x03\x04 not really")));
        Set s = newSet();
        char msg[512];

        QCOMPARE(texpacks_add_zip(s.get(), notZip.constData(), "x", msg, sizeof msg), 0u);
        QCOMPARE(QByteArray(msg), notZip + ": not a readable .zip (or larger than 4 GiB)");
        QCOMPARE(s->pack_count, 0u);
        const TexturePack zero{};
        // The slot must be all zero bytes after the failed open, with nothing of the attempt left
        // in it.
        QVERIFY(std::memcmp(&s->packs[0], &zero, sizeof zero) == 0);

        FolderPack empty{dir.path() + "/empty", {}};
        empty.name("notes.txt");
        QByteArray message;
        QCOMPARE(empty.addTo(s.get(), &message), 0u);
        QCOMPARE(message, (empty.root + ": no texture (<16 hex digits>.png, or textures.txt)").toUtf8());
        FolderPack named{dir.path() + "/named", {}};
        named.name("0123456789abcdef.png");
        QCOMPARE(named.addTo(s.get()), 1u);
        // The pack without textures holds slot 0, so this one is pack 1. Slot numbers follow the
        // add calls, not the packs that yielded something.
        QCOMPARE(s->index[0].pack, 1u);
        QCOMPARE(QByteArray(s->packs[0].folder), empty.root.toUtf8());

        // Fills the remaining slots with the same pack. Each call returns 1 for a hash that is
        // already indexed, and the count of distinct hashes checked below stays at 1.
        for (std::uint32_t i = 2; i < TEXPACKS_MAX_PACKS; ++i)
            QCOMPARE(named.addTo(s.get()), 1u);
        QCOMPARE(s->pack_count, TEXPACKS_MAX_PACKS);
        QCOMPARE(named.addTo(s.get(), &message), 0u);
        QCOMPARE(message, (named.root + ": too many packs").toUtf8());
        // This file cannot be opened as a .zip either, so the message shows that the slot limit is
        // checked before the archive is opened.
        QCOMPARE(texpacks_add_zip(s.get(), notZip.constData(), nullptr, msg, sizeof msg), 0u);
        QCOMPARE(QByteArray(msg), notZip + ": too many packs");
        QCOMPARE(s->pack_count, TEXPACKS_MAX_PACKS);
        QCOMPARE(texpacks_count(s.get()), 1u);

        // A message buffer of one byte only holds the terminator; none at all is allowed.
        Set t = newSet();
        // Starts as a letter so that the terminator written by the call can be seen.
        char tiny[1] = {'x'};
        QCOMPARE(texpacks_add_zip(t.get(), notZip.constData(), nullptr, tiny, sizeof tiny), 0u);
        QCOMPARE(tiny[0], '\0');
        QCOMPARE(texpacks_add_zip(t.get(), notZip.constData(), nullptr, nullptr, 0), 0u);

        EntryTextureName out{};
        // A null set and a position past the end give zero or null. Position 1 is the first one
        // past the end here, as the index holds a single hash, and this set has no entry textures
        // at all.
        QCOMPARE(texpacks_count(nullptr), 0u);
        QCOMPARE(texpacks_hash_at(nullptr, 0), std::uint64_t(0));
        QCOMPARE(texpacks_hash_at(s.get(), 1), std::uint64_t(0));
        QCOMPARE(texpacks_entry_texture_count(nullptr), 0u);
        QCOMPARE(texpacks_entry_texture_at(s.get(), 0, &out), 0);
        QVERIFY(texpacks_read_file(nullptr, 0, 1, nullptr) == nullptr);
        texpacks_destroy(nullptr);
    }

    // Reading a folder pack's files: sizes and bounds, regular files only,
    // and a joined path that does not fit is refused rather than cut to
    // the name of another file.
    void readFolderFiles()
    {
        QTemporaryDir dir;
        // A folder path long enough that a joined path reaches the limit.
        QString root = dir.path();
        // Each round adds 151 bytes and the loop stops within 200 of the limit, so the root ends
        // between 200 and 50 bytes short of it, provided the temporary path starts out shorter.
        // That leaves 48 to 198 bytes for a name, which an ordinary file system accepts as one
        // component.
        while (root.size() < int(TEXPACKS_PATH_MAX) - 200)
            root += "/" + QString(150, 'd');
        FolderPack pack{root, {}};
        QVERIFY(pack.file("ten.png", "0123456789"));
        QVERIFY(pack.file("empty.png", ""));
        QVERIFY(QDir().mkpath(root + "/folder.png"));
        // From here the file numbers matter: ten.png is 0, empty.png 1, then folder.png 2,
        // pipe.png 3, missing.png 4, the name that fits 5 and the one too long 6.
        pack.name("folder.png");
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe.png").constData(), 0600), 0);
        pack.name("pipe.png");
        pack.name("missing.png");
        // The two single bytes are the terminator and the slash between root and name.
        const int room = int(TEXPACKS_PATH_MAX) - 1 - root.size() - 1; // bytes of a name that just fits
        const QString fits = QString(room - 4, 'f') + ".png";
        QVERIFY(pack.file(fits, "fits"));
        const QString tooLong = QString(room - 3, 'c') + ".png";
        pack.name(tooLong);
        // Exactly the path that cutting the joined name to the buffer would give. If the path were
        // cut, the read of file 6 would return this content instead of null.
        QVERIFY(testsupport::writeFile(root + "/" + tooLong.left(tooLong.size() - 1), "the cut path"));

        Set s = newSet();
        // No name here is a texture, so the count is of no interest; the pack keeps its slot and
        // its files can still be read by number.
        pack.addTo(s.get());
        const TexturePack& p = s->packs[0];
        QCOMPARE(readPackFile(p, 0), QByteArray("0123456789"));
        // The limit is inclusive: ten bytes are read with a maximum of 10 and refused with 9.
        QCOMPARE(readPackFile(p, 0, 10), QByteArray("0123456789"));
        QCOMPARE(readPackFile(p, 0, 9), QByteArray("<null>"));
        // Starts at 99 so that the 0 checked below must have been written by the call. An empty
        // file is a success even with a maximum of 0, and its non-null buffer still has to be
        // freed.
        std::uint64_t size = 99;
        void* data = texpacks_read_file(&p, 1, 0, &size);
        QVERIFY(data != nullptr);
        QCOMPARE(size, std::uint64_t(0));
        std::free(data);
        QCOMPARE(readPackFile(p, 2), QByteArray("<null>"));
        // The pipe has no writer, so a read that did not first turn away files that are not
        // regular could hang here.
        QCOMPARE(readPackFile(p, 3), QByteArray("<null>"));
        QCOMPARE(readPackFile(p, 4), QByteArray("<null>"));
        QCOMPARE(readPackFile(p, 5), QByteArray("fits"));
        QCOMPARE(readPackFile(p, 6), QByteArray("<null>"));
        // The pack has seven files, 0 to 6, so 7 is the first number out of range.
        QCOMPARE(readPackFile(p, 7), QByteArray("<null>"));
    }

    // A .zip pack reads through the ZIP reader with the entry's size.
    void readZipFiles()
    {
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
        QTemporaryDir work;
        const QString zip = work.filePath("r.zip");
        QVERIFY(pythonZip(zip, {{"d/", {}}, {"d/0123456789abcdef.png", QByteArray(1000, 'p')}}, work.path()));
        Set s = newSet();
        QCOMPARE(texpacks_add_zip(s.get(), zip.toUtf8().constData(), "d", nullptr, 0), 1u);
        const TexturePack& p = s->packs[0];
        // The directory entry d/ is number 0, which makes the texture number 1.
        QCOMPARE(readPackFile(p, 1), QByteArray(1000, 'p'));
        QCOMPARE(readPackFile(p, 1, 999), QByteArray("<null>"));
        // A directory entry gives null, not an empty buffer.
        QCOMPARE(readPackFile(p, 0), QByteArray("<null>"));
        QCOMPARE(readPackFile(p, 2), QByteArray("<null>"));
    }

    // A 50,000-line textures.txt over 50,000 files, with enough textures of
    // every kind to grow both arrays, indexes in well under a second.
    void largeListIsFast()
    {
        const int n = 50000;
        QTemporaryDir dir;
        FolderPack pack{dir.path() + "/BIG", {}};
        QByteArray list;
        // Counts down so that the list arrives in the reverse of the index order, and file number
        // 0 belongs to the highest hash. Texture i is file 49999 - i.
        for (int i = n - 1; i >= 0; --i) {
            pack.name(QStringLiteral("tex/t%1.png").arg(i, 5, 10, QLatin1Char('0')));
            list += QStringLiteral("%1 = tex/t%2.png\n")
                        .arg(hex16(0x1000000000000000ull + std::uint64_t(i)))
                        .arg(i, 5, 10, QLatin1Char('0'))
                        .toLatin1();
        }
        // These follow the listed textures as files 50000 to 50299 and go to the entry texture
        // array, not the hash index.
        for (int i = 0; i < 300; ++i)
            pack.name(QStringLiteral("MENU/e%1_0x0_t0.png").arg(i));
        QVERIFY(pack.file("textures.txt", list));

        Set s = newSet();
        QElapsedTimer timer;
        // The clock covers the add call alone, not the building of names and list above.
        timer.start();
        QCOMPARE(pack.addTo(s.get()), std::uint32_t(n + 300));
        const qint64 ms = timer.elapsed();
        // Comparing each line with each name would take up to 50,000 x 50,000, or 2.5 billion,
        // comparisons, so the limit guards against a plain linear search for every line.
        QVERIFY2(ms < 1000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
        QCOMPARE(texpacks_count(s.get()), std::uint32_t(n));
        QCOMPARE(texpacks_hash_at(s.get(), 0), std::uint64_t(0x1000000000000000ull));
        // The lowest hash came from i = 0, the last name added in the first loop, hence file
        // 49999.
        QCOMPARE(s->index[0].file, std::uint32_t(n - 1));
        QCOMPARE(texpacks_entry_texture_count(s.get()), 300u);
        // Entry textures keep the order of their files, so the last item is the last name added.
        QCOMPARE(entryText(s.get()).at(299), QStringLiteral("MENU 299 0 0"));
    }
};

// A main without QtGui is enough, as the tests show nothing on screen. The .moc include after it
// is needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTexpacks)
#include "tst_texpacks.moc"
