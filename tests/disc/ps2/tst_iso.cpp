// Listing, look-up and reading of ISO 9660 volumes.
#include "disc/ps2/iso.h"
#include "support/isotools.h"
#include "support/thrown.h"

#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

using testsupport::thrownMessage;

namespace {

QStringList pathsOf(const ps2::IsoReader& reader)
{
    QStringList out;
    for (const ps2::IsoEntry& e : reader.entries())
        out << QString::fromStdString(e.path);
    return out;
}
} // namespace

class TestIso : public QObject {
    Q_OBJECT
private slots:
    void toolImageListsFindsAndReads()
    {
        QTemporaryDir dir;
        const QByteArray payload(5000, 'z');
        QString error;
        QVERIFY2(testsupport::writeTree(dir.filePath("tree"),
                                        {{"SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"},
                                         {"SUB/A.B", "x"},
                                         {"SUB/DEEP/DATA.BIN", payload}},
                                        &error),
                 qPrintable(error));
        const QString image = dir.filePath("g.iso");
        if (!testsupport::makeIsoWithTool("genisoimage", dir.filePath("tree"), image, &error))
            QSKIP(qPrintable(error));

        ps2::ReadOnlyFile file(image.toStdString());
        ps2::IsoReader reader(file, ps2::IsoLimits{});
        QCOMPARE(QString::fromStdString(reader.volumeId()), QString("TESTVOL"));
        QCOMPARE(reader.blockSize(), std::uint16_t(2048));
        QCOMPARE(std::uint64_t(reader.volumeBlocks()) * 2048, file.size());
        QCOMPARE(pathsOf(reader),
                 QStringList({"/SUB", "/SUB/A.B", "/SUB/DEEP", "/SUB/DEEP/DATA.BIN", "/SYSTEM.CNF"}));
        QVERIFY(reader.warnings().empty());

        for (const char* key : {"system.cnf", "/SYSTEM.CNF", "/System.Cnf"}) {
            const auto found = reader.find(key);
            QVERIFY2(found, key);
            QCOMPARE(QString::fromStdString(found->path), QString("/SYSTEM.CNF"));
        }
        QVERIFY(!reader.find(""));
        QVERIFY(!reader.find("/SYSTEM.CN"));

        const auto data = reader.find("/sub/deep/data.bin");
        QVERIFY(data);
        const ps2::IsoFileSource src = reader.open(*data);
        QCOMPARE(src.size(), std::uint64_t(5000));
        std::vector<char> buf(100);
        src.read(4900, buf.data(), buf.size());
        QCOMPARE(QByteArray(buf.data(), 100), payload.right(100));
        src.read(5000, buf.data(), 0);
        QCOMPARE(thrownMessage([&] { src.read(4901, buf.data(), 100); }),
                 QString("read beyond end of ISO file /SUB/DEEP/DATA.BIN"));
        QCOMPARE(thrownMessage([&] { reader.open(*reader.find("/SUB")); }),
                 QString("cannot open a directory as a file: /SUB"));
    }
};

QTEST_GUILESS_MAIN(TestIso)
#include "tst_iso.moc"
