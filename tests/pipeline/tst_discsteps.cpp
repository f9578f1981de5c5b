// The first two steps of a rebuild: the verification of the project's image
// against its digest (with and without the digest cache), and the listing of
// its file system with the room it needs.
#include "core/jsonfile.h"
#include "core/library.h"
#include "core/paths.h"
#include "pipeline/decompilepipeline.h"
#include "pipeline/extraction.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/scratchmount.h"
#include "support/workspacefixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace qvrl;

namespace {

const QString kHashing = QStringLiteral("Empreinte SHA-256 de disc.iso");

QJsonObject readJson(const QString& path)
{
    return readJsonObject(path).value_or(QJsonObject());
}

struct Run {
    bool ok = false;
    PipelineResult result;
    QList<PipelineProgress> reports;
    std::vector<ps2::IsoEntry> files;

    // The hashing reports of the verification.
    QList<PipelineProgress> hashing() const
    {
        QList<PipelineProgress> out;
        for (const PipelineProgress& p : reports) {
            if (p.detail == kHashing)
                out << p;
        }
        return out;
    }
};

// A registered PlayStation 2 disc of the catalogue, ready to be rebuilt.
struct Disc {
    testsupport::ProjectFixture fx;
    QString image = fx.root + QStringLiteral("/../disc.iso");
    PipelineOptions options;

    QString error; // why the disc was not made or registered

    explicit Disc(testsupport::Ps2Disc disc = {})
    {
        if (!testsupport::makePs2Disc(image, disc, &error))
            return;
        if (!fx.registerImage(image))
            error = QStringLiteral("register: ") + fx.error;
    }
    bool made() const { return !fx.project.id.isEmpty(); }

    Run step(bool (DecompilePipeline::*step)(DecompilePipeline::Ctx&), const std::atomic_bool* cancel = nullptr,
             const std::function<void(DecompilePipeline::Ctx&)>& tune = {})
    {
        Run run;
        auto ctx = fx.context();
        ctx->cancel = cancel;
        ctx->progressCallback = [&run](const PipelineProgress& p) { run.reports << p; };
        if (tune)
            tune(*ctx);
        DecompilePipeline pipeline(&fx.library, fx.project.id, {}, options);
        run.ok = (pipeline.*step)(*ctx);
        run.result = ctx->result;
        run.files = ctx->files;
        return run;
    }
    Run verify(const std::atomic_bool* cancel = nullptr) { return step(&DecompilePipeline::stepVerify, cancel); }
    Run listing(const std::function<void(DecompilePipeline::Ctx&)>& tune = {})
    {
        return step(&DecompilePipeline::stepFilesystem, nullptr, tune);
    }

    QString cachePath() const { return paths::cacheDir(fx.root) + QStringLiteral("/sha256.json"); }
    QString report() const { return fx.project.workspace + QStringLiteral("/reports/filesystem.json"); }
    QJsonObject record(const QString& key) const
    {
        return readJson(fx.project.workspace + QStringLiteral("/manifest.json"))
            .value(QStringLiteral("steps")).toObject().value(key).toObject();
    }
};

#define REQUIRE_DISC(d)                                                                                               \
    do {                                                                                                              \
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();                                                                            \
        QVERIFY2((d).made(), qPrintable((d).error));                                                                  \
    } while (false)

QString changedMessage(const QString& iso, const QString& now, const QString& before)
{
    return QStringLiteral("L'ISO %1 a changé depuis son ajout (SHA-256 %2 au lieu de %3). Elle n'est pas utilisée : "
                          "ajoutez-la comme nouveau projet si c'est voulu.")
        .arg(iso, now, before);
}

} // namespace

class TestDiscSteps : public QObject {
    Q_OBJECT

private slots:
    void verificationUsesTheCacheOnlyWhenAllowed()
    {
        Disc d;
        REQUIRE_DISC(d);
        const qint64 size = QFileInfo(d.image).size();

        // Without the cache: hashed in full, sha256.json never made.
        d.options.cacheEnabled = false;
        Run off = d.verify();
        QVERIFY2(off.ok, qPrintable(off.result.message));
        QCOMPARE(off.reports.last().detail, QStringLiteral("empreinte vérifiée"));
        QCOMPARE(off.reports.last().stepFraction, 1.0);
        QCOMPARE(off.hashing().last().bytesDone, size);
        QVERIFY(!QFile::exists(d.cachePath()));

        // With it: the first run hashes and stores, the second reads no image
        // data and reports the size once.
        d.options.cacheEnabled = true;
        QVERIFY(d.verify().ok);
        QVERIFY(QFile::exists(d.cachePath()));
        const Run cached = d.verify();
        QVERIFY(cached.ok);
        QCOMPARE(cached.hashing().size(), 1);
        QCOMPARE(cached.hashing()[0].bytesDone, size);
        QCOMPARE(cached.hashing()[0].bytesTotal, size);
        QCOMPARE(cached.hashing()[0].stepFraction, 1.0);
        QCOMPARE(cached.reports.last().detail, QStringLiteral("empreinte connue (fichier inchangé)"));

        // A cache entry that lies about the digest: believed with the cache
        // on, never read with it off.
        QJsonObject cache = readJson(d.cachePath());
        QJsonObject entries = cache.value(QStringLiteral("entries")).toObject();
        const QString key = entries.keys().first();
        QJsonObject entry = entries.value(key).toObject();
        const QString wrong(64, QLatin1Char('e'));
        entry.insert(QStringLiteral("sha256"), wrong);
        entries.insert(key, entry);
        cache.insert(QStringLiteral("entries"), entries);
        QVERIFY(writeJsonObject(d.cachePath(), cache));
        const Run lied = d.verify();
        QVERIFY(!lied.ok);
        QCOMPARE(lied.result.message, changedMessage(d.fx.project.isoPath, wrong, d.fx.project.sha256));
        d.options.cacheEnabled = false;
        QVERIFY(d.verify().ok);
        QCOMPARE(readJson(d.cachePath()), cache);
    }

    void anotherDumpUnderTheSamePathIsRefused()
    {
        Disc d;
        REQUIRE_DISC(d);
        testsupport::Ps2Disc other;
        other.volumeId = "OTHERDUMP";
        QString error;
        QVERIFY2(testsupport::makePs2Disc(d.image, other, &error), qPrintable(error));
        const QString now = sha256FileHex(d.image);
        const Run run = d.verify();
        QVERIFY(!run.ok);
        QCOMPARE(run.result.status, PipelineStatus::Failed);
        QCOMPARE(run.result.message, changedMessage(d.fx.project.isoPath, now, d.fx.project.sha256));
    }

    // When no digest could be had, the image is not said to have changed: the
    // inspection's own reason is given.
    void unreadableImageGivesTheInspectionsReason_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("gone") << "remove"
                              << "ISO introuvable : %1\nRebranchez le disque qui la contient, ou ajoutez-la à nouveau "
                                 "(AJOUTER / REMPLACER) si elle a été déplacée.";
        QTest::newRow("a folder now") << "folder" << "Ce chemin n'est pas un fichier.";
        QTest::newRow("cut short") << "truncate" << "Image incomplète ou endommagée (fichier plus court que le volume).";
    }

    void unreadableImageGivesTheInspectionsReason()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        Disc d;
        REQUIRE_DISC(d);
        if (damage == QLatin1String("truncate")) {
            QFile image(d.image);
            QVERIFY(image.resize(image.size() - 4096));
        } else {
            QVERIFY(QFile::remove(d.image));
            if (damage == QLatin1String("folder"))
                QVERIFY(QDir().mkpath(d.image));
        }
        const Run run = d.verify();
        QVERIFY(!run.ok);
        QCOMPARE(run.result.message, message.contains(QLatin1String("%1")) ? message.arg(d.fx.project.isoPath) : message);
    }

    // A disc that is there but that the launcher may not read is not called
    // missing: the message says it cannot be read and what refuses, seen by
    // a launcher run as a plain user (a child without privileges: root reads
    // every file), or, for every user, behind a link that loops.
    void imageThereButUnreadable_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<QString>("reason"); // %1: the folder of the image
        QTest::newRow("no read right on the file") << "file" << "permissions insuffisantes : lecture du fichier non autorisée";
        QTest::newRow("no right on its folder")
            << "folder" << "permissions insuffisantes : accès au dossier %1 non autorisé";
        QTest::newRow("a link that loops") << "loop" << QString::fromLocal8Bit(std::strerror(ELOOP));
    }
    void imageThereButUnreadable()
    {
        QFETCH(QString, locked);
        QFETCH(QString, reason);
        Disc d;
        REQUIRE_DISC(d);
        const QString iso = d.fx.project.isoPath;
        const QString folder = QFileInfo(iso).absolutePath();
        if (locked == "loop") {
            QVERIFY(QFile::remove(iso));
            QVERIFY(QFile::link(iso, iso));
        }
        QVERIFY(testsupport::letOthersThrough(folder, folder));
        // Refused to the owner as well, so that a plain user running the tests
        // is refused as nobody is.
        if (locked == "file")
            QVERIFY(QFile::setPermissions(iso, QFileDevice::WriteOwner));
        if (locked == "folder")
            QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
        auto ctx = d.fx.context();
        DecompilePipeline pipeline(&d.fx.library, d.fx.project.id, {}, d.options);
        QString why;
        const std::optional<QString> message = testsupport::unprivileged(
            [&] { return pipeline.stepVerify(*ctx) ? QStringLiteral("(vérifiée)") : ctx->result.message; }, &why);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!message)
            QSKIP(qPrintable(why));
        QCOMPARE(*message, QStringLiteral("ISO illisible : %1\nLe fichier ne peut pas être lu (%2).")
                               .arg(iso, QString(reason).replace("%1", folder)));
    }

    // The image made unreadable (mode 000) while the verification hashes it,
    // seen by a launcher run as a plain user: the reading goes on through the
    // file already open and, the mode having moved, is made again and agrees,
    // yet the run ends there as "ISO illisible" with the cause, before any
    // later step reads the disc or hands its path to a translator.
    void imageMadeUnreadableWhileVerified_data()
    {
        QTest::addColumn<int>("chunks"); // read when the mode changes, of three
        QTest::newRow("a third of it read") << 1;
        QTest::newRow("all of it read") << 3;
    }
    void imageMadeUnreadableWhileVerified()
    {
        QFETCH(int, chunks);
        testsupport::Ps2Disc disc;
        disc.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/MOVIE.PSS"), QByteArray(9 << 20, 'm')});
        Disc d(disc);
        REQUIRE_DISC(d);
        d.options.cacheEnabled = false;
        const QString iso = d.fx.project.isoPath;
        const qint64 size = QFileInfo(iso).size();
        QVERIFY(size > 2 * kHashChunkSize && size <= 3 * kHashChunkSize);
        const qint64 at = chunks == 3 ? size : chunks * kHashChunkSize;
        QVERIFY(testsupport::handOverToUnprivileged(d.fx.dir->path()));
        const QByteArray native = QFile::encodeName(iso);
        QString why;
        const std::optional<QString> outcome = testsupport::unprivileged(
            [&] {
                bool locked = false;
                int lastStep = 0;
                DecompilePipeline pipeline(&d.fx.library, d.fx.project.id, {}, d.options);
                const PipelineResult r = pipeline.decompile(
                    [&](const PipelineProgress& p) {
                        lastStep = p.step;
                        if (!locked && p.detail == kHashing && p.bytesDone == at)
                            locked = testsupport::changeStatus(iso, [&] { return ::chmod(native.constData(), 0) == 0; });
                    },
                    nullptr);
                return QStringLiteral("%1|%2|%3").arg(locked).arg(lastStep).arg(r.message);
            },
            &why);
        if (!outcome)
            QSKIP(qPrintable(why));
        QCOMPARE(*outcome, QStringLiteral("1|1|ISO illisible : %1\nLe fichier ne peut pas être lu (permissions "
                                          "insuffisantes : lecture du fichier non autorisée).")
                               .arg(iso));
        QCOMPARE(readJson(d.fx.project.workspace + QStringLiteral("/manifest.json"))
                     .value(QStringLiteral("steps")).toObject().keys(),
                 QStringList());
    }

    void sameDiscNotReadyFailsWithTheVerdict()
    {
        testsupport::Ps2Disc unknown;
        unknown.boot = QStringLiteral("SLUS_999.99");
        Disc d(unknown);
        REQUIRE_DISC(d);
        const Run run = d.verify();
        QVERIFY(!run.ok);
        QCOMPARE(run.result.message,
                 QStringLiteral("Jeu PlayStation 2 SLUS-99999 : il ne fait pas partie des jeux reconstruits par ce moteur."));
    }

    void cancellingTheHashLeavesTheProjectResumable()
    {
        testsupport::Ps2Disc disc;
        disc.extraFiles.append(testsupport::TreeFile{QStringLiteral("DATA/MOVIE.PSS"), QByteArray(9 << 20, 'm')});
        Disc d(disc);
        REQUIRE_DISC(d);
        d.options.cacheEnabled = false;
        std::atomic_bool cancel{false};
        DecompilePipeline pipeline(&d.fx.library, d.fx.project.id, {}, d.options);
        const PipelineResult result = pipeline.decompile(
            [&](const PipelineProgress& p) {
                if (p.detail == kHashing)
                    cancel = true;
            },
            &cancel);
        QCOMPARE(result.status, PipelineStatus::Cancelled);
        Library reread(d.fx.root);
        QVERIFY(reread.load());
        QCOMPARE(reread.findById(d.fx.project.id)->state, ProjectState::Decompiling);
    }

    void listingReportsEveryEntryAndOrdersFilesByDisc()
    {
        testsupport::Ps2Disc disc;
        disc.volumeId = "  MYVOL  ";
        // Added in this order, the ZZZ file lies before the AAA one on the disc.
        disc.extraFiles = {{QStringLiteral("ZZZ/FIRST.BIN"), QByteArray(3000, 'z')},
                           {QStringLiteral("AAA/SECOND.BIN"), QByteArray(5000, 'a')},
                           {QStringLiteral("AAA/EMPTY1"), QByteArray()},
                           {QStringLiteral("AAA/EMPTY2"), QByteArray()}};
        Disc d(disc);
        REQUIRE_DISC(d);
        const Run run = d.listing();
        QVERIFY2(run.ok, qPrintable(run.result.message));

        const QJsonObject report = readJson(d.report());
        QCOMPARE(report.value(QStringLiteral("volume")).toString(), QStringLiteral("MYVOL"));
        QCOMPARE(report.value(QStringLiteral("blocks")).toInteger(), QFileInfo(d.image).size() / 2048);
        QCOMPARE(report.value(QStringLiteral("warnings")).toArray(), QJsonArray());
        QStringList paths;
        qint64 bytes = 0;
        int fileCount = 0;
        for (const QJsonValue& v : report.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject e = v.toObject();
            paths << e.value(QStringLiteral("path")).toString();
            if (!e.value(QStringLiteral("directory")).toBool()) {
                bytes += e.value(QStringLiteral("size")).toInteger();
                ++fileCount;
            }
        }
        QCOMPARE(paths, (QStringList{"/AAA", "/AAA/EMPTY1", "/AAA/EMPTY2", "/AAA/SECOND.BIN", "/SLUS_211.87",
                                     "/SYSTEM.CNF", "/ZZZ", "/ZZZ/FIRST.BIN"}));

        QCOMPARE(int(run.files.size()), fileCount);
        for (std::size_t i = 1; i < run.files.size(); ++i)
            QVERIFY(run.files[i - 1].extent <= run.files[i].extent);
        const auto at = [&](const char* path) {
            return std::find_if(run.files.begin(), run.files.end(), [&](const ps2::IsoEntry& e) { return e.path == path; })
                   - run.files.begin();
        };
        QVERIFY(at("/ZZZ/FIRST.BIN") < at("/AAA/SECOND.BIN"));
        QCOMPARE(std::abs(at("/AAA/EMPTY1") - at("/AAA/EMPTY2")), 1); // same first sector, side by side

        const QJsonObject record = d.record(QStringLiteral("filesystem"));
        QCOMPARE(record.value(QStringLiteral("done")).toBool(), true);
        QCOMPARE(record.value(QStringLiteral("files")).toInt(), fileCount);
        QCOMPARE(record.value(QStringLiteral("bytes")).toInteger(), bytes);
        QCOMPARE(run.reports.last().detail, QStringLiteral("%1 fichiers, 0 Mo").arg(fileCount));
        QCOMPARE(run.reports.last().filesDone, fileCount);
    }

    void discWithoutFiles()
    {
        testsupport::IsoWriter writer;
        writer.addDirectory("/EMPTY/INSIDE");
        testsupport::ProjectFixture fx;
        const QString image = fx.root + QStringLiteral("/../empty.iso");
        QVERIFY(writer.build().write(image));
        QVERIFY(fx.registerImage(image));
        auto ctx = fx.context();
        QList<PipelineProgress> reports;
        ctx->progressCallback = [&](const PipelineProgress& p) { reports << p; };
        DecompilePipeline pipeline(&fx.library, fx.project.id, {}, {});
        QVERIFY(pipeline.stepFilesystem(*ctx));
        QVERIFY(ctx->files.empty());
        QCOMPARE(reports.last().detail, QStringLiteral("0 fichiers, 0 Mo"));
        const QJsonObject report = readJson(fx.project.workspace + QStringLiteral("/reports/filesystem.json"));
        QCOMPARE(report.value(QStringLiteral("entries")).toArray().size(), 2);
        const QJsonObject record = readJson(fx.project.workspace + QStringLiteral("/manifest.json"))
                                       .value(QStringLiteral("steps")).toObject().value(QStringLiteral("filesystem")).toObject();
        QCOMPARE(record.value(QStringLiteral("files")).toInt(-1), 0);
        QCOMPARE(record.value(QStringLiteral("bytes")).toInt(-1), 0);
    }

    void unreadableFileSystem_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("start");
        QTest::newRow("missing") << QByteArray() << "système de fichiers illisible : ouverture impossible : ";
        QTest::newRow("not a disc") << QByteArray(64 * 1024, 'x') << "système de fichiers illisible : ";
    }

    void unreadableFileSystem()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, start);
        Disc d;
        REQUIRE_DISC(d);
        QVERIFY(QFile::remove(d.image));
        if (!content.isEmpty())
            QVERIFY(testsupport::writeFile(d.image, content));
        const Run run = d.listing();
        QVERIFY(!run.ok);
        QVERIFY2(run.result.message.startsWith(start), qPrintable(run.result.message));
        QVERIFY(run.result.message.size() > start.size());
    }

    void notEnoughRoomForTheFiles()
    {
        // A thousand files of almost 4 GiB each sharing one extent: a few
        // kilobytes of image that would need over 4 TB once extracted.
        testsupport::IsoWriter writer;
        for (int i = 0; i < 1000; ++i)
            writer.addFile("/BIG" + std::to_string(i) + ".BIN", QByteArray("x"),
                           testsupport::IsoFileOptions::placed(100, 4294967295u));
        testsupport::ProjectFixture fx;
        const QString image = fx.root + QStringLiteral("/../huge.iso");
        QVERIFY(writer.build().write(image));
        QVERIFY(fx.registerImage(image, QStringLiteral("SLUS-21187"), QString(64, QLatin1Char('4'))));
        const qint64 total = 1000 * qint64(4294967295u);
        const QStorageInfo volume(fx.project.workspace);
        if (volume.bytesAvailable() >= total)
            QSKIP("this volume has room for 4 TB");

        auto ctx = fx.context();
        DecompilePipeline pipeline(&fx.library, fx.project.id, {}, {});
        QVERIFY(!pipeline.stepFilesystem(*ctx));
        const QString expected = QStringLiteral("Espace disque insuffisant sur %1 : %2 Go nécessaires, %3 Go disponibles.")
                                     .arg(volume.rootPath(), QString::number(double(total + 536870912) / 1e9, 'f', 1),
                                          QString::number(double(QStorageInfo(fx.project.workspace).bytesAvailable()) / 1e9, 'f', 1));
        QCOMPARE(ctx->result.message.left(40), expected.left(40));
        QVERIFY2(ctx->result.message.contains(QStringLiteral(" : 4295.5 Go nécessaires, ")), qPrintable(ctx->result.message));
        QVERIFY(QFile::exists(fx.project.workspace + QStringLiteral("/reports/filesystem.json")));

        // Once the files are extracted, only the spare room is asked for.
        auto again = fx.context();
        again->manifest.insert(QStringLiteral("steps"),
                               QJsonObject{{QStringLiteral("extract"), QJsonObject{{QStringLiteral("done"), true}}}});
        if (volume.bytesAvailable() < 536870912)
            QSKIP("less than 512 MiB free here");
        QVERIFY2(pipeline.stepFilesystem(*again), qPrintable(again->result.message));
    }

    // A resumed extraction asks room only for what it will still write: the
    // files the journal records and that are on disk as it recorded them are
    // not counted, a file recorded but missing or changed is; the temporary
    // file an interrupted run left of one still to write is room it gets
    // back first. Two files of almost 4 GiB (left as holes) and one of 64 MiB
    // on a volume of 600 MiB, whose 512 MiB of reserve leave room for the
    // last one alone.
    void roomForWhatTheExtractionStillWrites_data()
    {
        QTest::addColumn<QString>("left");   // what an earlier run left of /A.BIN, or of /C.BIN
        QTest::addColumn<qint64>("needed");  // 0: the step goes on
        const qint64 big = 4294967295;
        const qint64 reserve = 536870912;
        QTest::newRow("every file extracted") << "all" << qint64(0);
        QTest::newRow("a file recorded but missing") << "A missing" << big + reserve;
        QTest::newRow("a file recorded, of another size") << "A resized" << big + reserve;
        QTest::newRow("a folder in the place of a file") << "A folder" << big + reserve;
        QTest::newRow("a file in place that the journal lacks") << "A unrecorded" << big + reserve;
        QTest::newRow("the last file missing, 40 MiB of it left") << "C partly" << qint64(0);
        QTest::newRow("no journal") << "nothing" << 2 * big + (qint64(64) << 20) + reserve;
    }
    void roomForWhatTheExtractionStillWrites()
    {
        QFETCH(QString, left);
        QFETCH(qint64, needed);
        testsupport::ScratchMount disk(qint64(600) << 20);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        const QList<std::pair<std::string, qint64>> files{
            {"/A.BIN", 4294967295}, {"/B.BIN", 4294967295}, {"/C.BIN", qint64(64) << 20}};
        testsupport::IsoWriter writer;
        for (const auto& [path, size] : files)
            writer.addFile(path, QByteArray("x"), testsupport::IsoFileOptions::placed(100, std::uint32_t(size)));
        testsupport::ProjectFixture fx(disk.path() + QStringLiteral("/data"));
        const QString image = disk.path() + QStringLiteral("/huge.iso");
        QVERIFY(writer.build().write(image));
        QVERIFY2(fx.registerImage(image, QStringLiteral("SLUS-21187"), QString(64, QLatin1Char('4'))),
                 qPrintable(fx.error));

        // What the earlier run left: every file in place (holes of the right
        // size) and journaled, but for the row's change. A folder in A's
        // place is journaled with the folder's own size, so that only its
        // kind tells it from the file the journal records.
        const QString filesDir = fx.extractedDir() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(filesDir));
        QByteArray journal;
        for (const auto& [path, size] : files) {
            const QString target = filesDir + QString::fromStdString(path);
            qint64 journaled = size;
            if (left == QLatin1String("A folder") && path == "/A.BIN") {
                struct stat st;
                QVERIFY(QDir().mkpath(target) && ::stat(QFile::encodeName(target).constData(), &st) == 0);
                journaled = qint64(st.st_size);
            } else {
                QFile hole(target);
                QVERIFY(hole.open(QIODevice::WriteOnly) && hole.resize(size));
            }
            if (left != QLatin1String("A unrecorded") || path != "/A.BIN")
                journal += journalLine(QString(64, QLatin1Char('a')), journaled, 100, path);
        }
        const QString a = filesDir + QStringLiteral("/A.BIN");
        const QString c = filesDir + QStringLiteral("/C.BIN");
        if (left == QLatin1String("A missing")) {
            QVERIFY(QFile::remove(a));
        } else if (left == QLatin1String("A resized")) {
            QVERIFY(QFile::resize(a, 4294967294));
        } else if (left == QLatin1String("C partly")) {
            QVERIFY(QFile::remove(c));
            QVERIFY(testsupport::writeFile(c + QStringLiteral(".part"), QByteArray(40 << 20, 'c')));
        }
        if (left != QLatin1String("nothing"))
            QVERIFY(testsupport::writeFile(fx.extractedDir() + QStringLiteral("/.journal"), journal));

        auto ctx = fx.context();
        DecompilePipeline pipeline(&fx.library, fx.project.id, {}, {});
        const bool ok = pipeline.stepFilesystem(*ctx);
        if (needed == 0) {
            QVERIFY2(ok, qPrintable(ctx->result.message));
            return;
        }
        QVERIFY(!ok);
        const QStorageInfo volume(fx.project.workspace);
        QCOMPARE(volume.rootPath(), disk.path());
        QCOMPARE(ctx->result.message,
                 QStringLiteral("Espace disque insuffisant sur %1 : %2 Go nécessaires, %3 Go disponibles.")
                     .arg(disk.path(), QString::number(double(needed) / 1e9, 'f', 1),
                          QString::number(double(volume.bytesAvailable()) / 1e9, 'f', 1)));
    }

    // The refusal tells how much room to make: when both amounts read the
    // same in Go, the missing part follows in Mo, rounded up.
    void notEnoughRoomSaysWhatIsMissing_data()
    {
        QTest::addColumn<qint64>("needed");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<QString>("amounts"); // after "Espace disque insuffisant sur /data : "
        QTest::newRow("amounts that read the same")
            << qint64(1255747584) << qint64(1251000320) << "1.3 Go nécessaires, 1.3 Go disponibles. Il manque 5 Mo.";
        QTest::newRow("one byte short") << qint64(4536870912) << qint64(4536870911)
                                        << "4.5 Go nécessaires, 4.5 Go disponibles. Il manque 1 Mo.";
        QTest::newRow("exactly a whole Mo short") << qint64(1000000000) << qint64(1000000000 - 3 * 1048576)
                                                  << "1.0 Go nécessaires, 1.0 Go disponibles. Il manque 3 Mo.";
        QTest::newRow("amounts that read apart")
            << qint64(4536870912) << qint64(1000000000) << "4.5 Go nécessaires, 1.0 Go disponibles.";
    }
    void notEnoughRoomSaysWhatIsMissing()
    {
        QFETCH(qint64, needed);
        QFETCH(qint64, available);
        QFETCH(QString, amounts);
        QCOMPARE(notEnoughRoomText(QStringLiteral("/data"), needed, available),
                 QStringLiteral("Espace disque insuffisant sur /data : ") + amounts);
    }

    // The temporary an interrupted run left is removed once, before the first
    // record of its path is written: it gives its room back once, however
    // many records of the disc share that path.
    void roomOfATemporarySharedByTwoRecords_data()
    {
        QTest::addColumn<int>("records"); // of /X.BIN, 10 MiB each
        QTest::addColumn<int>("partMiB"); // what is left of its temporary; -1: none
        QTest::addColumn<int>("neededMiB");
        QTest::newRow("two records, a temporary of 8 MiB") << 2 << 8 << 12;
        QTest::newRow("two records, no temporary") << 2 << -1 << 20;
        QTest::newRow("one record, a temporary of 8 MiB") << 1 << 8 << 2;
    }
    void roomOfATemporarySharedByTwoRecords()
    {
        QFETCH(int, records);
        QFETCH(int, partMiB);
        QFETCH(int, neededMiB);
        QTemporaryDir workspace;
        QVERIFY(workspace.isValid());
        std::vector<ps2::IsoEntry> files;
        for (int i = 0; i < records; ++i)
            files.push_back(ps2::IsoEntry{"/X.BIN", std::uint32_t(100 + 5120 * i), 10u << 20, false});
        if (partMiB >= 0) {
            const QString part = paths::extractedFilesDir(workspace.path()) + QStringLiteral("/X.BIN.part");
            QVERIFY(QDir().mkpath(QFileInfo(part).absolutePath()));
            QFile hole(part);
            QVERIFY(hole.open(QIODevice::WriteOnly) && hole.resize(qint64(partMiB) << 20));
        }
        QCOMPARE(ExtractionResume(workspace.path(), files).bytesStillToWrite(), qint64(neededMiB) << 20);
    }
};

QTEST_GUILESS_MAIN(TestDiscSteps)
#include "tst_discsteps.moc"
