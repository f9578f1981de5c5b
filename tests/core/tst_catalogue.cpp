// The built-in catalogue, its parser's refusals and the serial look-ups.
#include "core/catalogue.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using qvrl::GameSupport;
using qvrl::GameVersion;

namespace {

// Builds about the smallest version entry the parser accepts, for a test to break or extend. The
// default game "g1" is the one catalogueJson lists by default, so a bare psVersion(serial) fails
// on nothing but its serial; another id, such as "g2", needs a games list of its own.
QJsonObject psVersion(const QString& serial, const QString& game = QStringLiteral("g1"))
{
    return QJsonObject{{"serial", serial}, {"game", game}, {"platform", "ps2"}, {"support", "recognized"}};
}

// Wraps the entries in a whole catalogue. A games list passed in replaces the default one
// altogether, so it must name the game of every version that is meant to be accepted.
QByteArray catalogueJson(const QJsonArray& versions, const QJsonArray& games = {QJsonObject{{"id", "g1"}, {"title", "Jeu"}}})
{
    return QJsonDocument(QJsonObject{{"version", 1}, {"games", games}, {"versions", versions}}).toJson();
}

// Turns a parse into one string to compare: "<accepted>" on success, the error text on refusal.
// The text starts as "<unset>", so a parser that refused without writing its reason would show up
// as a mismatch rather than as an empty message.
QString refusal(const QByteArray& json)
{
    QString error = QStringLiteral("<unset>");
    const auto parsed = qvrl::parseCatalogue(json, &error);
    return parsed ? QStringLiteral("<accepted>") : error;
}

// Takes the object by value, so the caller's base entry stays as it was and can serve several
// rows. insert() replaces a key that is already there, which is how a valid serial or platform is
// swapped for a bad one.
QJsonObject with(QJsonObject obj, const char* key, const QJsonValue& value)
{
    obj.insert(QLatin1String(key), value);
    return obj;
}

} // namespace

// The slots share no state and can run in any order. Most build JSON with the helpers above and
// compare the parser's result or its exact text; where a slot has a _data twin, Qt Test runs it
// once for each row.
class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    // Pins the shipped data by its totals, so adding or dropping a version means changing the
    // numbers here too: 19 PlayStation 2 entries and 2 GameCube ones make the 21.
    void builtInCatalogueHasTheShippedShape()
    {
        const QList<GameVersion> all = qvrl::loadCatalogue();
        QCOMPARE(all.size(), 21);

        QSet<QString> games;
        int ps2 = 0, gamecube = 0, editions = 0, localTitles = 0;
        QList<GameVersion> playable;
        for (const GameVersion& v : all) {
            games.insert(v.gameId);
            QVERIFY2(!v.title.isEmpty(), qPrintable(v.serial));
            if (!v.edition.isEmpty())
                ++editions;
            if (!v.localTitle.isEmpty())
                ++localTitles;
            if (v.platform == QLatin1String("ps2")) {
                ++ps2;
                // The region an entry states has to agree with the one its serial's prefix gives,
                // so that the two cannot drift apart in the catalogue.
                QCOMPARE(v.region, qvrl::regionForSerial(v.serial));
            } else {
                QCOMPARE(v.platform, QStringLiteral("gamecube"));
                ++gamecube;
                // GameCube entries may be recognized but not playable, and must be verified. The
                // playable checks further down therefore expect "ps2" alone.
                QVERIFY(v.verified);
                QCOMPARE(v.support, GameSupport::Recognized);
            }
            // The else branch rules out Unknown: a shipped version is either playable or
            // recognized.
            if (v.support == GameSupport::Playable)
                playable.append(v);
            else
                QCOMPARE(v.support, GameSupport::Recognized);
            // Holds game ids to lower-case ASCII letters, digits and underscores. The ids also
            // serve as image file names in the cover look-up, for example qvr1_eu.
            for (const QChar c : v.gameId)
                QVERIFY2(c.isDigit() || c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z')),
                         qPrintable(v.gameId));
        }
        QCOMPARE(games.size(), 4);
        QCOMPARE(ps2, 19);
        QCOMPARE(gamecube, 2);
        QCOMPARE(editions, 2);
        QCOMPARE(localTitles, 2);

        QCOMPARE(playable.size(), 3);
        QStringList folders;
        int legacy = 0;
        for (const GameVersion& v : playable) {
            QCOMPARE(v.platform, QStringLiteral("ps2"));
            // The playable versions must be editions of one and the same game, so each is compared
            // with the first.
            QCOMPARE(v.gameId, playable.first().gameId);
            QVERIFY(v.verified);
            QVERIFY(!v.windowTitle.isEmpty());
            folders << v.folder;
            // The version marked for legacy data needs a local title and exactly one digest; the
            // total below allows a single such version.
            if (v.legacyData) {
                ++legacy;
                QVERIFY(!v.localTitle.isEmpty());
                QCOMPARE(v.sha256.size(), 1);
            }
        }
        // Sorted first, so the check does not depend on the order of the entries in the catalogue.
        folders.sort();
        QCOMPARE(folders, QStringList({"QVR1/EUR", "QVR1/JAP", "QVR1/USA"}));
        QCOMPARE(legacy, 1);
        // A folder belongs to playable versions alone. A recognized entry that had one, or that
        // was marked for legacy data, would fail here.
        for (const GameVersion& v : all) {
            if (v.support != GameSupport::Playable) {
                QVERIFY(v.folder.isEmpty());
                QVERIFY(!v.legacyData);
            }
        }
    }

    void findVersionIgnoresCase()
    {
        const QList<GameVersion> all = qvrl::loadCatalogue();
        // The stored serial is in capitals and the one asked for is not. The look-up has to bridge
        // that itself, since the parser refuses a lower-case serial instead of converting it.
        const auto jap = qvrl::findVersion(all, QStringLiteral("slpm-65431"));
        QVERIFY(jap);
        QCOMPARE(jap->folder, QStringLiteral("QVR1/JAP"));
        QCOMPARE(qvrl::regionForSerial(QStringLiteral("slpm-65431")), QStringLiteral("Japon"));
        QVERIFY(!qvrl::findVersion(all, QStringLiteral("SLPM-00000")));
        QVERIFY(!qvrl::findVersion({}, QStringLiteral("SLPM-65431")));
        // The catalogue itself takes upper-case serials only.
        QCOMPARE(refusal(catalogueJson({psVersion("slpm-65431")})),
                 QStringLiteral("catalogue : serial invalide « slpm-65431 »"));
    }

    // Parses two entries together: one with every key set to a usable value, one with values of
    // the wrong JSON type, which must read as defaults and not cause a refusal.
    void acceptsAndReadsEveryKey()
    {
        QJsonObject full = psVersion("SLUS-12345");
        full.insert("region", "États-Unis");
        full.insert("localTitle", "Titre local");
        full.insert("edition", "Greatest Hits");
        full.insert("support", "playable");
        full.insert("verified", true);
        // Four components is the longest path allowed, and this one mixes capitals, digits, an
        // underscore and a hyphen.
        full.insert("folder", "A/b_c/D-1/e");
        full.insert("windowTitle", "Fenêtre");
        full.insert("legacyData", true);
        // A title on the version itself has no effect: the title comes from the games list,
        // through the game id.
        full.insert("title", "ignored");
        // Given in capitals and expected back in lower case below, so digests can later be
        // compared as plain text.
        full.insert("sha256", QJsonArray{QString(64, QLatin1Char('A'))});
        // The text "true" is no boolean, a string is no list and 5 is no text: they read as false,
        // an empty list and an empty region. A wrong type inside the digest list is another matter
        // and is refused (see "digest not text").
        QJsonObject oddTypes = psVersion("SLUS-12346");
        oddTypes.insert("verified", "true");
        oddTypes.insert("sha256", "not a list");
        oddTypes.insert("region", 5);

        // A repeated game id is accepted and the last title wins, unlike a repeated serial, which
        // is refused.
        const QJsonArray games{QJsonObject{{"id", "g1"}, {"title", "Premier"}},
                               QJsonObject{{"id", "g1"}, {"title", "Second"}}};
        QString error;
        const auto parsed = qvrl::parseCatalogue(catalogueJson({full, oddTypes}, games), &error);
        QVERIFY2(parsed, qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(parsed->size(), 2);
        const GameVersion& a = parsed->at(0);
        QCOMPARE(a.serial, QStringLiteral("SLUS-12345"));
        QCOMPARE(a.gameId, QStringLiteral("g1"));
        QCOMPARE(a.title, QStringLiteral("Second")); // the later title of a repeated id
        QCOMPARE(a.localTitle, QStringLiteral("Titre local"));
        QCOMPARE(a.platform, QStringLiteral("ps2"));
        QCOMPARE(a.region, QStringLiteral("États-Unis"));
        QCOMPARE(a.edition, QStringLiteral("Greatest Hits"));
        QCOMPARE(a.support, GameSupport::Playable);
        QVERIFY(a.verified);
        QCOMPARE(a.folder, QStringLiteral("A/b_c/D-1/e"));
        QCOMPARE(a.windowTitle, QStringLiteral("Fenêtre"));
        QVERIFY(a.legacyData);
        QCOMPARE(a.sha256, QStringList{QString(64, QLatin1Char('a'))});

        const GameVersion& b = parsed->at(1);
        QCOMPARE(b.support, GameSupport::Recognized);
        QVERIFY(!b.verified);
        QVERIFY(b.sha256.isEmpty());
        // The parser does not fill in a missing region from the serial: SLUS-12346 would give
        // "États-Unis" through regionForSerial, yet the field stays empty.
        QVERIFY(b.region.isEmpty());
        QVERIFY(b.folder.isEmpty());

        // Two versions without a folder, "GameCube" with capitals taking the
        // PlayStation pattern, and an empty versions list are all fine.
        QCOMPARE(refusal(catalogueJson({with(psVersion("SLUS-00001"), "platform", "GameCube"), psVersion("SLUS-00002")})),
                 QStringLiteral("<accepted>"));
        const auto empty = qvrl::parseCatalogue(catalogueJson({}));
        QVERIFY(empty && empty->isEmpty());
        // An object with no keys at all is an empty catalogue, so neither list, nor the "version"
        // number, is required.
        const auto bare = qvrl::parseCatalogue("{}");
        QVERIFY(bare && bare->isEmpty());
    }

    // Each row departs from a valid catalogue and gives the full message expected. Where an entry
    // has several gaps, the message also fixes which check comes first.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");

        // A valid GameCube entry; the rows below replace its serial alone, so the refusal can come
        // from nothing else.
        const QJsonObject gc{{"serial", "GQTE8P"}, {"game", "g1"}, {"platform", "gamecube"}, {"support", "recognized"}};
        QTest::newRow("not json") << QByteArray("{\"versions\": [") << "catalogue : JSON invalide";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "catalogue : JSON invalide";
        // The versions list is empty here, which shows that games are checked even when no version
        // refers to them.
        QTest::newRow("game without title")
            << catalogueJson({}, {QJsonObject{{"id", "g1"}}}) << "catalogue : jeu sans id ou titre";
        QTest::newRow("game id not text")
            << catalogueJson({}, {QJsonObject{{"id", 3}, {"title", "x"}}}) << "catalogue : jeu sans id ou titre";
        QTest::newRow("gamecube with ps serial")
            << catalogueJson({with(gc, "serial", "SLUS-12345")}) << "catalogue : serial invalide « SLUS-12345 »";
        QTest::newRow("ps2 with six characters")
            << catalogueJson({psVersion("GQTE8P")}) << "catalogue : serial invalide « GQTE8P »";
        QTest::newRow("gamecube lower case")
            << catalogueJson({with(gc, "serial", "gqte8p")}) << "catalogue : serial invalide « gqte8p »";
        // In many regular expressions "$" also matches just before a final line feed. This row
        // makes sure the serial is matched to its very end.
        QTest::newRow("serial with trailing line feed")
            << catalogueJson({psVersion("SLUS-12345\n")}) << "catalogue : serial invalide « SLUS-12345\n »";
        // This entry also lacks a platform and a support value, so the message shows that the
        // serial is checked before support.
        QTest::newRow("missing serial") << catalogueJson({QJsonObject{{"game", "g1"}}}) << "catalogue : serial invalide «  »";
        QTest::newRow("unknown game")
            << catalogueJson({psVersion("SLUS-12345", "g2")}) << "catalogue : jeu inconnu « g2 »";
        // Built by hand because catalogueJson always writes a "games" key. A missing list counts
        // as an empty one, so the first version's game is unknown.
        QTest::newRow("games missing")
            << QJsonDocument(QJsonObject{{"versions", QJsonArray{psVersion("SLUS-12345")}}}).toJson()
            << "catalogue : jeu inconnu « g1 »";
        QTest::newRow("duplicate serial")
            << catalogueJson({psVersion("SLUS-12345"), psVersion("SLUS-12345")}) << "catalogue : serial en double SLUS-12345";
        QTest::newRow("five folder components")
            << catalogueJson({with(psVersion("SLUS-12345"), "folder", "a/b/c/d/e")})
            << "catalogue : dossier invalide pour SLUS-12345";
        // Folders are compared without regard to case, as the two spellings would be one folder on
        // a file system that ignores case. The message names the second one met.
        QTest::newRow("folder differing in case")
            << catalogueJson({with(psVersion("SLUS-00001"), "folder", "QVR1/EUR"),
                              with(psVersion("SLUS-00002"), "folder", "qvr1/eur")})
            << "catalogue : dossier en double qvr1/eur";
        // No platform is given either, and the refusal is still about support: without "gamecube"
        // the serial is held to the PlayStation pattern, which it passes.
        QTest::newRow("support missing")
            << catalogueJson({QJsonObject{{"serial", "SLUS-12345"}, {"game", "g1"}}})
            << "catalogue : prise en charge inconnue pour SLUS-12345";
        // "unknown" is a name supportName can return, but a catalogue may not use it.
        QTest::newRow("support unknown word")
            << catalogueJson({with(psVersion("SLUS-12345"), "support", "unknown")})
            << "catalogue : prise en charge inconnue pour SLUS-12345";
        QTest::newRow("support in capitals")
            << catalogueJson({with(psVersion("SLUS-12345"), "support", "Playable")})
            << "catalogue : prise en charge inconnue pour SLUS-12345";
        // This row and the next stand on either side of the 64 hexadecimal digits required.
        QTest::newRow("digest of 63")
            << catalogueJson({with(psVersion("SLUS-12345"), "sha256", QJsonArray{QString(63, QLatin1Char('a'))})})
            << "catalogue : SHA-256 invalide pour SLUS-12345";
        QTest::newRow("digest of 65")
            << catalogueJson({with(psVersion("SLUS-12345"), "sha256", QJsonArray{QString(65, QLatin1Char('a'))})})
            << "catalogue : SHA-256 invalide pour SLUS-12345";
        QTest::newRow("digest not hex")
            << catalogueJson({with(psVersion("SLUS-12345"), "sha256", QJsonArray{QString(64, QLatin1Char('g'))})})
            << "catalogue : SHA-256 invalide pour SLUS-12345";
        QTest::newRow("digest not text")
            << catalogueJson({with(psVersion("SLUS-12345"), "sha256", QJsonArray{42})})
            << "catalogue : SHA-256 invalide pour SLUS-12345";
    }

    void refusals()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        QCOMPARE(refusal(json), message);
        // Without an error place the parse still refuses.
        QVERIFY(!qvrl::parseCatalogue(json));
    }

    void regions_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("code");
        QTest::newRow("SLPS") << "SLPS-12345" << "Japon" << "jp";
        QTest::newRow("SCPM") << "SCPM-12345" << "Japon" << "jp";
        QTest::newRow("SCAJ") << "SCAJ-12345" << "Asie" << "asia";
        QTest::newRow("SCUS") << "SCUS-12345" << "États-Unis" << "us";
        QTest::newRow("SLED") << "SLED-12345" << "Europe" << "eu";
        QTest::newRow("SCED") << "SCED-12345" << "Europe" << "eu";
        QTest::newRow("SLKA") << "SLKA-12345" << "Corée" << "kr";
        QTest::newRow("SCCS") << "SCCS-12345" << "Chine" << "cn";
        // Four letters decide, in either case; the separator and the digits after them play no
        // part, so this spelling gives the same result as SLES-12345 would.
        QTest::newRow("lower case") << "sles_123.45" << "Europe" << "eu";
        QTest::newRow("prefix only") << "SLUS" << "États-Unis" << "us";
        // Fewer than four characters cannot hold a prefix, so both the region and its code are
        // empty rather than guessed.
        QTest::newRow("shorter than four") << "SLU" << "" << "";
        QTest::newRow("unknown prefix") << "GQTE8P" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }

    void regions()
    {
        QFETCH(QString, serial);
        QFETCH(QString, region);
        QFETCH(QString, code);
        QCOMPARE(qvrl::regionForSerial(serial), region);
        QCOMPARE(qvrl::regionCode(serial), code);
    }

    // Valid means one to four components, none empty, made of ASCII letters, digits, underscores
    // and hyphens. As dots are not allowed, neither "." nor ".." can lead the path elsewhere.
    void versionFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("valid");
        QTest::newRow("two") << "QVR1/JAP" << true;
        QTest::newRow("one") << "a" << true;
        QTest::newRow("four") << "a/B/c_1/d-2" << true;
        QTest::newRow("five") << "a/b/c/d/e" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading slash") << "/a" << false;
        QTest::newRow("trailing slash") << "a/" << false;
        QTest::newRow("double slash") << "a//b" << false;
        QTest::newRow("dot") << "a/./b" << false;
        QTest::newRow("dot dot") << "../x" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("accent") << "é" << false;
        QTest::newRow("trailing line feed") << "a\n" << false;
    }

    void versionFolders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, valid);
        QCOMPARE(qvrl::isValidVersionFolder(folder), valid);
    }

    void supportNames()
    {
        QCOMPARE(qvrl::supportName(GameSupport::Playable), QStringLiteral("playable"));
        QCOMPARE(qvrl::supportName(GameSupport::Recognized), QStringLiteral("recognized"));
        QCOMPARE(qvrl::supportName(GameSupport::Unknown), QStringLiteral("unknown"));
        // A value outside the enumeration, below or above it, must still give a name and not read
        // past a table.
        QCOMPARE(qvrl::supportName(static_cast<GameSupport>(-1)), QStringLiteral("unknown"));
        QCOMPARE(qvrl::supportName(static_cast<GameSupport>(7)), QStringLiteral("unknown"));
        // A version built without a parse starts as Unknown, so it cannot pass for playable by
        // default.
        QCOMPARE(GameVersion().support, GameSupport::Unknown);
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
