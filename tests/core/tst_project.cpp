// The project record: its id, its stored form and the checks made on reading it.
#include "core/project.h"

#include <QJsonDocument>
#include <QtTest>

using namespace qvrl;

namespace {
// 64 hexadecimal digits, of which the first twelve, 0123456789ab, form the tail of the expected
// ids.
const QString kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A complete record whose id agrees with its serial and digest, so a test can spoil one field and
// know what caused the rejection. The size is above 4294967295, so it would not survive a 32-bit
// integer.
QJsonObject validObject()
{
    return QJsonObject{
        {"id", "SLUS-21234_0123456789ab"},
        {"title", "Titre"},
        {"localTitle", "タイトル"},
        {"edition", "Édition"},
        {"gameId", "game"},
        {"serial", "SLUS-21234"},
        {"region", "États-Unis"},
        {"platform", "ps2"},
        {"platformName", "PlayStation 2"},
        {"isoPath", "/isos/game.iso"},
        {"isoFileName", "game.iso"},
        {"isoSize", 4700372992LL},
        {"isoCopied", false},
        {"sha256", kSha},
        {"state", "decompiled"},
        {"added", "2026-01-02T03:04:05Z"},
        {"updated", "2026-02-03T04:05:06Z"},
    };
}
} // namespace

// Checks the project record from its parts up to the whole: how an id is made from serial and
// digest, which ids, digests and state words are accepted, then reading from JSON and writing
// back. Most record tests start from validObject, change a field and pass the result to
// Project::fromJson, which returns an empty optional when it refuses. Identity and state are
// strict, whereas a missing or unreadable date only leaves that date invalid.
class TestProject : public QObject {
    Q_OBJECT
private slots:
    // A serial is used only if it fits the form as given, with no trimming or change of case;
    // otherwise the prefix is UNKNOWN. The digest is lowered and cut to twelve characters.
    void makeProjectId_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("expected");
        QTest::newRow("serial form") << "SLUS-21234" << kSha << "SLUS-21234_0123456789ab";
        QTest::newRow("lower-case serial") << "slus-21234" << kSha << "UNKNOWN_0123456789ab";
        QTest::newRow("spaces around") << " SLUS-21234 " << kSha << "UNKNOWN_0123456789ab";
        QTest::newRow("six digits") << "SLUS-212345" << kSha << "UNKNOWN_0123456789ab";
        // In Qt's regular expressions a closing $ also matches just before a final line feed, so a
        // pattern that ends that way would let this serial through.
        QTest::newRow("trailing line feed") << "SLUS-21234\n" << kSha << "UNKNOWN_0123456789ab";
        QTest::newRow("empty serial") << "" << kSha << "UNKNOWN_0123456789ab";
        QTest::newRow("GameCube code") << "GZLE01" << kSha << "UNKNOWN_0123456789ab";
        QTest::newRow("upper-case digest") << "SLES-50001" << kSha.toUpper() << "SLES-50001_0123456789ab";
        // A short digest is neither padded nor refused: ABC simply becomes abc. Checking its form
        // is left to isValidSha256.
        QTest::newRow("short digest") << "SLES-50001" << "ABC" << "SLES-50001_abc";
    }
    void makeProjectId()
    {
        QFETCH(QString, serial);
        QFETCH(QString, sha);
        QFETCH(QString, expected);
        QCOMPARE(qvrl::makeProjectId(serial, sha), expected);
    }

    void idAndDigestForms()
    {
        QVERIFY(isValidProjectId("SLUS-21234_0123456789ab"));
        QVERIFY(isValidProjectId("UNKNOWN_0123456789ab"));
        // The tail of an id must be lower case, although a digest is valid in either case. This
        // gives one spelling per id.
        QVERIFY(!isValidProjectId("UNKNOWN_0123456789AB"));
        QVERIFY(!isValidProjectId("UNKNOWN_../../etc/x"));
        // Only eleven digits follow the underscore here; twelve are required.
        QVERIFY(!isValidProjectId("SLUS-21234_0123456789a"));
        QVERIFY(!isValidProjectId("UNKNOWN_0123456789ab\n"));
        QVERIFY(isValidSha256(kSha));
        QVERIFY(isValidSha256(kSha.toUpper()));
        QVERIFY(!isValidSha256(kSha.left(63)));
        QVERIFY(!isValidSha256(kSha.left(63) + "g"));
        QVERIFY(!isValidSha256(kSha + "\n"));
    }

    void stateWords()
    {
        QCOMPARE(projectStateName(ProjectState::Registered), QString("registered"));
        QCOMPARE(projectStateName(ProjectState::Decompiling), QString("decompiling"));
        QCOMPARE(projectStateName(ProjectState::Decompiled), QString("decompiled"));
        QCOMPARE(projectStateName(ProjectState::Failed), QString("failed"));
        // A value outside the enumeration is written as registered, whereas reading is strict: an
        // unknown word, or one in another case, gives no state at all.
        QCOMPARE(projectStateName(ProjectState(9)), QString("registered"));
        QCOMPARE(parseProjectState("failed"), std::optional<ProjectState>(ProjectState::Failed));
        QCOMPARE(parseProjectState("Decompiled"), std::optional<ProjectState>());
        QCOMPARE(parseProjectState(""), std::optional<ProjectState>());
    }

    void roundTrip()
    {
        const auto p = Project::fromJson(validObject());
        QVERIFY(p);
        // The workspace is not part of the stored form, so it is empty after reading and must be
        // filled in elsewhere.
        QCOMPARE(p->workspace, QString());
        QCOMPARE(p->state, ProjectState::Decompiled);
        QCOMPARE(p->isoSize, qint64(4700372992LL));
        QCOMPARE(p->added, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // Comparing whole objects catches a key that is lost, added or changed on the way through.
        QCOMPARE(Project::toJson(*p), validObject());

        // Milliseconds are not kept; an unset state value is written as registered.
        Project q = *p;
        q.added = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        q.state = ProjectState(7);
        const QJsonObject o = Project::toJson(q);
        QCOMPARE(o.value("added").toString(), QString("2026-01-02T03:04:05Z"));
        QCOMPARE(o.value("state").toString(), QString("registered"));
        // The same 17 keys as in validObject; a new stored field has to be added there and counted
        // here.
        QCOMPARE(o.size(), 17);
        QVERIFY(!o.contains("workspace"));
    }

    void upperCaseDigestIsAcceptedAndLowered()
    {
        QJsonObject o = validObject();
        // The id still matches because its tail is taken from the lowered digest.
        o["sha256"] = kSha.toUpper();
        const auto p = Project::fromJson(o);
        QVERIFY(p);
        QCOMPARE(p->sha256, kSha);
    }

    // The dates this program writes are read directly, every other form by the
    // general reader: both must agree on each of them.
    void datesReadAsTheGeneralReaderDoes_data()
    {
        QTest::addColumn<QString>("text");
        // Several rows have the 20 characters of the written form with one of them wrong: a sign
        // in the year, a letter in the seconds, a space for the T. Others have the right shape but
        // an impossible value, such as 29 February 2023, which was no leap year.
        for (const char* text : {"2026-01-02T03:04:05Z", "2024-02-29T23:59:59Z", "2023-02-29T12:00:00Z",
                                 "2026-13-02T03:04:05Z", "2026-01-02T24:00:00Z", "2026-01-02T03:60:05Z",
                                 "2026-01-02T03:04:05+02:00", "2026-01-02T03:04:05", "2026-01-02T03:04:0xZ",
                                 "-026-01-02T03:04:05Z", "2026-01-02 03:04:05Z", "0000-01-01T00:00:00Z", ""})
            QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
    }
    void datesReadAsTheGeneralReaderDoes()
    {
        QFETCH(QString, text);
        QJsonObject o = validObject();
        o["added"] = text;
        const auto p = Project::fromJson(o);
        // A date that cannot be read does not make the record invalid.
        QVERIFY(p);
        // The expected value comes from Qt at run time, so edge cases such as 24:00:00 or a time
        // without a zone follow the Qt in use.
        const QDateTime expected = QDateTime::fromString(text, Qt::ISODate);
        QCOMPARE(p->added.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(p->added, expected);
            // QDateTime compares instants, so equality alone would not notice a kept offset.
            // 03:04:05+02:00 must be held as 01:04:05 in UTC.
            QCOMPARE(p->added.timeSpec(), Qt::UTC);
        }
    }

    void missingDatesAndOptionalFields()
    {
        // The serial is absent, which fits an id that starts with UNKNOWN. A missing size reads as
        // 0.
        const QJsonObject o{{"id", "UNKNOWN_0123456789ab"}, {"sha256", kSha}, {"state", "registered"}};
        const auto p = Project::fromJson(o);
        QVERIFY(p);
        QVERIFY(!p->added.isValid());
        QVERIFY(!p->updated.isValid());
        QCOMPARE(p->isoSize, qint64(0));
        const QJsonObject back = Project::toJson(*p);
        QCOMPARE(back.value("added").toString(), QString(""));
        // Reading a missing key as a string also gives an empty one, so the type is checked to
        // show that the key is really written.
        QCOMPARE(back.value("updated").type(), QJsonValue::String);
    }

    void rejected_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("state with capital") << "state" << QJsonValue("Decompiled");
        // Undefined marks a key to be removed, as opposed to one with a wrong value.
        QTest::newRow("state missing") << "state" << QJsonValue(QJsonValue::Undefined);
        // This serial is well formed, but the id still starts with SLUS-21234, so the two
        // disagree.
        QTest::newRow("id not matching serial") << "serial" << QJsonValue("SLES-50001");
        QTest::newRow("id empty") << "id" << QJsonValue("");
        // The first twelve digits are intact and the id still matches, so only the check on the
        // digest's own form can refuse this row.
        QTest::newRow("digest of 63") << "sha256" << QJsonValue(kSha.left(63));
        QTest::newRow("id a path") << "id" << QJsonValue("../x");
        QTest::newRow("digest with a line feed") << "sha256" << QJsonValue(kSha + "\n");
    }
    void rejected()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject o = validObject();
        if (value.isUndefined())
            o.remove(key);
        else
            o[key] = value;
        QVERIFY(!Project::fromJson(o));
    }

    // A line feed after a well-formed serial must not slip into the id (and so
    // into a folder name).
    void serialWithLineFeedIsNotAnIdPrefix()
    {
        QJsonObject o = validObject();
        o["serial"] = "SLUS-21234\n";
        // Id and serial agree with each other here, so simply joining serial, underscore and
        // digest would accept the record.
        o["id"] = "SLUS-21234\n_0123456789ab";
        QVERIFY(!Project::fromJson(o));
    }

    // A non-hexadecimal digest could otherwise make an id that is a path.
    void pathLikeDigestCannotMakeAValidRecord()
    {
        // The text has 11 characters and is filled up with a to 64, the length of a real digest.
        // Its first twelve, /../../../xa, become the tail of the id.
        const QString evil = QString("/../../../x").leftJustified(64, 'a');
        QJsonObject o = validObject();
        o["sha256"] = evil;
        o["serial"] = "";
        // The id is computed by the same function, so it matches serial and digest. The refusal
        // must come from the checks on form, not from that comparison.
        o["id"] = qvrl::makeProjectId("", evil);
        QVERIFY(!Project::fromJson(o));
    }
};

QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
