// The projects library over real workspaces in a temporary data folder.
#include "core/library.h"
#include "core/isoreport.h"
#include "core/logger.h"
#include "core/paths.h"
#include "support/childprocess.h"
#include "support/envguard.h"
#include "support/files.h"
#include "support/registereddisc.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace qvrl;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
// Runs Library against real folders and compares what it holds in memory with what it leaves on
// disk: each workspace's metadata.json, the library.json index, the temporary and backup folders
// and the log. init() gives each test a new data root and an open log, and cleanup() takes them
// down again. Many tests start from libraryWithA(), then damage the disk, often by putting a
// folder where a file belongs or the reverse, and check what survives. A second Library on the
// same root shows what was really saved.
const QString kShaA = "aaaaaaaaaaaa0000000000000000000000000000000000000000000000000001";
const QString kShaB = "bbbbbbbbbbbb0000000000000000000000000000000000000000000000000002";
// An id is the serial, or UNKNOWN when there is none, then an underscore and the first twelve
// digits of the digest. The two digests differ within those twelve, so their ids differ as well.
const QString kIdA = "SLUS-21234_aaaaaaaaaaaa";
const QString kIdB = "UNKNOWN_bbbbbbbbbbbb";

bool makeDir(const QString& path) { return QDir().mkpath(path); }

// Hidden entries are included and the order is by name, so comparing the list with an expected one
// covers the whole folder.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}
} // namespace

class TestLibrary : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    // Points QVR_LAUNCHER_DATA into the folder owned by tmp_, so it is released before tmp_.
    std::unique_ptr<EnvGuard> env_;
    QString root_;

    QString games() const { return paths::gamesDir(root_); }
    QString workspace(const QString& id) const { return games() + "/" + id; }
    QString index() const { return paths::libraryIndexPath(root_); }
    // Reads the file again on each call, so it shows what was logged up to that moment. The data
    // root is new for each test, so counts in this text cover one test only.
    QString logText() const { return QString::fromUtf8(readFile(paths::logsDir(root_) + "/launcher.log")); }

    QString makeIso(const QString& name)
    {
        const QString path = tmp_->filePath(name);
        // QVERIFY returns without a value, which a function returning QString can't do, so it sits
        // in a lambda. A failure is recorded but leaves only the lambda: the helper goes on.
        [&] { QVERIFY(writeFile(path, QByteArray(2048, 'i'))); }();
        return QFileInfo(path).canonicalFilePath();
    }

    // Takes the digest before the serial, while readyReport takes them the other way round; both
    // are strings, so a swap would compile. The size matches the 2048 bytes makeIso writes.
    IsoReport report(const QString& isoPath, const QString& sha, const QString& serial)
    {
        IsoReport r = testsupport::readyReport(isoPath, serial, sha, 2048);
        r.region = "États-Unis";
        r.title = "Titre";
        r.localTitle = "Titre local";
        r.edition = "Standard";
        r.gameId = "game";
        r.message = "prêt";
        return r;
    }
    // Each call writes a.iso again, so it also brings the file back if a test has removed it.
    IsoReport reportA() { return report(makeIso("a.iso"), kShaA, "SLUS-21234"); }
    // The empty serial is what leads to the UNKNOWN_ id.
    IsoReport reportB() { return report(makeIso("b.iso"), kShaB, ""); }

    // A loaded library holding project A.
    Library libraryWithA()
    {
        // The project is also on disk when this returns, in its workspace and in the index, so
        // tests may drop the object and load the same root again.
        Library lib(root_);
        [&] {
            QVERIFY(lib.load());
            const RegisterResult r = lib.registerIso(reportA());
            QVERIFY2(r.created, qPrintable(r.error));
        }();
        return lib;
    }

private slots:
    // Qt Test runs this before each test function and before each row of a data-driven one, so
    // rows don't see each other's files.
    void init()
    {
        tmp_ = std::make_unique<QTemporaryDir>();
        // The variable has to be set before paths::dataRoot() is called, or root_ would not point
        // into the temporary folder.
        env_ = std::make_unique<EnvGuard>("QVR_LAUNCHER_DATA", qPrintable(tmp_->filePath("data")));
        root_ = paths::dataRoot();
        QVERIFY(Logger::instance().open(paths::logsDir(root_), 1 << 20));
    }
    // Undoes init() in reverse: the log file is closed while its folder still exists, and the
    // folder goes last.
    void cleanup()
    {
        Logger::instance().close();
        env_.reset();
        tmp_.reset();
    }

    void registerWritesWorkspace()
    {
        Library lib(root_);
        // load() comes before any registration because it creates the data folders that
        // registerIso() writes into.
        QVERIFY(lib.load());
        const IsoReport rep = reportA();
        const RegisterResult r = lib.registerIso(rep);
        QVERIFY2(r.created && r.project, qPrintable(r.error));
        QCOMPARE(r.error, QString());
        const Project& p = *r.project;
        QCOMPARE(p.id, kIdA);
        QCOMPARE(p.workspace, workspace(kIdA));
        QCOMPARE(p.state, ProjectState::Registered);
        // A new project takes one instant for both dates, which is why %1 can fill both fields of
        // the expected text below.
        QCOMPARE(p.added, p.updated);
        QCOMPARE(p.added.timeSpec(), Qt::UTC);

        QCOMPARE(entries(workspace(kIdA)), (QStringList{"build", "extracted", "logs", "manifest.json",
                                                         "metadata.json", "reports", "source"}));
        for (const char* sub : {"build", "extracted", "logs", "reports", "source"})
            QVERIFY(entries(workspace(kIdA) + "/" + sub).isEmpty());
        // The workspace is built in the temporary folder and then moved, so nothing may remain
        // there.
        QCOMPARE(entries(paths::temporaryDir(root_)), QStringList());

        const QString added = p.added.toString(Qt::ISODate);
        // The three values are passed to arg() in one call, which replaces them in a single pass:
        // a percent sign in the path can't be taken for a later placeholder.
        const QByteArray metadata = QString(R"({
    "added": "%1",
    "edition": "Standard",
    "gameId": "game",
    "id": "SLUS-21234_aaaaaaaaaaaa",
    "isoCopied": false,
    "isoFileName": "a.iso",
    "isoPath": "%2",
    "isoSize": 2048,
    "localTitle": "Titre local",
    "platform": "ps2",
    "platformName": "PlayStation 2",
    "region": "États-Unis",
    "serial": "SLUS-21234",
    "sha256": "%3",
    "state": "registered",
    "title": "Titre",
    "updated": "%1"
}
)")
                                        .arg(added, rep.path, kShaA)
                                        .toUtf8();
        QCOMPARE(readFile(workspace(kIdA) + "/metadata.json"), metadata);
        // Qt prints an empty object over two lines, so "steps" has its closing brace on a line of
        // its own.
        QCOMPARE(readFile(workspace(kIdA) + "/manifest.json"),
                 QString("{\n    \"sha256\": \"%1\",\n    \"steps\": {\n    },\n    \"version\": 1\n}\n")
                     .arg(kShaA)
                     .toUtf8());

        // library.json holds the same record, indented one level deeper.
        QByteArray nested;
        // trimmed() drops the final newline first; otherwise split() would yield an empty last
        // line and add a line of eight spaces to the expected text.
        for (const QByteArray& line : metadata.trimmed().split('\n'))
            nested += "        " + line + "\n";
        QCOMPARE(readFile(index()), "{\n    \"projects\": [\n" + nested + "    ],\n    \"version\": 1\n}\n");
        QVERIFY(logText().contains(QString("[info] library: projet créé : %1 (%2)\n").arg(kIdA, rep.path)));

        // Digests are matched without regard to case, ids exactly: the lower-case id below finds
        // nothing.
        QCOMPARE(lib.findBySha256(kShaA.toUpper())->id, kIdA);
        QCOMPARE(lib.findById(kIdA)->sha256, kShaA);
        QVERIFY(!lib.findById(kIdA.toLower()));
    }

    void registerAgainWritesNothing()
    {
        Library lib = libraryWithA();
        const QByteArray before = readFile(index());
        const QByteArray meta = readFile(workspace(kIdA) + "/metadata.json");
        IsoReport again = reportA();
        again.sha256 = kShaA.toUpper();
        const RegisterResult r = lib.registerIso(again);
        QVERIFY(r.project);
        // A project without the created flag means the disc was already known; a failed
        // registration has no project at all.
        QVERIFY(!r.created);
        QCOMPARE(r.project->id, kIdA);
        QCOMPARE(lib.projects().size(), 1);
        QCOMPARE(readFile(index()), before);
        QCOMPARE(readFile(workspace(kIdA) + "/metadata.json"), meta);
    }

    void sameDiscAtNewPath()
    {
        Library lib = libraryWithA();
        // Copied now because the record's path is expected to change later in the test.
        const QString oldPath = lib.projects()[0].isoPath;
        const QString moved = makeIso("moved.iso");

        // The recorded file still exists: the project keeps it.
        RegisterResult r = lib.registerIso(report(moved, kShaA, "SLUS-21234"));
        QCOMPARE(r.project->isoPath, oldPath);

        // Gone: the project follows the disc to its new place.
        QVERIFY(QFile::remove(oldPath));
        const QDateTime before = lib.projects()[0].updated;
        // The wait makes the clock move on, so the strict comparison of updated can't fail on two
        // equal milliseconds.
        QTest::qWait(5);
        r = lib.registerIso(report(moved, kShaA, "SLUS-21234"));
        QVERIFY(!r.created);
        QCOMPARE(r.project->isoPath, moved);
        QCOMPARE(r.project->isoFileName, QString("moved.iso"));
        QVERIFY(r.project->updated > before);
        // A new object reads only what is on disk, which proves the new path was saved and not
        // just changed in memory.
        Library reread(root_);
        QVERIFY(reread.load());
        QCOMPARE(reread.projects()[0].isoPath, moved);
    }

    void relinkIso()
    {
        Library lib = libraryWithA();
        const QString target = makeIso("real.iso");
        // The path takes a detour through "sub" and ends at a symbolic link, so both have to be
        // resolved to reach the recorded path. "sub" must exist, since the system walks a path one
        // part at a time.
        const QString link = tmp_->filePath("sub/../link.iso");
        QVERIFY(QFile::link(target, tmp_->filePath("link.iso")));
        QVERIFY(makeDir(tmp_->filePath("sub")));
        QString error = "untouched";
        QVERIFY(lib.relinkIso(kIdA, link, &error));
        QCOMPARE(error, QString("untouched"));
        QCOMPARE(lib.projects()[0].isoPath, target);
        // The path follows the link to real.iso, but the file name stays the one that was chosen,
        // link.iso.
        QCOMPARE(lib.projects()[0].isoFileName, QString("link.iso"));
        const QJsonObject meta = QJsonDocument::fromJson(readFile(workspace(kIdA) + "/metadata.json")).object();
        QCOMPARE(meta.value("isoPath").toString(), target);
        QCOMPARE(QJsonDocument::fromJson(readFile(index())).object()["projects"][0]["isoPath"].toString(), target);
    }

    void relinkRefusals()
    {
        Library lib = libraryWithA();
        const QByteArray meta = readFile(workspace(kIdA) + "/metadata.json");
        const Project before = lib.projects()[0];
        // The last case gives an existing image, so only the unknown id can cause its refusal. The
        // empty path is treated as a missing image, and its message ends right after the colon.
        const struct {
            QString id, path, error;
        } cases[] = {
            {kIdA, tmp_->filePath("none.iso"), "image disque introuvable : " + tmp_->filePath("none.iso")},
            {kIdA, "", "image disque introuvable : "},
            {"SLUS-99999_000000000000", makeIso("x.iso"), "projet inconnu : SLUS-99999_000000000000"},
        };
        for (const auto& c : cases) {
            QString error;
            QVERIFY(!lib.relinkIso(c.id, c.path, &error));
            QCOMPARE(error, c.error);
            QCOMPARE(lib.projects()[0].isoPath, before.isoPath);
            // A refusal must not touch the date either, as nothing about the project changed.
            QCOMPARE(lib.projects()[0].updated, before.updated);
        }
        QCOMPARE(readFile(workspace(kIdA) + "/metadata.json"), meta);
    }

    void readoptsExistingWorkspace()
    {
        {
            // The inner scope ends this library before its files are edited, so the one created
            // later starts from the disk alone.
            Library lib = libraryWithA();
            QVERIFY(lib.setState(kIdA, ProjectState::Decompiled));
        }
        // The index lost the project, and its metadata spells the digest in capitals.
        QVERIFY(writeFile(index(), R"({"projects": [], "version": 1})"));
        const QString metaPath = workspace(kIdA) + "/metadata.json";
        QByteArray meta = readFile(metaPath);
        // replace() changes meta in place, so the record parsed on the next line is the edited
        // text with the capital digest.
        QVERIFY(writeFile(metaPath, meta.replace(kShaA.toUtf8(), kShaA.toUpper().toUtf8())));
        const Project stored = *Project::fromJson(QJsonDocument::fromJson(meta).object());

        Library lib(root_);
        QVERIFY(lib.load());
        QCOMPARE(lib.projects().size(), 0);
        const RegisterResult r = lib.registerIso(reportA());
        QVERIFY2(r.project, qPrintable(r.error));
        QVERIFY(!r.created);
        // The state comes from metadata.json: a project made anew would be Registered. The two
        // dates below are kept for the same reason.
        QCOMPARE(r.project->state, ProjectState::Decompiled);
        QCOMPARE(r.project->added, stored.added);
        QCOMPARE(r.project->updated, stored.updated);
        QCOMPARE(r.project->workspace, workspace(kIdA));
        QCOMPARE(lib.projects().size(), 1);
        // Taking the workspace back also writes the project into the index again.
        QCOMPARE(QJsonDocument::fromJson(readFile(index())).object()["projects"].toArray().size(), 1);
        QVERIFY(logText().contains("[info] library: espace de travail existant réintégré : " + kIdA + "\n"));
    }

    void refusesForeignFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no metadata") << "empty";
        QTest::newRow("another disc") << "other";
        QTest::newRow("unreadable metadata") << "broken";
        QTest::newRow("a plain file") << "file";
    }
    void refusesForeignFolder()
    {
        QFETCH(QString, kind);
        Library lib(root_);
        QVERIFY(lib.load());
        const QString ws = workspace(kIdA);
        // Stays empty for the "empty" kind, and the checks at the end use that to expect a folder
        // with nothing in it.
        QByteArray content;
        if (kind == "file") {
            content = "not a folder";
            QVERIFY(writeFile(ws, content));
        } else {
            QVERIFY(makeDir(ws));
            if (kind == "other") {
                Project other;
                other.id = kIdA;
                other.serial = "SLUS-21234";
                // Twelve "a" and 52 "f" make 64 digits. The first twelve equal those of kShaA, so
                // the folder name is the same for a different disc, and only the full digest tells
                // them apart.
                other.sha256 = "aaaaaaaaaaaa" + QString(52, 'f');
                content = QJsonDocument(Project::toJson(other)).toJson();
            } else if (kind == "broken") {
                content = "{";
            }
            if (!content.isEmpty())
                QVERIFY(writeFile(ws + "/metadata.json", content));
        }
        const RegisterResult r = lib.registerIso(reportA());
        QVERIFY(!r.project);
        QCOMPARE(r.error, QString("le dossier %1 existe déjà et ne correspond pas à ce disque : "
                                  "il n'est ni réutilisé ni écrasé")
                              .arg(ws));
        if (kind == "file") {
            QCOMPARE(readFile(ws), content);
        } else {
            // The refused folder gains none of the usual subfolders and its metadata keeps its
            // bytes.
            QCOMPARE(entries(ws), content.isEmpty() ? QStringList() : QStringList{"metadata.json"});
            QCOMPARE(readFile(ws + "/metadata.json"), content);
        }
        // A refused registration saves nothing, so the index is not created either.
        QVERIFY(!QFileInfo::exists(index()));
        QVERIFY(lib.projects().isEmpty());
    }

    void leftoverStagingIsReplaced()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        // registerIso() builds a new workspace under this name, so a folder left by an interrupted
        // run stands in its way.
        const QString staging = paths::temporaryDir(root_) + "/new-" + kIdA;
        // The nested folder makes a plain rmdir insufficient: the old tree has to be removed with
        // its content.
        QVERIFY(makeDir(staging + "/extracted/old"));
        QVERIFY(writeFile(staging + "/junk", "x"));
        const RegisterResult r = lib.registerIso(reportA());
        QVERIFY2(r.created, qPrintable(r.error));
        QVERIFY(!QFileInfo::exists(staging));
        // Had the old folder been reused instead of replaced, its stray file would have moved
        // along into the workspace.
        QVERIFY(!QFileInfo::exists(workspace(kIdA) + "/junk"));
        QVERIFY(entries(workspace(kIdA) + "/extracted").isEmpty());
    }

    void registerRefusals()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        IsoReport rejected = reportA();
        rejected.verdict = IsoVerdict::Unsupported;
        rejected.message = "console non prise en charge";
        // The report's own message is carried into the error, so the reason for the verdict isn't
        // lost.
        QCOMPARE(lib.registerIso(rejected).error, QString("disque non accepté : console non prise en charge"));

        // A digest from an edited cache must not become a folder name.
        IsoReport evil = reportA();
        evil.serial = "";
        // Five "/.." and "/x" are 17 characters, and 47 more make 64, so the length is right and
        // only a check of the digits can refuse it. The first twelve characters, "/../../../..",
        // would otherwise go into the folder name.
        evil.sha256 = "/../../../../../x" + QString(47, 'a');
        const RegisterResult r = lib.registerIso(evil);
        QVERIFY(!r.project);
        QCOMPARE(r.error, "empreinte SHA-256 invalide : " + evil.sha256);
        // The digest is checked before anything is created, so both folders are still empty.
        QCOMPARE(entries(games()), QStringList());
        QCOMPARE(entries(paths::temporaryDir(root_)), QStringList());
        QVERIFY(lib.projects().isEmpty());
    }

    void stagingCannotBeCreated()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        const QString temporary = paths::temporaryDir(root_);
        // load() made this folder, so it is removed after loading and replaced by a plain file.
        // Creating a folder below a file then fails with the system's "Not a directory".
        QVERIFY(QDir(temporary).removeRecursively());
        QVERIFY(writeFile(temporary, "blocker"));
        const RegisterResult r = lib.registerIso(reportA());
        QCOMPARE(r.error, QString("impossible de créer %1/new-%2 (Not a directory)").arg(temporary, kIdA));
        QVERIFY(!r.project);
        QVERIFY(lib.projects().isEmpty());
    }

    void workspaceCannotBePlaced()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        // Only the destination is blocked here: staging succeeds and the move fails.
        QVERIFY(QDir(games()).removeRecursively());
        QVERIFY(writeFile(games(), "blocker"));
        const RegisterResult r = lib.registerIso(reportA());
        QCOMPARE(r.error, QString("impossible de placer l'espace de travail dans %1").arg(workspace(kIdA)));
        // The finished staging folder is removed after the failed move, not left for the next
        // attempt.
        QCOMPARE(entries(paths::temporaryDir(root_)), QStringList());
        QVERIFY(lib.projects().isEmpty());
    }

    void metadataCannotBeWritten()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        // Built outside the lambda because its 2048-byte image would itself break the 64-byte
        // limit.
        const IsoReport rep = reportA();
        const QString staging = paths::temporaryDir(root_) + "/new-" + kIdA;
        // The limit concerns file sizes, so folders can still be made. manifest.json could not fit
        // either, as its digest alone takes 64 characters, so the path in the error also shows
        // that metadata.json is written first.
        const int code = testsupport::runWithFileSizeLimit(64, [&] {
            const RegisterResult r = lib.registerIso(rep);
            if (r.project)
                return 1;
            return r.error.startsWith(staging + "/metadata.json : écriture impossible (") ? 0 : 2;
        });
        QCOMPARE(code, 0);
        QCOMPARE(entries(paths::temporaryDir(root_)), QStringList());
        // The failure comes before the move, so the games folder never sees the project.
        QCOMPARE(entries(games()), QStringList());
    }

    // library.json cannot be written: the project leaves the list, its moved
    // workspace stays and is re-adopted by the next registration.
    void indexCannotBeSaved()
    {
        Library lib(root_);
        QVERIFY(lib.load());
        // A folder at the path of library.json makes saving the file fail, while the steps before
        // it still work.
        QVERIFY(makeDir(index()));
        RegisterResult r = lib.registerIso(reportA());
        QVERIFY(!r.project);
        QVERIFY2(r.error.startsWith(index() + " : "), qPrintable(r.error));
        QVERIFY(lib.projects().isEmpty());
        QVERIFY(QFileInfo(workspace(kIdA) + "/metadata.json").isFile());

        QVERIFY(QDir(index()).removeRecursively());
        r = lib.registerIso(reportA());
        QVERIFY2(r.project, qPrintable(r.error));
        // Not created, because the workspace left by the failed attempt is found and taken over.
        QVERIFY(!r.created);
    }

    void loadWithoutIndex()
    {
        Library empty(root_);
        QVERIFY(empty.load());
        // Loading an empty library does not write an index.
        QVERIFY(!QFileInfo::exists(index()));

        // Two workspaces, one renamed by hand, one with broken metadata.
        {
            Library lib = libraryWithA();
            QVERIFY(lib.registerIso(reportB()).created);
        }
        QVERIFY(QFile::remove(index()));
        // Holds a copy of A's record under a folder name that differs from the id inside. It must
        // be skipped, or A would be listed twice.
        QVERIFY(makeDir(workspace("SLUS-21234_000000000000")));
        QVERIFY(QFile::copy(workspace(kIdA) + "/metadata.json", workspace("SLUS-21234_000000000000") + "/metadata.json"));
        QVERIFY(makeDir(workspace("AAAA-00000_000000000000")));
        QVERIFY(writeFile(workspace("AAAA-00000_000000000000") + "/metadata.json", "{"));

        Library lib(root_);
        QVERIFY(lib.load());
        // Four folders are present, but only the two whose metadata is readable and agrees with
        // the folder name count.
        QCOMPARE(lib.projects().size(), 2);
        QCOMPARE(lib.projects()[0].id, kIdA); // "S" before "U"
        QCOMPARE(lib.projects()[1].id, kIdB);
        QCOMPARE(lib.projects()[1].workspace, workspace(kIdB));
        // The list found by scanning is written back, so the next load has an index again.
        const QJsonArray listed = QJsonDocument::fromJson(readFile(index())).object()["projects"].toArray();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0]["id"].toString(), kIdA);
    }

    void unreadableIndexIsRebuilt()
    {
        { libraryWithA(); }
        QVERIFY(writeFile(index(), "{ not json"));
        // A .bad file from an earlier incident is already there: the newly set aside index must
        // replace it.
        QVERIFY(writeFile(index() + ".bad", "older"));
        Library lib(root_);
        QVERIFY(lib.load());
        QCOMPARE(lib.projects().size(), 1);
        QCOMPARE(readFile(index() + ".bad"), QByteArray("{ not json"));
        QCOMPARE(QJsonDocument::fromJson(readFile(index())).object()["projects"][0]["id"].toString(), kIdA);
        QVERIFY(logText().contains("[error] library: index illisible, reconstruit depuis les espaces de travail : "
                                   + index() + " : JSON invalide ("));
    }

    void indexEntriesCheckedOnLoad()
    {
        // The library is a temporary that ends with this statement, so the project is copied out
        // of it at once.
        Project a = *libraryWithA().findById(kIdA);
        QJsonObject badState = Project::toJson(a);
        // "done" is not a known state name, which makes the record incomplete although its other
        // fields are present.
        badState["state"] = "done";
        QJsonObject second = Project::toJson(a);
        second["title"] = "double";
        // Four entries: the unknown state and the number 5 each give an "incomplete" warning, the
        // third is accepted, and the fourth repeats its id and gives the duplicate warning.
        const QJsonObject doc{{"projects", QJsonArray{badState, 5, Project::toJson(a), second}}, {"version", 1}};
        QVERIFY(writeFile(index(), QJsonDocument(doc).toJson()));
        const QByteArray before = readFile(index());

        Library lib(root_);
        QVERIFY(lib.load());
        QCOMPARE(lib.projects().size(), 1);
        QCOMPARE(lib.projects()[0].title, QString("Titre")); // the first of the two records
        QCOMPARE(lib.projects()[0].workspace, workspace(kIdA));
        // Skipping entries on load doesn't rewrite the index: the ignored ones stay in the file.
        QCOMPARE(readFile(index()), before);
        const QString log = logText();
        QCOMPARE(log.count("[warning] library: entrée de library.json ignorée (incomplète)\n"), 2);
        QCOMPARE(log.count("[warning] library: entrée de library.json ignorée (identifiant en double : " + kIdA + ")\n"), 1);
    }

    void loadFailsWithoutDataFolders()
    {
        // load() has not run yet, so no data folder exists; this one is made by hand before the
        // blocker is written.
        QVERIFY(makeDir(paths::libraryDir(root_)));
        QVERIFY(writeFile(paths::gamesDir(root_), "blocker"));
        Library lib(root_);
        QString error;
        QVERIFY(!lib.load(&error));
        QCOMPARE(error, "impossible de créer le dossier " + paths::gamesDir(root_) + " (Not a directory)");
    }

    void setState()
    {
        Library lib = libraryWithA();
        const QDateTime before = lib.projects()[0].updated;
        QTest::qWait(5);
        QVERIFY(lib.setState(kIdA, ProjectState::Failed));
        QCOMPARE(lib.projects()[0].state, ProjectState::Failed);
        QVERIFY(lib.projects()[0].updated > before);
        // The state is stored under its lower-case name, in the workspace and in the index alike.
        QCOMPARE(QJsonDocument::fromJson(readFile(workspace(kIdA) + "/metadata.json")).object()["state"].toString(),
                 QString("failed"));
        QCOMPARE(QJsonDocument::fromJson(readFile(index())).object()["projects"][0]["state"].toString(),
                 QString("failed"));

        QString error;
        QVERIFY(!lib.setState("nope", ProjectState::Decompiled, &error));
        QCOMPARE(error, QString("projet inconnu : nope"));

        // metadata.json cannot be written: memory keeps the previous state.
        QVERIFY(QFile::remove(workspace(kIdA) + "/metadata.json"));
        // A folder in the file's place blocks the write while the workspace around it stays
        // usable.
        QVERIFY(makeDir(workspace(kIdA) + "/metadata.json"));
        QVERIFY(!lib.setState(kIdA, ProjectState::Decompiled, &error));
        QVERIFY2(error.startsWith(workspace(kIdA) + "/metadata.json : "), qPrintable(error));
        QCOMPARE(lib.projects()[0].state, ProjectState::Failed);
    }

    // A pipeline worker records states through a copy read at the start of its
    // run; another launcher instance on the same folder changes the index meanwhile.
    void recordingAStateKeepsWhatAnotherInstanceWrote()
    {
        // The worker's own list holds only A: B is added through the other library, after the
        // worker's copy was made.
        Library worker = libraryWithA();
        Library other(root_);
        QVERIFY(other.load());
        const RegisterResult b = other.registerIso(reportB());
        QVERIFY2(b.created, qPrintable(b.error));

        QVERIFY(worker.setState(kIdA, ProjectState::Decompiled));
        Library reader(root_);
        QVERIFY(reader.load());
        // Writing the worker's list out as it stands would have dropped B. The index is read again
        // at the moment of saving, and A's record is updated within it.
        QCOMPARE(reader.projects().size(), 2);
        QCOMPARE(reader.projects()[0].id, kIdA);
        QCOMPARE(reader.projects()[0].state, ProjectState::Decompiled);
        QCOMPARE(reader.projects()[1].id, kIdB);
        QCOMPARE(reader.projects()[1].state, ProjectState::Registered);
        // The file keeps its form: the projects array and the version.
        const QJsonObject document = QJsonDocument::fromJson(readFile(index())).object();
        QCOMPARE(document.keys(), (QStringList{"projects", "version"}));
        QCOMPARE(document["version"].toInt(), 1);
        // A relink goes through the same path.
        QVERIFY(worker.relinkIso(kIdA, makeIso("a-moved.iso")));
        // Loading the same object again replaces its list; adding to it would give more than two
        // projects.
        QVERIFY(reader.load());
        QCOMPARE(reader.projects().size(), 2);

        // An index that cannot be read is replaced by the worker's own list.
        QVERIFY(writeFile(index(), "{ broken"));
        QVERIFY(worker.setState(kIdA, ProjectState::Failed));
        QVERIFY(reader.load());
        // Only A is left, since the worker never knew of B and the broken file could not supply
        // it. B's workspace is still on disk.
        QCOMPARE(reader.projects().size(), 1);
        QCOMPARE(reader.projects()[0].state, ProjectState::Failed);

        // The other instance removed the project the worker records: the removal
        // stands (its workspace is gone, so nothing is written).
        QVERIFY(other.remove(kIdA));
        QVERIFY(!worker.setState(kIdA, ProjectState::Decompiled));
        QVERIFY(reader.load());
        // The index held only A before the removal, so B can only have come back from the other
        // instance's own list, which still had it.
        QCOMPARE(reader.projects().size(), 1);
        QCOMPARE(reader.projects()[0].id, kIdB);
    }

    void removeMovesWorkspaceToBackups()
    {
        Library lib = libraryWithA();
        QVERIFY(lib.registerIso(reportB()).created);
        QVERIFY(lib.remove(kIdA));
        QCOMPARE(lib.projects().size(), 1);
        QVERIFY(!QFileInfo::exists(workspace(kIdA)));
        const QStringList backups = entries(paths::backupsDir(root_));
        QCOMPARE(backups.size(), 1);
        // The backup's name is the id followed by the date in eight digits and the time in six.
        QVERIFY2(QRegularExpression("^" + kIdA + "-\\d{8}-\\d{6}$").match(backups[0]).hasMatch(),
                 qPrintable(backups[0]));
        QVERIFY(QFileInfo(paths::backupsDir(root_) + "/" + backups[0] + "/metadata.json").isFile());
        QVERIFY(logText().contains(QString("[info] library: projet %1 retiré, données conservées dans %2/%3\n")
                                       .arg(kIdA, paths::backupsDir(root_), backups[0])));
        // The index follows the removal and keeps only B.
        QCOMPARE(QJsonDocument::fromJson(readFile(index())).object()["projects"].toArray().size(), 1);

        // A workspace already gone is no obstacle.
        QVERIFY(QDir(workspace(kIdB)).removeRecursively());
        QVERIFY(lib.remove(kIdB));
        QVERIFY(lib.projects().isEmpty());
        // Still one backup: B had no folder left to move, so its removal adds none.
        QCOMPARE(entries(paths::backupsDir(root_)).size(), 1);
    }

    void removeFailures()
    {
        Library lib = libraryWithA();
        QVERIFY(lib.registerIso(reportB()).created);
        QString error;
        QVERIFY(!lib.remove("nope", &error));
        QCOMPARE(error, QString("projet inconnu : nope"));

        // Backups unusable: nothing moves, the project stays.
        const QString backups = paths::backupsDir(root_);
        QVERIFY(QDir(backups).removeRecursively());
        QVERIFY(writeFile(backups, "blocker"));
        QVERIFY(!lib.remove(kIdA, &error));
        // The time in the target name can't be known in advance, so a pattern is matched. The
        // paths are escaped because characters such as the dot have a meaning of their own in it.
        QVERIFY2(QRegularExpression("^impossible de déplacer " + QRegularExpression::escape(workspace(kIdA))
                                    + " vers " + QRegularExpression::escape(backups) + "/" + kIdA + "-\\d{8}-\\d{6}$")
                     .match(error)
                     .hasMatch(),
                 qPrintable(error));
        // The move is tried before the project leaves the list, so both projects are still there.
        QCOMPARE(lib.projects().size(), 2);
        QVERIFY(QFileInfo(workspace(kIdA)).isDir());

        // library.json cannot be written: the project returns to its place,
        // its workspace stays in Backups.
        QVERIFY(QFile::remove(backups));
        QVERIFY(makeDir(backups));
        QVERIFY(QFile::remove(index()));
        // With the backup folder usable again, the move succeeds this time and only saving the
        // index fails.
        QVERIFY(makeDir(index()));
        QVERIFY(!lib.remove(kIdA, &error));
        QCOMPARE(lib.projects().size(), 2);
        // The project goes back to its old position ahead of B, not to the end of the list.
        QCOMPARE(lib.projects()[0].id, kIdA);
        // The move isn't undone: the workspace remains in the backup folder although the project
        // is listed again.
        QCOMPARE(entries(backups).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
