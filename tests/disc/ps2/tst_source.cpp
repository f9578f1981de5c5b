// The file-backed byte source and the bounds-checked byte view.
#include "disc/ps2/bytes.h"
#include "disc/ps2/source.h"

#include "support/childprocess.h"
#include "support/thrown.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include <unistd.h>

using testsupport::thrownMessage;

namespace {
// The stream is closed when the function returns, so the bytes have left its buffer before a test
// opens or truncates the path. A folder inside name must already exist.
std::string writeFile(const QTemporaryDir& dir, const char* name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The refusal text of opening `path` ("<no exception>" when it opened), as a
// user without privileges meets it; none, with the reason in why, when the
// test kit cannot run it so.
std::optional<QString> openedUnprivileged(const std::string& path, QString* why)
{
    // The exception becomes text inside the inner call, so only a string has to be handed back,
    // and an empty optional is left to mean that the attempt could not be run.
    return testsupport::unprivileged([&] { return thrownMessage([&] { ps2::ReadOnlyFile f(path); }); }, why);
}

} // namespace

// Refusals are compared by their exact text, because that text tells a bad range from a short read
// and a failed status query from a failed open. The tests that touch files work in a temporary
// folder of their own, which is removed when the test returns.
class TestSource : public QObject {
    Q_OBJECT
private slots:
    // A range may end exactly at the size: 5 + 3 = 8 passes, 6 + 3 = 9 does not. In the last case
    // 4 + (2^64 - 2) would wrap to 2 and look valid; the refusal has to come before any byte is
    // stored, since buf holds only three.
    void readsExactRanges()
    {
        QTemporaryDir dir;
        const std::string path = writeFile(dir, "f.bin", {1, 2, 3, 4, 5, 6, 7, 8});
        ps2::ReadOnlyFile file(path);
        QCOMPARE(file.size(), std::uint64_t(8));
        std::uint8_t buf[3] = {};
        file.read(5, buf, 3);
        QCOMPARE(int(buf[0]), 6);
        QCOMPARE(int(buf[2]), 8);
        file.read(8, buf, 0); // empty read at the end is valid
        // Zero length does not excuse an offset past the end.
        QCOMPARE(thrownMessage([&] { file.read(9, buf, 0); }), QString("file read beyond end of file"));
        QCOMPARE(thrownMessage([&] { file.read(6, buf, 3); }), QString("file read beyond end of file"));
        // offset + length overflowing 64 bits is refused, never wrapped
        QCOMPARE(thrownMessage([&] { file.read(4, ps2::WritableSpan{buf, UINT64_MAX - 1}); }),
                 QString("file read beyond end of file"));
    }

    void emptyFileAndOpenRefusals()
    {
        QTemporaryDir dir;
        const std::string empty = writeFile(dir, "empty.bin", {});
        // Opening an empty file succeeds; only reading a byte from it is refused.
        ps2::ReadOnlyFile file(empty);
        std::uint8_t b = 0;
        QCOMPARE(thrownMessage([&] { file.read(0, &b, 1); }), QString("file read beyond end of file"));

        const std::string missing = dir.filePath("missing").toStdString();
        QCOMPARE(thrownMessage([&] { ps2::ReadOnlyFile f(missing); }),
                 QString::fromStdString("not a regular file: " + missing));
        const std::string folder = dir.path().toStdString();
        QCOMPARE(thrownMessage([&] { ps2::ReadOnlyFile f(folder); }),
                 QString::fromStdString("not a regular file: " + folder));
    }

    void statusWithoutAccessRights()
    {
        // A file whose folder may not be searched cannot even be queried.
        QTemporaryDir dir;
        QVERIFY(QDir().mkdir(dir.filePath("locked")));
        // Written while the folder is still open to the owner, since creating the file needs the
        // rights taken away below.
        const std::string path = writeFile(dir, "locked/f.bin", {1});
        // QTemporaryDir makes its folder for the owner alone. Search permission for others lets
        // the unprivileged attempt get as far as "locked", so that the refusal comes from there.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        // Not even by its owner, so that a plain user meets it as well.
        QVERIFY(QFile::setPermissions(dir.filePath("locked"), QFileDevice::Permissions()));
        QString why;
        // The result is only kept here and judged after the permissions are restored, because a
        // failing check or a skip leaves the function at once.
        const std::optional<QString> refusal = openedUnprivileged(path, &why);
        // Searchable again, so that the folder can be removed.
        QVERIFY(QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner));
        if (!refusal)
            QSKIP(qPrintable(why));
        // The same text as for a missing file, as neither path yields a status that shows a
        // regular file.
        QCOMPARE(*refusal, QString::fromStdString("not a regular file: " + path));
    }

    void unreadableFileCannotBeOpened()
    {
        // Its status can be queried, but the stream cannot be opened.
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const std::string path = writeFile(dir, "sealed.bin", {1, 2});
        // The permissions go only after writing, because writeFile has to open the file itself.
        QVERIFY(QFile::setPermissions(QString::fromStdString(path), QFileDevice::Permissions()));
        QString why;
        const std::optional<QString> refusal = openedUnprivileged(path, &why);
        if (!refusal)
            QSKIP(qPrintable(why));
        // A different text from the locked folder's: the regular-file check passed and the opening
        // of the stream failed.
        QCOMPARE(*refusal, QString::fromStdString("cannot open file: " + path));
    }

    void shrunkFileGivesShortRead()
    {
        // The size is taken once: bytes cut off after opening give a short read,
        // and the source stays usable for the bytes that remain.
        QTemporaryDir dir;
        const std::string path = writeFile(dir, "s.bin", {1, 2, 3, 4, 5, 6, 7, 8});
        ps2::ReadOnlyFile file(path);
        QVERIFY(::truncate(path.c_str(), 4) == 0);
        std::uint8_t buf[4] = {};
        // Bytes 2 to 5 lie within the recorded size of 8, so the bounds check passes, but only
        // bytes 2 and 3 still exist.
        QVERIFY_THROWS_EXCEPTION(ps2::IoError, file.read(2, buf, 4));
        QCOMPARE(thrownMessage([&] { file.read(2, buf, 4); }), QString("short read"));
        QCOMPARE(file.size(), std::uint64_t(8));
        // This works only if the failed reads above leave no lasting error on the stream.
        file.read(0, buf, 4);
        QCOMPARE(int(buf[3]), 4);
    }

    void followsLinks()
    {
        QTemporaryDir dir;
        const std::string target = writeFile(dir, "t.bin", {9, 9});
        const QString link = dir.filePath("l.bin");
        QVERIFY(QFile::link(QString::fromStdString(target), link));
        ps2::ReadOnlyFile file(link.toStdString());
        // Two is the size of the target, not of the link.
        QCOMPARE(file.size(), std::uint64_t(2));
    }

    void byteSpanFields()
    {
        const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
        ps2::ByteSpan span(data, sizeof data);
        QCOMPARE(span.readU16le(0), std::uint16_t(0x0201));
        // Offset 1 is unaligned and the field ends exactly at the span's end, 1 + 4 = 5; one byte
        // further on is refused below.
        QCOMPARE(span.readU32le(1), std::uint32_t(0x05040302));
        QCOMPARE(span.readU32be(0), std::uint32_t(0x01020304));
        QCOMPARE(thrownMessage([&] { span.readU32le(2); }), QString("read out of bounds: u32le"));
        QCOMPARE(thrownMessage([&] { span.subSpan(6, 0); }), QString("read out of bounds: sub-span"));
        // 1 + UINT64_MAX wraps to 0, so a plain sum would pass. The caller's label ends up in the
        // message.
        QCOMPARE(thrownMessage([&] { span.require(1, UINT64_MAX, "symbol table"); }),
                 QString("read out of bounds: symbol table"));
        // A start equal to the size is allowed for an empty sub-span, while 6 is refused above.
        QCOMPARE(span.subSpan(5, 0).size(), std::uint64_t(0));
    }

    void safeNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QByteArray("SLUS_123.45") << true;
        // High bytes are accepted without being valid UTF-8, which 82 A0 is not.
        QTest::newRow("high bytes") << QByteArray("\x82\xa0.BIN") << true;
        QTest::newRow("empty") << QByteArray() << false;
        // A dot is refused only as the whole name or as "..", since "SLUS_123.45" passes.
        QTest::newRow("dot") << QByteArray(".") << false;
        QTest::newRow("dotdot") << QByteArray("..") << false;
        QTest::newRow("slash") << QByteArray("A/B") << false;
        QTest::newRow("colon") << QByteArray("C:") << false;
        QTest::newRow("backslash") << QByteArray("A\\B") << false;
        QTest::newRow("control") << QByteArray("A\x01") << false;
        QTest::newRow("del") << QByteArray("A\x7f") << false;
        QTest::newRow("nul") << QByteArray("A\0B", 3) << false;
    }
    void safeNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, safe);
        // The view carries its length, so the NUL in the last row reaches the check instead of
        // cutting the name to "A".
        QCOMPARE(ps2::isSafeName(std::string_view(name.constData(), size_t(name.size()))), safe);
    }
};

QTEST_GUILESS_MAIN(TestSource)
#include "tst_source.moc"
