// The analysis step run through the rebuild frame over discs built here: the
// two reports it leaves, the counts it records, its progress, its failures and
// how a resumed decompilation passes over it.
#include "core/library.h"
#include "core/logger.h"
#include "disc/ps2/analysis.h"
#include "disc/ps2/source.h"
#include "pipeline/decompilepipeline.h"
#include "support/afsimage.h"
#include "support/bytes.h"
#include "support/elfimage.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/registereddisc.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace qvrl;
using Ctx = DecompilePipeline::Ctx;
using testsupport::toBytes;
using testsupport::TreeFile;

namespace {

const QString kSha = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
// An index, as beginStep takes. Progress reports number the same step one higher, hence the
// kAnalysis + 1 in the comparisons.
constexpr int kAnalysis = int(PipelineStep::Analysis);

QByteArray elfFile()
{
    // richDisc uses these same bytes for the boot executable and for PADMAN.IRX, which must still
    // be counted as two different kinds.
    return toBytes(testsupport::ElfImage().bytes);
}

// Every step but the analysis is a stand-in that only begins; the extraction
// may be given something to do to the workspace before the analysis runs.
class AnalyzePipeline : public DecompilePipeline {
public:
    using DecompilePipeline::DecompilePipeline;
    // Called at the end of stepExtract, when the run is under way and the analysis comes next.
    // Left empty, it is passed over.
    std::function<void(Ctx&)> beforeAnalysis;
    // Tells a step that was entered from one that a resumed run passed over. It belongs to the
    // pipeline object, so a new pipeline starts from 0.
    int analysisRuns = 0;

    bool stepVerify(Ctx& ctx) override { return pass(ctx, 0); }
    bool stepFilesystem(Ctx& ctx) override { return pass(ctx, 1); }
    bool stepExtract(Ctx& ctx) override
    {
        // The step begins before the hook is called, so the hook's work falls within the
        // extraction as far as progress is concerned.
        pass(ctx, 2);
        if (beforeAnalysis)
            beforeAnalysis(ctx);
        return true;
    }
    bool stepAnalyze(Ctx& ctx) override
    {
        ++analysisRuns;
        // The one step that reaches the real implementation.
        return DecompilePipeline::stepAnalyze(ctx);
    }
    bool stepTranslate(Ctx& ctx) override { return pass(ctx, 4); }
    bool stepCompile(Ctx& ctx) override { return pass(ctx, 5); }
    bool stepFinal(Ctx& ctx) override { return pass(ctx, 6); }

private:
    static bool pass(Ctx& ctx, int index)
    {
        // Beginning the step is all that happens; nothing is read from the image, so the analysis
        // is the first step to meet a damaged one.
        ctx.beginStep(index);
        return true;
    }
};

// A data root and a project registered for a disc image built by the test.
// The image lies in a folder whose name is not ASCII, as users' folders often are.
struct Fixture {
    // Must stay the first member: root and isoPath are initialised from it and library from root,
    // in the order of declaration. Being destroyed last, it also keeps the files in place while
    // the library goes.
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/data");
    QString isoPath = dir.path() + QStringLiteral("/disques été/Jeu ü.iso");
    Library library{root};
    QString id;
    QString workspace;
    QList<PipelineProgress> reports;

    // A set-up error ends the whole program through qFatal, so that no test goes on with a
    // half-built fixture.
    explicit Fixture(const testsupport::Ps2Disc& disc)
    {
        QString error;
        if (!QDir().mkpath(QFileInfo(isoPath).path()) || !testsupport::makePs2Disc(isoPath, disc, &error))
            qFatal("disc: %s", qPrintable(error));
        if (!library.load(&error))
            qFatal("library: %s", qPrintable(error));
        // The size is read from the file, so the image has to be built before it is registered.
        const RegisterResult registered =
            testsupport::registerPs2Disc(library, isoPath, QStringLiteral("SLUS-21187"), kSha, QFileInfo(isoPath).size());
        if (!registered.project)
            qFatal("register: %s", qPrintable(registered.error));
        id = registered.project->id;
        workspace = registered.project->workspace;
    }

    QString reportsDir() const { return workspace + QStringLiteral("/reports"); }
    QString analysisPath() const { return reportsDir() + QStringLiteral("/analysis.json"); }
    QString unknownPath() const { return reportsDir() + QStringLiteral("/unknown_formats.json"); }
    QString manifestPath() const { return workspace + QStringLiteral("/manifest.json"); }

    // Runs the given pipeline, or a plain one of its own when the test has no need of a hook or a
    // count.
    PipelineResult decompile(AnalyzePipeline* pipeline = nullptr)
    {
        AnalyzePipeline own(&library, id, ToolSet(), PipelineOptions());
        AnalyzePipeline& p = pipeline ? *pipeline : own;
        // Cleared on each run, so after a second run the reports are those of the second alone.
        reports.clear();
        return p.decompile([this](const PipelineProgress& r) { reports << r; }, nullptr);
    }

    // Read from the file on each call. A missing or unreadable manifest gives an empty object, in
    // which "done" reads as false and counts read as their default.
    QJsonObject record() const
    {
        const QJsonObject manifest = QJsonDocument::fromJson(testsupport::readFile(manifestPath())).object();
        return manifest.value("steps").toObject().value("analysis").toObject();
    }

    // What the step's own progress reports said, in order.
    QList<PipelineProgress> analysisReports() const
    {
        QList<PipelineProgress> mine;
        for (const PipelineProgress& p : reports)
            if (p.step == kAnalysis + 1)
                mine << p;
        return mine;
    }

    ProjectState state() const
    {
        // A second library on the same root, so that the state is the one saved on disk and not
        // the copy held by the library that the pipeline worked with.
        Library fresh(root);
        fresh.load(nullptr);
        const std::optional<Project> project = fresh.findById(id);
        // The -1 marks a project that was not found, so that the comparison with the expected
        // state fails instead of an empty optional being read.
        return project ? project->state : ProjectState(-1);
    }
};

// A disc holding one file of almost every kind, a broken ELF file (an analysis
// warning) and two files nobody reads; /ZZ/LAST.BIN is the last file on the disc.
testsupport::Ps2Disc richDisc()
{
    testsupport::ElfImage broken;
    // Offset 18 is the machine field of the ELF header. The identification bytes at the start are
    // untouched, so the file still counts as an "elf" while reading it gives the one warning the
    // test expects.
    broken.put16(18, 3); // an x86 machine number
    testsupport::Ps2Disc disc;
    disc.boot = QStringLiteral("SLUS_211.87");
    disc.bootElf = elfFile();
    // Six files, which with the boot executable and the boot configuration make the 8 that the
    // record must add up to. The lengths matter: MOVIE.PSS has 4 + 300 = 304 bytes and LAST.BIN
    // 5000. The signature is given with an explicit length because it begins with null bytes, at
    // which a plain C string would end.
    disc.extraFiles = {
        TreeFile{"MODULES/PADMAN.IRX", elfFile()},
        TreeFile{"MODULES/OLD.ELF", toBytes(broken.bytes)},
        TreeFile{"IOP/IOPRP300.IMG", QByteArray(64, '\x01')},
        TreeFile{"DATA/SOUND.AFS",
                 toBytes(testsupport::makeAfs({{{'T', 'I', 'M', '2', 0, 0, 0, 0}, "A.TM2"}, {{}, "EMPTY"}}, true))},
        TreeFile{"DATA/MOVIE.PSS", QByteArray("\x00\x00\x01\xba", 4) + QByteArray(300, '\0')},
        TreeFile{"ZZ/LAST.BIN", QByteArray(5000, 'z')},
    };
    return disc;
}

// Text that is not a JSON object gives an empty one, so broken reports show up as missing values
// in the comparisons.
QJsonObject parseObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestAnalyzeStep : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;

private slots:
    // Opened once, before the first pipeline runs, in a folder that lives as long as the test
    // object.
    void initTestCase() { QVERIFY(Logger::instance().open(logDir_.path(), 5 * 1024 * 1024)); }

    void reportsAndRecordOfARichDisc()
    {
        Fixture f(richDisc());
        // A longer report from an earlier run must not leave a tail behind.
        QVERIFY(QDir().mkpath(f.reportsDir()));
        QVERIFY(testsupport::writeFile(f.analysisPath(), QByteArray(200000, 'x')));

        const PipelineResult result = f.decompile();
        QCOMPARE(result.status, PipelineStatus::Succeeded);
        // The analysis's own warnings stay in its report, not in the run's.
        QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join('\n')));

        // analysis.json: the analysis of the image, byte for byte, without a digest.
        const QByteArray written = testsupport::readFile(f.analysisPath());
        const ps2::ReadOnlyFile image(std::filesystem::path(QFile::encodeName(f.isoPath).toStdString()));
        // The analysis is made a second time here, with default options, and its text compared
        // with the file, so the step must neither add to the report nor analyse with other
        // options.
        const ps2::DiscAnalysis expected = ps2::analyseImage(image, f.isoPath.toStdString(), ps2::AnalysisOptions());
        QCOMPARE(written, QByteArray::fromStdString(ps2::analysisReportJson(expected)));
        const QJsonObject report = parseObject(written);
        const QJsonObject imageInfo = report.value("image").toObject();
        QCOMPARE(imageInfo.value("path").toString(), f.isoPath);
        // The key has to be there with a null value: a missing key would read as undefined, for
        // which isNull is false.
        QVERIFY(imageInfo.value("sha256").isNull());
        const QJsonArray analysisWarnings = report.value("warnings").toArray();
        QCOMPARE(analysisWarnings.size(), 1);
        QVERIFY(analysisWarnings.at(0).toString().startsWith(QStringLiteral("ELF /MODULES/OLD.ELF: ")));

        // unknown_formats.json: the note and the two unknown files in path order.
        const QByteArray unknownText = testsupport::readFile(f.unknownPath());
        // Looked up in the raw text because a parsed QJsonObject no longer tells in which order
        // the keys were written.
        QVERIFY(unknownText.indexOf("\"files\"") < unknownText.indexOf("\"note\""));
        const QJsonObject unknown = parseObject(unknownText);
        QCOMPARE(unknown.value("note").toString(),
                 QStringLiteral("Formats non reconnus par l'analyseur : fichiers conservés tels quels dans extracted/, ni "
                                "convertis ni remplacés."));
        const QJsonArray files = unknown.value("files").toArray();
        QCOMPARE(files.size(), 2);
        // The first four bytes are not printable and are given in hexadecimal.
        QCOMPARE(files.at(0).toObject(),
                 (QJsonObject{{"path", "/DATA/MOVIE.PSS"}, {"size", 304}, {"signature", "000001ba"}}));
        // Four printable bytes are given as they stand: "zzzz" and not "7a7a7a7a".
        QCOMPARE(files.at(1).toObject(),
                 (QJsonObject{{"path", "/ZZ/LAST.BIN"}, {"size", 5000}, {"signature", "zzzz"}}));

        // The record: counts of the kinds that occur and add up to the file count.
        const QJsonObject rec = f.record();
        const QJsonObject kinds = rec.value("kinds").toObject();
        // Comparing the whole object also requires that a kind with no file has no key, instead of
        // a count of 0.
        QCOMPARE(kinds, (QJsonObject{{"boot-executable", 1},
                                     {"boot-config", 1},
                                     {"iop-module", 1},
                                     {"elf", 1},
                                     {"afs-archive", 1},
                                     {"iop-replacement-image", 1},
                                     {"unknown", 2}}));
        int sum = 0;
        for (const QJsonValue& v : kinds)
            sum += v.toInt();
        // 1 + 1 + 1 + 1 + 1 + 1 + 2 = 8, the unknown files included.
        QCOMPARE(sum, report.value("file_count").toInt());
        QCOMPARE(rec.value("unknown").toInt(), 2);
        QCOMPARE(rec.value("afsArchives").toInt(), 1);
        QCOMPARE(rec.value("iopModules").toInt(), 1);
        QCOMPARE(rec.value("done").toBool(), true);
        QVERIFY(rec.value("seconds").isDouble());
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(rec.value("finished").toString())
                    .hasMatch());

        // Progress: the start of the step, its one intermediate stage, its end.
        const QList<PipelineProgress> mine = f.analysisReports();
        // An exact number, so an additional report from the step would fail here, and the three
        // can be indexed below.
        QCOMPARE(mine.size(), 3);
        QCOMPARE(mine.at(0).stepFraction, 0.0);
        QCOMPARE(mine.at(1).stepFraction, 0.1);
        QCOMPARE(mine.at(1).detail, QStringLiteral("ELF, modules IOP, archives AFS"));
        QCOMPARE(mine.at(2).stepFraction, 1.0);
        QCOMPARE(mine.at(2).detail, QStringLiteral("2 format(s) non reconnu(s), conservé(s) tel(s) quel(s)"));
    }

    void discWithEveryFileClassified()
    {
        testsupport::Ps2Disc disc;
        // With no extra files the disc holds just the boot executable and its configuration, both
        // of known kinds.
        disc.bootElf = elfFile();
        Fixture f(disc);
        QCOMPARE(f.decompile().status, PipelineStatus::Succeeded);

        const QJsonObject unknown = parseObject(testsupport::readFile(f.unknownPath()));
        // toArray would turn a missing key into an empty array too, so the key's presence is
        // checked on its own.
        QVERIFY(unknown.value("files").isArray());
        QVERIFY(unknown.value("files").toArray().isEmpty());
        QVERIFY(unknown.contains("note"));
        const QJsonObject rec = f.record();
        QCOMPARE(rec.value("kinds").toObject(), (QJsonObject{{"boot-executable", 1}, {"boot-config", 1}}));
        // The default of -1 tells a recorded 0 from a key that is missing.
        QCOMPARE(rec.value("unknown").toInt(-1), 0);
        QCOMPARE(rec.value("afsArchives").toInt(-1), 0);
        QCOMPARE(rec.value("iopModules").toInt(-1), 0);
        QCOMPARE(f.analysisReports().last().detail, QStringLiteral("0 format(s) non reconnu(s), conservé(s) tel(s) quel(s)"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("sabotage");
        QTest::addColumn<QString>("messageStart"); // %1: the workspace, %2: the image
        // Whether analysis.json is there after the failure. The rows follow the order of the step:
        // image, analysis.json, unknown_formats.json, manifest.json. A failure at one of the last
        // two leaves the first report in place.
        QTest::addColumn<bool>("analysisWritten");
        QTest::newRow("image moved away") << "moved" << "analyse impossible : ouverture impossible : not a regular file: %2" << false;
        QTest::newRow("no ISO 9660 volume") << "not an iso" << "analyse impossible : missing ISO 9660" << false;
        QTest::newRow("image cut short") << "cut" << "analyse impossible : image truncated: " << false;
        QTest::newRow("reports folder unusable") << "reports" << "%1/reports/analysis.json : " << false;
        QTest::newRow("unknown_formats.json unwritable") << "unknown" << "%1/reports/unknown_formats.json : " << true;
        QTest::newRow("manifest.json unwritable") << "manifest" << "%1/manifest.json : " << true;
    }

    void failures()
    {
        QFETCH(QString, sabotage);
        QFETCH(QString, messageStart);
        QFETCH(bool, analysisWritten);
        Fixture f(richDisc());
        const QString iso = f.isoPath;
        if (sabotage == "moved") {
            QVERIFY(QFile::rename(iso, iso + ".ailleurs"));
        } else if (sabotage == "not an iso") {
            // 64 KiB reach past byte 32768 (16 × 2048), where an ISO 9660 volume descriptor
            // belongs, so the file fails by its content and not for being too short.
            QVERIFY(testsupport::writeFile(iso, QByteArray(64 * 1024, '\x5a')));
        } else if (sabotage == "cut") {
            // An incomplete copy: the volume declares more than the file holds.
            testsupport::IsoImage image;
            QVERIFY(testsupport::buildPs2Disc(richDisc(), image));
            // extentOf gives a sector, so times 2048 it is a byte offset. Two of the 5000 bytes of
            // the last file remain: from sector 300, say, the image would keep 614402 bytes, with
            // all that comes before the file intact.
            image.resize(std::uint64_t(image.extentOf("/ZZ/LAST.BIN")) * 2048 + 2);
            QVERIFY(image.write(iso));
        } else if (sabotage == "reports") {
            // A plain file takes the place of the folder, so nothing can be created beneath it.
            QVERIFY(QDir(f.reportsDir()).removeRecursively());
            QVERIFY(testsupport::writeFile(f.reportsDir(), "un fichier, pas un dossier"));
        } else if (sabotage == "unknown") {
            // A folder under the report's own name cannot be replaced by a file, whatever rights
            // the test runs with, which would not hold for a read-only mode.
            QVERIFY(QDir().mkpath(f.unknownPath()));
        }
        AnalyzePipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        if (sabotage == "manifest") {
            // Once the run has its manifest in memory, the file can no longer be replaced.
            pipeline.beforeAnalysis = [&](Ctx&) {
                QFile::remove(f.manifestPath());
                // A folder that holds another one: it can neither be overwritten by a file nor
                // removed as an empty folder.
                QDir().mkpath(f.manifestPath() + "/bloque");
            };
        }

        const PipelineResult result = f.decompile(&pipeline);
        QCOMPARE(result.status, PipelineStatus::Failed);
        // Uses replace and not arg, since some rows hold only one marker or none.
        // "%1/reports/analysis.json : " becomes the full path of the report in this workspace.
        const QString start = QString(messageStart).replace("%1", f.workspace).replace("%2", iso);
        // The second condition requires a reason after the last colon, not just the name of what
        // failed.
        QVERIFY2(result.message.startsWith(start) && !result.message.endsWith(QStringLiteral(": ")), qPrintable(result.message));
        QCOMPARE(f.state(), ProjectState::Failed);
        QCOMPARE(f.reports.last().step, kAnalysis + 1); // nothing after the analysis ran
        QCOMPARE(QFileInfo(f.analysisPath()).isFile(), analysisWritten);
        // In the manifest row a folder stands where the record would be, so there is nothing to
        // read.
        if (sabotage != "manifest")
            QVERIFY(!f.record().value("done").toBool());
        // In the "unknown" row the test's own folder exists under that name and would count as the
        // report. Among the others only the manifest row gets as far as writing it.
        if (sabotage != "unknown")
            QCOMPARE(QFileInfo::exists(f.unknownPath()), sabotage == "manifest");
    }

    // The reports folder on a disk that fills in the middle of analysis.json:
    // the run fails with the system's reason and leaves no part of a report.
    void diskFullInTheMiddleOfTheReport()
    {
        // Enough files for a report of several pages.
        testsupport::Ps2Disc disc = richDisc();
        for (int i = 0; i < 200; ++i)
            disc.extraFiles.append(TreeFile{QStringLiteral("DATA/F%1.BIN").arg(i), QByteArray(16, 'f')});
        Fixture f(disc);
        // Declared after the fixture, so it is destroyed first and gives up the reports folder
        // before the temporary directory is deleted.
        std::unique_ptr<testsupport::ScratchMount> disk;
        AnalyzePipeline pipeline(&f.library, f.id, ToolSet(), PipelineOptions());
        pipeline.beforeAnalysis = [&](Ctx&) {
            // Mounted from the hook, over the reports folder of a run already under way, so that
            // the full disk concerns the analysis and not the start of the run.
            disk = std::make_unique<testsupport::ScratchMount>(256 * 1024, f.reportsDir());
            if (disk->isValid() && !disk->fill(4096))
                qWarning("the reports folder did not fill");
        };
        const PipelineResult result = f.decompile(&pipeline);
        // Shows that the hook was reached before the mount is dereferenced. The skip comes ahead
        // of the other checks, as without a mount the run has no reason to fail.
        QVERIFY(disk);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(*disk);
        QCOMPARE(result.status, PipelineStatus::Failed);
        QCOMPARE(result.message, f.analysisPath() + QStringLiteral(" : No space left on device"));
        // Only the file that filled the disk is left: neither a shortened analysis.json nor a
        // temporary file under another name.
        QCOMPARE(testsupport::entryNames(f.reportsDir()), QStringList{"filler"});
        QVERIFY(!f.record().value("done").toBool());
    }

    void resumedRunDoesNotRewriteTheReports()
    {
        Fixture f(richDisc());
        QCOMPARE(f.decompile().status, PipelineStatus::Succeeded);
        const QJsonObject first = f.record();
        // With both reports gone, a step that ran again would give itself away by putting them
        // back.
        QVERIFY(QFile::remove(f.analysisPath()));
        QVERIFY(QFile::remove(f.unknownPath()));

        AnalyzePipeline again(&f.library, f.id, ToolSet(), PipelineOptions());
        QCOMPARE(f.decompile(&again).status, PipelineStatus::Succeeded);
        QCOMPARE(again.analysisRuns, 0);
        QVERIFY(!QFile::exists(f.analysisPath()));
        QVERIFY(!QFile::exists(f.unknownPath()));
        // The whole record is compared, its time of completion and duration included, so even
        // rewriting it with equal counts would be likely to show.
        QCOMPARE(f.record(), first);
        QVERIFY(f.analysisReports().last().skipped);
    }
};

QTEST_GUILESS_MAIN(TestAnalyzeStep)
#include "tst_analyzestep.moc"
