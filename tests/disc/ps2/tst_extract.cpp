// Extraction paths, new-only output files and the extractor's manifest.
#include "disc/ps2/errors.h"
#include "disc/ps2/extract.h"
#include "disc/ps2/iso.h"

#include "support/childprocess.h"
#include "support/isotools.h"
#include "support/thrown.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

using testsupport::thrownMessage;

namespace {

// Opens in binary mode so the bytes compare exactly. A file that cannot be opened gives an empty
// string here, not an error, so callers that expect no content learn nothing about whether the
// file exists.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

// Qt Test runs each private slot as one case, and a slot ending in _data fills the table for the
// slot it is named after. The cases climb from joining a path, through new-only output files and
// the manifest, to a whole extraction checked against the tree the image was made from. They share
// no state: a case that touches the disk makes its own QTemporaryDir, so the order of the cases
// does not matter.
class TestExtract : public QObject {
    Q_OBJECT
private slots:
    void joinsUnderTheRoot_data()
    {
        QTest::addColumn<QByteArray>("isoPath");
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("file") << QByteArray("/DATA/FILE.BIN") << QStringList{"DATA", "FILE.BIN"};
        QTest::newRow("final slash") << QByteArray("/DATA/") << QStringList{"DATA"};
        QTest::newRow("root child") << QByteArray("/SYSTEM.CNF") << QStringList{"SYSTEM.CNF"};
        // Two dots are refused only as a whole component, so "..X" is an ordinary name and must
        // come through unchanged.
        QTest::newRow("spaces and dots inside") << QByteArray("/A B/..X") << QStringList{"A B", "..X"};
    }
    void joinsUnderTheRoot()
    {
        QFETCH(QByteArray, isoPath);
        QFETCH(QStringList, elements);
        const fs::path root = "/some/root";
        fs::path expected = root;
        // Appending element by element gives the expected path without a closing separator:
        // "/DATA/" has the single element DATA and must become /some/root/DATA.
        for (const QString& e : elements)
            expected /= e.toStdString();
        QCOMPARE(QString::fromStdString(ps2::safeJoin(root, isoPath.toStdString()).string()),
                 QString::fromStdString(expected.string()));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("isoPath");
        QTest::addColumn<QString>("message");
        // The message quotes the whole ISO path, not just the component that was refused.
        const auto unsafe = [](const char* p) { return QStringLiteral("unsafe path component in ") + p; };
        QTest::newRow("empty") << QByteArray() << QStringLiteral("ISO path must be absolute: ");
        QTest::newRow("relative") << QByteArray("DATA/FILE.BIN")
                                  << QStringLiteral("ISO path must be absolute: DATA/FILE.BIN");
        // One final slash is allowed, so "/" leaves no component at all and gets its own message.
        // "//" has an empty component between its slashes and counts as unsafe.
        QTest::newRow("root") << QByteArray("/") << QStringLiteral("ISO path names no file: /");
        QTest::newRow("double slash") << QByteArray("/A//B") << unsafe("/A//B");
        QTest::newRow("only slashes") << QByteArray("//") << unsafe("//");
        QTest::newRow("dot") << QByteArray("/A/./B") << unsafe("/A/./B");
        QTest::newRow("dot dot") << QByteArray("/A/../B") << unsafe("/A/../B");
        QTest::newRow("leading dot dot") << QByteArray("/../etc/passwd") << unsafe("/../etc/passwd");
        QTest::newRow("colon") << QByteArray("/A:B") << unsafe("/A:B");
        // In C++ source each pair of backslashes is one byte. There is only one component here,
        // A\..\B, and the backslash alone is enough to refuse it.
        QTest::newRow("backslash") << QByteArray("/A\\..\\B") << unsafe("/A\\..\\B");
        // The literal is split because a hex escape takes every hex digit that follows: "\x01B"
        // would be the single byte 0x1B instead of 0x01 and then B.
        QTest::newRow("control byte") << QByteArray("/A\x01" "B") << unsafe("/A\x01" "B");
        QTest::newRow("delete byte") << QByteArray("/A\x7f") << unsafe("/A\x7f");
    }
    void refusals()
    {
        QFETCH(QByteArray, isoPath);
        QFETCH(QString, message);
        // Comparing the full text also tells the refusals apart, so a path refused for the wrong
        // reason fails the row.
        QCOMPARE(thrownMessage([&] { ps2::safeJoin("/root", isoPath.toStdString()); }), message);
    }

    // On this platform host names are bytes: names that differ only in their
    // bytes from 0x80 up must stay two different files.
    void highBytesAreKeptRawAndDistinct()
    {
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        // The same word in two encodings: E9 74 E9 is Latin-1, while the next path spells it in
        // UTF-8. The third name, FF FE, is not valid UTF-8 at all, so any detour through decoded
        // text would damage it.
        const fs::path latin = ps2::safeJoin(root, "/\xe9t\xe9");
        const fs::path utf8 = ps2::safeJoin(root, "/\xc3\xa9t\xc3\xa9");
        const fs::path bad = ps2::safeJoin(root, "/\xff\xfe");
        QCOMPARE(latin.filename().string(), std::string("\xe9t\xe9"));
        QCOMPARE(utf8.filename().string(), std::string("\xc3\xa9t\xc3\xa9"));
        QVERIFY(latin != utf8 && latin != bad && utf8 != bad);
        // Each file gets content of its own length. If two names fell together on the disk, the
        // second writeFile would meet an existing file and throw.
        ps2::writeFile(latin, ps2::ByteSpan("1", 1));
        ps2::writeFile(utf8, ps2::ByteSpan("22", 2));
        ps2::writeFile(bad, ps2::ByteSpan("333", 3));
        QCOMPARE(readAll(latin), std::string("1"));
        QCOMPARE(readAll(utf8), std::string("22"));
        QCOMPARE(readAll(bad), std::string("333"));
        fs::remove_all(root); // names that are not UTF-8 are beyond QTemporaryDir
    }

    void outputFileIsNewOnly()
    {
        QTemporaryDir dir;
        const fs::path path = fs::path(dir.path().toStdString()) / "out.bin";
        {
            ps2::OutputFile f(path);
            f.write(ps2::ByteSpan("abc", 3));
            // An empty write to an open file is accepted and adds nothing, as the final content
            // "abc" shows.
            f.write(ps2::ByteSpan());
            f.close();
            f.close(); // closing twice is harmless
            QCOMPARE(thrownMessage([&] { f.write(ps2::ByteSpan("d", 1)); }),
                     QString::fromStdString("write after close: " + path.string()));
            // After close even an empty write must throw. thrownMessage returns a text starting
            // with "<no" when nothing was thrown, so that prefix means the write was let through.
            QVERIFY(!thrownMessage([&] { f.write(ps2::ByteSpan()); }).startsWith("<no"));
        }
        // Read only after the block has ended, so the destructor has run on a file that was
        // already closed and must have left the content alone.
        QCOMPARE(readAll(path), std::string("abc"));
        // An existing file is never touched.
        QCOMPARE(thrownMessage([&] { ps2::OutputFile again(path); }),
                 QString::fromStdString("cannot create file (already exists or not writable): " + path.string()));
        QCOMPARE(thrownMessage([&] { ps2::writeFile(path, ps2::ByteSpan("zz", 2)); }),
                 QString::fromStdString("cannot create file (already exists or not writable): " + path.string()));
        // Reading the file again proves that neither refused attempt emptied it or added "zz".
        QCOMPARE(readAll(path), std::string("abc"));
        // Nor is a missing folder created.
        const fs::path deep = fs::path(dir.path().toStdString()) / "no" / "such.bin";
        QCOMPARE(thrownMessage([&] { ps2::OutputFile f(deep); }),
                 QString::fromStdString("cannot create file (already exists or not writable): " + deep.string()));
    }

    void shortWriteIsReported()
    {
        QTemporaryDir dir;
        const fs::path path = fs::path(dir.path().toStdString()) / "big.bin";
        // The lambda reports through its return value: 0 for an IoError with an expected text, 2
        // for an IoError with another text, 1 when write and close both seemed to succeed.
        const int code = testsupport::runWithFileSizeLimit(4096, [&] {
            try {
                ps2::OutputFile f(path);
                // 65536 bytes are sixteen times the 4096-byte limit, so the block cannot reach the
                // file whole.
                std::string block(65536, 'x');
                f.write(ps2::ByteSpan(block.data(), block.size()));
                f.close();
            } catch (const ps2::IoError& e) {
                const std::string w = e.what();
                // Both texts are accepted because buffered output may fail only when it is
                // flushed, which can be as late as close.
                if (w == "write failed: " + path.string() || w == "close failed: " + path.string())
                    return 0;
                return 2;
            }
            return 1;
        });
        QCOMPARE(code, 0);
    }

    void manifestLayout()
    {
        QTemporaryDir dir;
        const fs::path dest = dir.path().toStdString();
        std::vector<ps2::ExtractedFile> files;
        // The entries are made up and nothing exists under files/, so the manifest has to come
        // from these fields alone. The host path does not appear in the expected text. Sixty-four
        // characters is the length of a SHA-256 digest in hex.
        files.push_back({"/SYSTEM.CNF", dest / "files" / "SYSTEM.CNF", 23, 60, std::string(64, 'a')});
        files.push_back({"/\xe9", dest / "files" / "\xe9", 24, 0, std::string(64, 'b')});
        ps2::writeManifest(files, dest);
        const std::string expected = "{\n"
                                     "  \"format\": \"ps2-extract-manifest/1\",\n"
                                     "  \"files\": [\n"
                                     "    {\n"
                                     "      \"iso_path\": \"/SYSTEM.CNF\",\n"
                                     "      \"lba\": 23,\n"
                                     "      \"size\": 60,\n"
                                     "      \"sha256\": \"" + std::string(64, 'a') + "\"\n"
                                     "    },\n"
                                     "    {\n"
                                     "      \"iso_path\": \"/\\u00e9\",\n"
                                     "      \"lba\": 24,\n"
                                     "      \"size\": 0,\n"
                                     "      \"sha256\": \"" + std::string(64, 'b') + "\"\n"
                                     "    }\n"
                                     "  ]\n"
                                     "}\n";
        QCOMPARE(QByteArray::fromStdString(readAll(dest / "manifest.json")), QByteArray::fromStdString(expected));
        // A manifest already there is kept as it is.
        QVERIFY(!thrownMessage([&] { ps2::writeManifest({}, dest); }).isEmpty());
        QCOMPARE(readAll(dest / "manifest.json"), expected);

        const fs::path emptyDest = dest / "empty";
        fs::create_directory(emptyDest);
        // With no files the array closes on its own line as [], unlike the spread-out layout
        // above.
        ps2::writeManifest({}, emptyDest);
        QCOMPARE(readAll(emptyDest / "manifest.json"),
                 std::string("{\n  \"format\": \"ps2-extract-manifest/1\",\n  \"files\": []\n}\n"));
    }

    // The library's own extractor: every file byte for byte under files/, the
    // listing's order, digests of the written bytes, and folders made for
    // directories, empty ones included.
    void extractsAWholeVolume()
    {
        QTemporaryDir dir;
        QByteArray big(1536 * 1024 + 7, Qt::Uninitialized); // crosses the 1 MiB read block
        // i * 31 alone would repeat every 256 bytes. Mixing in i >> 9 changes the pattern every
        // 512 bytes. The product stays below 49 million, well inside an int.
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 31) ^ (i >> 9));
        const QList<testsupport::TreeFile> tree = {
            {"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n"},
            {"DATA/BIG.BIN", big},
            {"DATA/EMPTY.BIN", QByteArray()},
            {"DATA/SUB/DEEP.TXT", "deep"},
        };
        QString error;
        const QString treeDir = dir.filePath("tree");
        QVERIFY2(testsupport::writeTree(treeDir, tree, &error), qPrintable(error));
        // The tree list names files only, so a directory with nothing in it has to be made by
        // hand.
        QVERIFY(QDir(treeDir).mkpath("NOTHING"));
        const QString image = dir.filePath("disc.iso");
        QVRL_SKIP_WITHOUT_TOOL("genisoimage", "genisoimage");
        QVERIFY2(testsupport::makeIsoWithTool("genisoimage", treeDir, image, &error), qPrintable(error));

        ps2::ReadOnlyFile file(image.toStdString());
        ps2::IsoReader reader(file, ps2::IsoLimits{});
        // Neither "out" nor "nested" exists yet, so the extraction has to create both levels.
        const fs::path dest = fs::path(dir.filePath("out").toStdString()) / "nested";
        const std::vector<ps2::ExtractedFile> files = ps2::extractAll(reader, dest);

        // The result lists files only: four here, although folders are created as well.
        QCOMPARE(int(files.size()), tree.size());
        std::vector<std::string> paths;
        for (const ps2::ExtractedFile& f : files)
            paths.push_back(f.isoPath);
        // The order is that of the listing, not of the tree above, where SYSTEM.CNF comes first.
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(paths, (std::vector<std::string>{"/DATA/BIG.BIN", "/DATA/EMPTY.BIN", "/DATA/SUB/DEEP.TXT",
                                                  "/SYSTEM.CNF"}));
        for (const ps2::ExtractedFile& f : files) {
            const auto entry = reader.find(f.isoPath);
            QVERIFY(entry);
            QCOMPARE(f.lba, entry->extent);
            QCOMPARE(f.size, entry->size);
            QCOMPARE(f.hostPath, ps2::safeJoin(dest / "files", f.isoPath));
            // The search result is used without a check for the end. That is sound because the
            // comparison of paths above has already shown that each one belongs to the tree.
            const QByteArray expected =
                std::find_if(tree.begin(), tree.end(), [&](const testsupport::TreeFile& t) {
                    return "/" + t.path.toStdString() == f.isoPath;
                })->data;
            const std::string written = readAll(f.hostPath);
            QCOMPARE(QByteArray::fromStdString(written), expected);
            // The digest is computed afresh by Qt from the source bytes, so it checks both the
            // hashing and what was hashed.
            QCOMPARE(QString::fromStdString(f.sha256),
                     QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
        }
        // files[1] is /DATA/EMPTY.BIN, so this is the digest of zero bytes, written out as a fixed
        // value.
        QCOMPARE(files[1].sha256, std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QVERIFY(fs::is_directory(dest / "files" / "NOTHING"));

        // The manifest goes beside files/ and lists them in extraction order.
        ps2::writeManifest(files, dest);
        const std::string manifest = readAll(dest / "manifest.json");
        // If the first path were missing, find would return npos, the largest possible value, and
        // the comparison would fail.
        QVERIFY(manifest.find("\"iso_path\": \"/DATA/BIG.BIN\"") < manifest.find("\"iso_path\": \"/SYSTEM.CNF\""));

        // A destination that holds anything is refused and left as it was.
        QCOMPARE(thrownMessage([&] { ps2::extractAll(reader, dest); }),
                 QString::fromStdString("extraction directory is not empty: " + dest.string()));
        QCOMPARE(readAll(dest / "manifest.json"), manifest);

        // An existing empty folder is fine.
        const fs::path emptyDest = dir.filePath("empty").toStdString();
        fs::create_directory(emptyDest);
        // The same reader serves a second full extraction, so extracting must not use it up.
        QCOMPARE(ps2::extractAll(reader, emptyDest).size(), files.size());
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestExtract)
#include "tst_extract.moc"
