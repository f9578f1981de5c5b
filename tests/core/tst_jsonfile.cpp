// Reading and writing the launcher's JSON files.
#include "core/jsonfile.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qvrl;

// Runs writeJsonObject and readJsonObject on real files in a temporary folder of each test's own,
// and checks the bytes on disk and the error text as well as the returned result. The read tests
// feed malformed, missing and oversized files. The write tests make the system itself refuse or
// interrupt a save, through a file-size limit, a full scratch mount or a killed child process,
// then look at what is left in the folder. jsonToInt32 is checked apart from files, through a data
// table. The tests share no members, so they can run in any order.
class TestJsonFile : public QObject {
    Q_OBJECT
private slots:
    void roundTripWithSortedKeys()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("doc.json");
        QJsonObject inner{{"b", 2}, {"a", QJsonArray{1, "x"}}};
        QJsonObject obj;
        obj.insert("zeta", true);
        obj.insert("alpha", inner);
        obj.insert("mid", "é");
        // The starting text shows that success leaves the string alone; an empty string could not
        // tell "not touched" from "cleared".
        QString error = "untouched";
        QVERIFY(writeJsonObject(path, obj, &error));
        QCOMPARE(error, QString("untouched"));
        // Comparing bytes pins the whole format: keys sorted at both levels although "zeta" went
        // in first, four spaces per level, "é" as raw UTF-8 instead of an escape, and one newline
        // at the end.
        QCOMPARE(testsupport::readFile(path),
                 QByteArray("{\n"
                            "    \"alpha\": {\n"
                            "        \"a\": [\n"
                            "            1,\n"
                            "            \"x\"\n"
                            "        ],\n"
                            "        \"b\": 2\n"
                            "    },\n"
                            "    \"mid\": \"\xc3\xa9\",\n"
                            "    \"zeta\": true\n"
                            "}\n"));
        const auto back = readJsonObject(path, &error);
        QVERIFY(back);
        QCOMPARE(*back, obj);
        QCOMPARE(error, QString("untouched"));
    }

    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedPattern"); // %1 = path
        QTest::newRow("array at the top") << QByteArray("[1, 2]")
                                          << QString("%1 : JSON invalide (le document n'est pas un objet)");
        // %2 stands for the parser's own message, which readFailures() fills in.
        QTest::newRow("empty file") << QByteArray() << QString("%1 : JSON invalide (%2)");
        QTest::newRow("broken text") << QByteArray("{\"a\": ") << QString("%1 : JSON invalide (%2)");
    }
    void readFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedPattern);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("bad.json");
        QVERIFY(testsupport::writeFile(path, content));
        QString error;
        QVERIFY(!readJsonObject(path, &error));
        // The wording of a syntax error belongs to Qt, so the same bytes are parsed again here to
        // obtain it. The array row has no %2 because its text is valid JSON and is refused only
        // for its top-level type.
        if (expectedPattern.contains("%2")) {
            QJsonParseError pe;
            QJsonDocument::fromJson(content, &pe);
            QVERIFY(pe.error != QJsonParseError::NoError);
            QCOMPARE(error, expectedPattern.arg(path, pe.errorString()));
        } else {
            QCOMPARE(error, expectedPattern.arg(path));
        }
        // The error pointer is optional: a failure must still come back through the result when it
        // is null.
        QVERIFY(!readJsonObject(path, nullptr));
    }

    void readMissingFileNamesPath()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("none.json");
        QString error;
        QVERIFY(!readJsonObject(path, &error));
        // The separator " : " is three characters long, so a size above path.size() + 3 proves
        // that some reason follows it, without fixing the system's wording.
        QVERIFY2(error.startsWith(path + " : ") && error.size() > path.size() + 3, qPrintable(error));
    }

    void sizeLimitIsInclusive()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("big.json");
        // An object padded with spaces, which JSON allows between the braces, is valid at exactly
        // kMaxJsonFileBytes bytes, so only the size rule could refuse it.
        QByteArray text(kMaxJsonFileBytes, ' ');
        text[0] = '{';
        text[text.size() - 1] = '}';
        QVERIFY(testsupport::writeFile(path, text));
        QString error;
        QVERIFY2(readJsonObject(path, &error), qPrintable(error));

        // One more trailing space keeps the text valid, so the refusal at limit + 1 can come from
        // the size alone.
        text.append(' ');
        QVERIFY(testsupport::writeFile(path, text));
        QVERIFY(!readJsonObject(path, &error));
        QCOMPARE(error, QString("%1 : fichier trop grand").arg(path));
    }

    // A file whose size is not known before reading (a device, a pipe) is cut
    // off at the limit too, instead of being read without end.
    void endlessFileIsTooLarge()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("settings.json");
        // The device reports a size of 0 and never reaches an end, so a check of the reported size
        // would let it through; only counting the bytes read stops it.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        QString error;
        QVERIFY(!readJsonObject(path, &error));
        QCOMPARE(error, QString("%1 : fichier trop grand").arg(path));
    }

    void writeIntoMissingFolderCreatesNothing()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("nodir/doc.json");
        QString error;
        QVERIFY(!writeJsonObject(path, QJsonObject{{"a", 1}}, &error));
        QVERIFY2(error.startsWith(path + " : "), qPrintable(error));
        // A failed save must not create the missing parent on its way.
        QVERIFY(!QFileInfo::exists(tmp.filePath("nodir")));
        QVERIFY(!writeJsonObject(path, QJsonObject{{"a", 1}}, nullptr));
    }

    // Under a file-size limit the new text is cut short: the write must be
    // reported, the old file kept and the temporary file removed.
    void shortWriteKeepsOldFile()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("doc.json");
        const QByteArray old = "{\n    \"old\": 1\n}\n";
        QVERIFY(testsupport::writeFile(path, old));
        // The 200000 characters are far over the 4096 bytes allowed below, so the text can't fit
        // whatever the formatting adds.
        QJsonObject big{{"payload", QString(200000, 'x')}};
        // The lambda answers with a code because QVERIFY and QCOMPARE return without a value,
        // which doesn't fit a function returning int. 1 means the write passed, 2 a wrong message,
        // 0 success.
        const int code = testsupport::runWithFileSizeLimit(4096, [&] {
            QString error;
            if (writeJsonObject(path, big, &error))
                return 1;
            if (error != path + " : écriture impossible (File too large)")
                return 2;
            return 0;
        });
        QCOMPARE(code, 0);
        QCOMPARE(testsupport::readFile(path), old);
        // Hidden files are listed too, so a temporary whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"doc.json"});
    }

    // A disk that fills before or in the middle of the write: the system's
    // reason is given (a write cut short sets no error of its own), the old
    // file is kept and no temporary stays.
    void fullDiskGivesTheReason_data()
    {
        QTest::addColumn<qint64>("room");
        QTest::newRow("no byte left") << qint64(0);
        // Part of the 100000-character text fits in this room, so the write fails after it has
        // begun, not at its first byte.
        QTest::newRow("full in the middle") << qint64(8192);
    }
    void fullDiskGivesTheReason()
    {
        QFETCH(qint64, room);
        testsupport::ScratchMount disk(256 * 1024);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QString folder = disk.path() + "/data";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/settings.json";
        const QByteArray old = "{\n    \"old\": 1\n}\n";
        QVERIFY(testsupport::writeFile(path, old));
        // The disk is filled last: the folder and the old file need space of their own.
        QVERIFY(disk.fill(room));
        QString error;
        QVERIFY(!writeJsonObject(path, QJsonObject{{"payload", QString(100000, 'x')}}, &error));
        QCOMPARE(error, path + " : écriture impossible (No space left on device)");
        QCOMPARE(testsupport::readFile(path), old);
        QCOMPARE(testsupport::entryNames(folder), QStringList{"settings.json"});
    }

    // A process killed in the middle of a save leaves its temporary beside the
    // file; the next save of that file takes it away, and leaves alone what
    // only looks like one: a save still running elsewhere, another file's, a
    // user's copy.
    void killedSaveLeavesNothingAfterTheNextSave()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("units.json");
        // 64 * 1024 * 1024 / 2 gives 33554432 characters, about 32 MiB of text, which keeps a save
        // running long enough for the polling below to see its temporary.
        const QJsonObject big{{"payload", QString(64 * 1024 * 1024 / 2, 'x')}};
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child must never leave this loop: it would go on through the test as a second
            // copy of the parent. Only the SIGKILL ends it.
            for (;;)
                writeJsonObject(path, big, nullptr);
        }
        QElapsedTimer waited;
        waited.start();
        const auto saving = [&] {
            return QDir(tmp.path()).entryList({"units.json.*.saving"}, QDir::Files);
        };
        // The 30 second cap keeps a child that never saves from hanging the run; the size check
        // after the kill then fails.
        while (saving().isEmpty() && waited.elapsed() < 30000)
            QThread::msleep(1);
        ::kill(child, SIGKILL);
        // A killed child keeps its process id until it is reaped, and a temporary's name carries
        // that id, so the wait has to come before the next save judges whether the owner still
        // runs.
        int status = 0;
        ::waitpid(child, &status, 0);
        QCOMPARE(saving().size(), 1);

        // section('.', 2) keeps everything from the third dotted field on:
        // "units.json.123-0.saving" gives "123-0.saving". The second name therefore has the dead
        // child's id but belongs to another file, and the last one has no number after the dash.
        const QStringList kept{"units.json.1-0.saving",          // pid 1 runs
                               "other.json." + saving().first().section('.', 2), // not this file's
                               "units.json.backup", "units.json.9-x.saving"};
        for (const QString& name : kept)
            QVERIFY(testsupport::writeFile(tmp.filePath(name), "kept"));
        QVERIFY(writeJsonObject(path, QJsonObject{{"a", 1}}));
        // The child may have finished some saves before the kill, so units.json can already exist
        // with the big payload; reading "a" back shows that it was replaced.
        QCOMPARE(readJsonObject(path)->value("a").toInt(), 1);
        QStringList expected = kept;
        expected << "units.json";
        expected.sort();
        QCOMPARE(testsupport::entryNames(tmp.path()), expected);
    }

    void jsonToInt32_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("int") << QJsonValue(125) << 125;
        QTest::newRow("whole double") << QJsonValue(8.0) << 8;
        QTest::newRow("negative") << QJsonValue(-3) << -3;
        // A fraction is refused, not rounded: 125.5 gives the fallback, neither 125 nor 126.
        QTest::newRow("fraction") << QJsonValue(125.5) << -1;
        // 3e10 is a whole number but lies above 2147483647, the largest 32-bit int.
        QTest::newRow("too large") << QJsonValue(3e10) << -1;
        QTest::newRow("text") << QJsonValue("8") << -1;
        QTest::newRow("bool") << QJsonValue(true) << -1;
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << -1;
    }
    void jsonToInt32()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, expected);
        // -1 is the fallback handed in, which is why the negative row uses -3: a real negative
        // must stay distinct from it. The qvrl:: prefix is needed because this method hides the
        // function of the same name.
        QCOMPARE(qvrl::jsonToInt32(value, -1), expected);
    }
};

QTEST_GUILESS_MAIN(TestJsonFile)
#include "tst_jsonfile.moc"
