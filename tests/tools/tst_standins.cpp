// The stand-ins for the translators and the game runner, driven exactly as the
// launcher drives them: a test disc is translated, its units compiled and
// linked with the launcher's command lines, the library checked and the game
// started; then every failure switch and every refusal.
#include "core/c/cmdline.h"
#include "core/toolset.h"
#include "support/files.h"
#include "support/isotools.h"
#include "support/isowriter.h"
#include "support/ps2disc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <vector>

using testsupport::readFile;

namespace {

// The defaults describe a program that could not be started: finish() returns them unchanged in
// that case, so ok() is false and code is -1.
struct Outcome {
    bool started = false;
    bool finished = false; // false: still running after the timeout, then killed
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QByteArray output;

    // All three parts are needed. A process killed at the timeout has finished false, and an exit
    // code means something only after a normal exit.
    bool ok() const { return finished && status == QProcess::NormalExit && code == 0; }
    QString describe() const
    {
        return QStringLiteral("finished %1, status %2, code %3, output:\n%4")
            .arg(finished)
            .arg(int(status))
            .arg(code)
            .arg(QString::fromUtf8(output));
    }
};

// The environment every stand-in starts with: this process's own without any
// failure switch, plus the given variables.
QProcessEnvironment cleanEnvironment(const QMap<QString, QString>& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys()) {
        if (key.startsWith("PS2_"))
            env.remove(key);
    }
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

// Returns without waiting, which is what lets translate() and compileAll() have several processes
// running at once; the result is collected later by finish(). The channels are merged so that
// Outcome::output also holds what a program writes to standard error.
std::unique_ptr<QProcess> startProcess(const QStringList& command, const QProcessEnvironment& env)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setProcessEnvironment(env);
    p->start(command.first(), command.mid(1));
    return p;
}

// Waits for a process from startProcess() and collects its result. Starting has its own limit of
// 10 seconds; timeoutMs covers the run after that.
Outcome finish(QProcess& p, int timeoutMs)
{
    Outcome o;
    o.started = p.waitForStarted(10000);
    if (!o.started)
        return o;
    o.finished = p.waitForFinished(timeoutMs);
    if (!o.finished) {
        // The second wait lets the killed process end before its output is read and its QProcess
        // is destroyed. finished stays false, which is how the hang rows of processFailures
        // recognise the timeout.
        p.kill();
        p.waitForFinished(5000);
    }
    o.status = p.exitStatus();
    o.code = p.exitCode();
    o.output = p.readAll();
    return o;
}

Outcome run(const QStringList& command, const QProcessEnvironment& env = cleanEnvironment(), int timeoutMs = 60000)
{
    auto p = startProcess(command, env);
    return finish(*p, timeoutMs);
}

// Returns bare names sorted by name. compileAll() and link() both build their object paths from
// this list, so they agree on the units and their order, and translationOutputs compares it with a
// sorted list.
QStringList cFiles(const QString& dir)
{
    return QDir(dir).entryList({"*.c"}, QDir::Files, QDir::Name);
}

// Reads the entry out of the report with recomp_entry_parse and returns an empty string when that
// refuses the text, as badEntryInReport expects. The buffer holds 8 digits and the terminating
// zero.
QString entryOf(const QString& recompJson)
{
    char entry[9] = {0};
    const QByteArray text = readFile(recompJson);
    return recomp_entry_parse(text.constData(), entry) ? QString::fromLatin1(entry) : QString();
}

// A MIPS program whose data segment uploads two VU1 microprograms (VIF MPG of
// two instructions at 0x10, then one at 0).
const char kGameSource[] = R"(
unsigned int vu_upload[] = {
    0x4a020010u, 0x000002ffu, 0x8000033cu, 0x400002ffu, 0x000002ffu,
    0x11111111u,
    0x4a010000u, 0x12345678u, 0x9abcdef0u,
};
volatile int counter;
void _start(void) { for (;;) { counter += vu_upload[counter & 7]; } }
)";

// Names the boot file with backslashes and the ISO version suffix ;1, and ends its lines with CR
// LF. Other discs below use a bare LF, so both line endings get parsed.
const char kCnf[] = "BOOT2 = cdrom0:\\SLES_123.45;1\r\nVER = 1.00\r\nVMODE = PAL\r\n";

} // namespace

// initTestCase compiles a small MIPS program, puts it on a disc and takes that disc through
// translation, compiling and linking into gameDir_. The tests then share tools_, disc_, elfEntry_
// and gameDir_ and write their own results elsewhere. Keep gameDir_ unchanged after initTestCase:
// several tests compare fresh translations with it byte for byte, and the game starts load its
// image and library.
class TestStandins : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    qvrl::ToolSet tools_;
    QByteArray elf_;
    QString elfEntry_; // 8 lower-case hexadecimal digits
    QString disc_;
    QString gameDir_;  // a translated, compiled and linked game

    // A disc booting our program unless the test says otherwise.
    QString makeDisc(const QString& name, testsupport::Ps2Disc disc)
    {
        const QString image = work_.filePath(name + ".iso");
        // An empty bootElf stands for "use our program", so a test that wants a broken boot file
        // has to supply some bytes, as the notelf disc does with 4096 zeros.
        if (disc.bootElf.isEmpty())
            disc.bootElf = elf_;
        QString error;
        // A failure gives a warning and the path is returned all the same; initTestCase therefore
        // checks that its image exists.
        if (!testsupport::makePs2Disc(image, disc, &error))
            qWarning("%s", qPrintable(error));
        return image;
    }
    // The boot file's path and the text of SYSTEM.CNF are given separately so that they can
    // disagree, as on the disc whose BOOT2 line names a file it does not hold. bootElf stays empty
    // for makeDisc() to fill in.
    static testsupport::Ps2Disc discWith(const QString& boot, const QByteArray& cnf)
    {
        testsupport::Ps2Disc d;
        d.boot = boot;
        d.systemCnf = cnf;
        return d;
    }

    // With --split 16 the translator writes module.00.c to module.15.c beside module.c. The
    // outputs share dir with those of vuCommand() but have other names, so both programs can write
    // there at the same time.
    QStringList eeCommand(const QString& disc, const QString& dir) const
    {
        return {tools_.translatorPath(), disc, "--select", "all", "--out", dir + "/module.c", "--split", "16",
                "--image-out", dir + "/image.bin", "--report", dir + "/recomp.json"};
    }
    // With --split 12 this gives vu1.00.c to vu1.11.c beside vu1.c. There is no --select and no
    // --image-out: the VU1 translator refuses the first as an unknown argument and the image comes
    // from the other one.
    QStringList vuCommand(const QString& disc, const QString& dir) const
    {
        return {tools_.vuTranslatorPath(), disc, "--out", dir + "/vu1.c", "--split", "12", "--report",
                dir + "/vu1.json"};
    }

    // Both translators at the same time, as the translation step runs them.
    bool translate(const QString& dir, const QMap<QString, QString>& env = {}, QString disc = QString())
    {
        if (disc.isEmpty())
            disc = disc_;
        QDir().mkpath(dir);
        // Both processes are started before either is waited for. They receive the same extra
        // variables; a failure switch acts on the translator its name belongs to.
        auto ee = startProcess(eeCommand(disc, dir), cleanEnvironment(env));
        auto vu = startProcess(vuCommand(disc, dir), cleanEnvironment(env));
        const Outcome a = finish(*ee, 60000);
        // The second process is waited for even when the first has failed, so neither is still
        // writing into dir when the caller looks at it.
        const Outcome b = finish(*vu, 60000);
        if (!a.ok())
            qWarning("ps2-morvek: %s", qPrintable(a.describe()));
        if (!b.ok())
            qWarning("ps2-vumorvek: %s", qPrintable(b.describe()));
        return a.ok() && b.ok();
    }

    // Compiles every unit of dir with the compile command line, a few at once,
    // moving each object from ".new" into place as the compile step does.
    // Returns the units that failed.
    QStringList compileAll(const QString& dir)
    {
        QStringList failed;
        const QStringList units = cFiles(dir);
        // Runs at most 8 compilers at a time and finishes a batch before the next begins. A whole
        // translation has 17 module units and 13 vu1 units, 30 in all, which makes batches of 8,
        // 8, 8 and 6.
        for (int first = 0; first < units.size(); first += 8) {
            std::vector<std::pair<QString, std::unique_ptr<QProcess>>> batch;
            for (int i = first; i < qMin(first + 8, units.size()); ++i) {
                const QString object = dir + "/obj/" + units[i] + ".o";
                QDir().mkpath(dir + "/obj");
                const QStringList command = tools_.compileArguments(dir + "/" + units[i], object + ".new");
                batch.emplace_back(units[i], startProcess(command, cleanEnvironment()));
            }
            for (auto& [unit, p] : batch) {
                const QString object = dir + "/obj/" + unit + ".o";
                // Both conditions count: a compiler that exits with 0 but leaves no object is a
                // failed unit too.
                if (finish(*p, 60000).ok() && QFile::exists(object + ".new")) {
                    // QFile::rename does not overwrite, so an object from an earlier compile has
                    // to go first. It is removed only once the new one is there; after a failed
                    // compile the old object stays.
                    QFile::remove(object);
                    QFile::rename(object + ".new", object);
                } else {
                    failed << unit;
                }
            }
        }
        return failed;
    }

    // Takes the object names from the .c files and not from what lies in obj, so a unit that did
    // not compile is still named on the command line. The library keeps its .new name;
    // initTestCase renames it, while libraryThatLinksButFailsTheCheck checks it as it is.
    Outcome link(const QString& dir)
    {
        QStringList objects;
        for (const QString& unit : cFiles(dir))
            objects << dir + "/obj/" + unit + ".o";
        return run(tools_.linkArguments(objects, dir + "/game.dll.new"));
    }

    Outcome checkLib(const QString& library, const QMap<QString, QString>& extra = {}, int timeoutMs = 60000)
    {
        QMap<QString, QString> env = extra;
        // Inserted after the extra variables, so the library parameter wins over a
        // PS2_RUNNER_GAMELIB among them. No other game variable is set: the check works without a
        // disc or a save folder.
        env.insert("PS2_RUNNER_GAMELIB", library);
        return run({tools_.runnerPath(), "--check-lib"}, cleanEnvironment(env), timeoutMs);
    }

    // The variables a game start always receives.
    QMap<QString, QString> gameEnvironment(const QString& gameLib) const
    {
        return {{"PS2_RUNNER_ISO", disc_},
                {"PS2_RUNNER_GAMELIB", gameLib},
                {"PS2_RUNNER_MC_DIR", work_.filePath("save")},
                {"PS2_RUNNER_DISPLAY", work_.filePath("display.ini")},
                {"PS2_RUNNER_TEXTURE_USAGE", work_.filePath("texture-usage.txt")},
                {"PS2_RUNNER_TITLE", "Quorvane Tessarok"},
                {"PS2_RUNNER_THREADS", "1"},
                {"PS2_VK_HARDWARE", "1"},
                {"PS2_RUNNER_HOLD", "0"}};
    }

    // Runs the runner on the shared game with the image, the entry point and the frame file as
    // arguments. An empty entry means the game's own; gameStartRefusals passes another one to see
    // it refused.
    Outcome startGame(const QString& ppm, const QMap<QString, QString>& extra = {},
                      const QString& entry = QString(), int timeoutMs = 60000)
    {
        QMap<QString, QString> env = gameEnvironment(gameDir_ + "/game.dll");
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            // Null and empty differ here. A null value removes the variable, while an empty one is
            // passed on as empty. modsAtGameStart uses null for a start without a game id, and
            // gameStartRefusals uses both forms to show that an empty PS2_RUNNER_DISPLAY counts as
            // not set.
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        return run({tools_.runnerPath(), gameDir_ + "/image.bin", entry.isEmpty() ? elfEntry_ : entry, ppm},
                   cleanEnvironment(env), timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        QString error;
        // The tools are looked up before the compiler check, so a broken tool folder is reported
        // even where no MIPS compiler is installed. A skip further down in initTestCase makes Qt
        // Test skip all tests of the class.
        tools_ = qvrl::ToolSet::discover(QStringLiteral(QVRL_LAUNCHER_DIR), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(tools_.binDir, QStringLiteral(QVRL_LAUNCHER_DIR "/bin"));

        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        const QString src = work_.filePath("game.c");
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kGameSource);
        f.close();
        const QString elf = work_.filePath("SLES_123.45");
        // The program has no C library and no start files, so -e names _start as the entry point
        // directly. It is linked static because nothing would load a shared library for it.
        QVERIFY2(testsupport::runTool("mipsel-linux-gnu-gcc",
                                      {"-O1", "-nostdlib", "-static", "-Wl,-e,_start", "-o", elf, src}, nullptr,
                                      &error),
                 qPrintable(error));
        elf_ = readFile(elf);
        // A 32-bit ELF header is 52 bytes long. The check makes sure that the entry point read
        // below, and the machine field that badDiscs changes, lie inside the file.
        QVERIFY(elf_.size() > 52);
        const auto* e = reinterpret_cast<const uchar*>(elf_.constData());
        // Reads e_entry, the little-endian word at offset 24: the bytes 08 00 10 00 give 00100008.
        // The pointer is to uchar so that bytes from 0x80 up are not sign-extended, and the top
        // byte becomes unsigned before the shift by 24, which could overflow an int.
        elfEntry_ = QString::asprintf("%08x", unsigned(e[24] | e[25] << 8 | e[26] << 16 | uint(e[27]) << 24));

        testsupport::Ps2Disc game = discWith("SLES_123.45", kCnf);
        game.extraFiles.append(testsupport::TreeFile{"DATA/FILLER.BIN", "x"});
        disc_ = makeDisc("game", game);
        QVERIFY(QFile::exists(disc_));

        gameDir_ = work_.filePath("game");
        // From here the order is fixed, as each step reads what the one before it wrote: units,
        // objects, library. The rename gives the library the name that startGame() and the library
        // check use.
        QVERIFY(translate(gameDir_));
        QCOMPARE(compileAll(gameDir_), QStringList());
        const Outcome l = link(gameDir_);
        QVERIFY2(l.ok(), qPrintable(l.describe()));
        QVERIFY(QFile::rename(gameDir_ + "/game.dll.new", gameDir_ + "/game.dll"));
    }

    void translationOutputs()
    {
        // One unit without a number from each translator, then 16 and 12 numbered ones. The list
        // is sorted because cFiles() returns names in order, and a plain comparison then catches a
        // missing unit as well as an extra one.
        QStringList expected{"module.c", "vu1.c"};
        for (int i = 0; i < 16; ++i)
            expected << QString::asprintf("module.%02d.c", i);
        for (int i = 0; i < 12; ++i)
            expected << QString::asprintf("vu1.%02d.c", i);
        expected.sort();
        QCOMPARE(cFiles(gameDir_), expected);
        for (const QString& unit : expected)
            QVERIFY2(readFile(gameDir_ + "/" + unit).contains("#include \"runtime/ps2_runtime.h\""), qPrintable(unit));
        QVERIFY(QFile::exists(gameDir_ + "/image.bin"));
        QVERIFY(QFile::exists(gameDir_ + "/vu1.json"));
        QCOMPARE(entryOf(gameDir_ + "/recomp.json"), elfEntry_);
        // The data segment in kGameSource uploads two instructions and then one. A VU1 instruction
        // is 64 bits, two words, so the total is 2 * 2 + 1 * 2 = 6.
        QVERIFY(readFile(gameDir_ + "/vu1.json").contains("\"words\": 6"));
        // The length is given because the marker ends in a zero byte; as a plain C string it would
        // stop after 7 characters and the zero would go unchecked.
        QVERIFY(readFile(gameDir_ + "/image.bin").startsWith(QByteArray("QVRIMG1\0", 8)));
    }

    void sameInputSameOutput()
    {
        // Another folder with a longer path: nothing of it may enter the outputs.
        const QString other = work_.filePath("again/with/a/longer/path");
        QVERIFY(translate(other));
        // Listing plain files leaves out the obj folder that compiling made. The linked library is
        // then taken off the list, since the translators do not write it, and what remains must
        // match the second translation name for name.
        QStringList names = QDir(gameDir_).entryList(QDir::Files, QDir::Name);
        names.removeOne(qvrl::gameDllName());
        QCOMPARE(QDir(other).entryList(QDir::Files, QDir::Name), names);
        for (const QString& name : names) {
            const QByteArray bytes = readFile(other + "/" + name);
            QVERIFY2(bytes == readFile(gameDir_ + "/" + name), qPrintable(name));
            QVERIFY2(!bytes.contains("again/with"), qPrintable(name));
        }
    }

    void bootExecutableInAFolder()
    {
        // The executable is the same program as on the shared disc, so the entry point must be the
        // same, and the report names the file without its folder.
        const QString disc = makeDisc("nested", discWith("BIN\\MAIN.ELF", "BOOT2 = cdrom0:\\BIN\\MAIN.ELF;1\n"));
        const QString dir = work_.filePath("nested");
        QVERIFY(translate(dir, {}, disc));
        QCOMPARE(entryOf(dir + "/recomp.json"), elfEntry_);
        QVERIFY(readFile(dir + "/recomp.json").contains("\"boot\": \"MAIN.ELF\""));
    }

    // The boot file's name comes from the disc: written into the report it
    // must stay one JSON text and never stand in for the entry point, and it
    // is written whole up to the longest name the tools keep (127 bytes; a
    // longer one is refused, see badDiscs).
    void bootNameIsQuotedInTheReport_data()
    {
        QTest::addColumn<QString>("boot");
        // Copied into the report without escaping, this name would close the boot text and add an
        // entry member of 00000000, which a search for the entry could pick up instead of the real
        // one. It is 20 characters long, so the second row adds 107 more to reach 127.
        const QString quoted = QStringLiteral("X\",\"entry\":\"00000000");
        QTest::newRow("quotes") << quoted;
        QTest::newRow("quotes, the longest name kept") << quoted + QString(127 - quoted.size(), QLatin1Char('Y'));
    }
    void bootNameIsQuotedInTheReport()
    {
        QFETCH(QString, boot);
        // The length in the name keeps the two rows apart: quoted-20 and quoted-127 each get their
        // own image and output folder.
        const QString name = QStringLiteral("quoted-%1").arg(boot.size());
        const QString disc = makeDisc(name, discWith(boot, "BOOT2 = cdrom0:\\" + boot.toLatin1() + ";1\n"));
        const QString dir = work_.filePath(name);
        QVERIFY(translate(dir, {}, disc));
        QCOMPARE(entryOf(dir + "/recomp.json"), elfEntry_);
        for (const char* report : {"/recomp.json", "/vu1.json"}) {
            QJsonParseError pe;
            // A full JSON parser reads the reports back, because recomp_entry_parse looks for the
            // entry alone. The boot text must come out of both reports exactly as it went onto the
            // disc.
            const QJsonDocument doc = QJsonDocument::fromJson(readFile(dir + report), &pe);
            QVERIFY2(pe.error == QJsonParseError::NoError, qPrintable(report + (" : " + pe.errorString())));
            QCOMPARE(doc.object().value("boot").toString(), boot);
        }
    }

    void rawCdSectors_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("mode 1") << 1;
        QTest::newRow("mode 2 form 1") << 2;
    }
    void rawCdSectors()
    {
        QFETCH(int, mode);
        const QString raw = work_.filePath(QString("game-mode%1.bin").arg(mode));
        QString error;
        QVERIFY2(testsupport::convertToRawCd(disc_, raw, mode, &error), qPrintable(error));
        const QString dir = work_.filePath(QString("raw%1").arg(mode));
        // The raw image holds the same volume as disc_, so the outputs in gameDir_ serve as the
        // expected result. The loop walks the new folder's files, which keeps the linked library
        // out of the comparison.
        QVERIFY(translate(dir, {}, raw));
        // The same content gives the same outputs, whatever the sector layout.
        for (const QString& name : QDir(dir).entryList(QDir::Files))
            QVERIFY2(readFile(dir + "/" + name) == readFile(gameDir_ + "/" + name), qPrintable(name));
    }

    void libraryCheckAndGameStart()
    {
        const Outcome check = checkLib(gameDir_ + "/game.dll");
        QVERIFY2(check.ok(), qPrintable(check.describe()));

        const QString ppm = work_.filePath("last.ppm");
        const Outcome game = startGame(ppm, {{"PS2_RUNNER_PAD", "xinput0"}, {"PS2_RUNNER_GAME_ID", "SLES-12345"}});
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        const QByteArray ppmBytes = readFile(ppm);
        const QByteArray header("P6\n160 120\n255\n");
        QVERIFY(ppmBytes.startsWith(header));
        // A binary PPM has three bytes per pixel and nothing after them: 160 * 120 * 3 = 57600
        // bytes behind the 15-byte header. A cut or padded frame has another size.
        QCOMPARE(ppmBytes.size(), header.size() + 160 * 120 * 3);

        // It reports what it was given, and the game really ran.
        for (const QString& line :
             {"ps2-kindra: entry " + elfEntry_, "ps2-kindra: image " + gameDir_ + "/image.bin",
              "ps2-kindra: last.ppm " + ppm, "ps2-kindra: PS2_RUNNER_ISO=" + disc_,
              QStringLiteral("ps2-kindra: PS2_RUNNER_PAD=xinput0"),
              QStringLiteral("ps2-kindra: PS2_RUNNER_GAME_ID=SLES-12345"),
              QStringLiteral("ps2-kindra: PS2_RUNNER_TEXTURE_PACK (unset)"),
              QStringLiteral("6 VU1 words in 2 blocks")})
            QVERIFY2(game.output.contains(line.toUtf8()), qPrintable(line + "\n" + game.output));
    }

    // The presented frame travels as GIF packets through the runtime layer's
    // Graphics Synthesizer model (one frame packet and one sprite packet: 4
    // A+D writes, then PRE, RGBAQ and two vertices) and last.ppm is what its
    // display read-back shows: ImageMagick decodes the very pixels presented.
    void gameFrameGoesThroughTheGsModel()
    {
        const QString ppm = work_.filePath("gs.ppm");
        const Outcome game = startGame(ppm);
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        // The 8 register writes are the 4 A+D writes of the frame packet plus PRE, RGBAQ and the
        // two vertices of the sprite packet.
        for (const QByteArray& line :
             {QByteArray("ps2-kindra: gs: packets 2, draws 1 (1 drawn), register writes 8\n"),
              // the host-to-local transfer and the read-back each sync their blocks
              QByteArray("ps2-kindra: gs: onSync calls 2, onFlush calls 0\n")})
            QVERIFY2(game.output.contains(line), game.output.constData());
        const QRegularExpression reported("ps2-kindra: gs: last frame presented (\\d+)x(\\d+), pixel digest ([0-9a-f]{8})\n");
        const QRegularExpressionMatch m = reported.match(QString::fromUtf8(game.output));
        QVERIFY2(m.hasMatch(), game.output.constData());
        QCOMPARE(m.captured(1) + "x" + m.captured(2), QStringLiteral("160x120"));

        QVRL_SKIP_WITHOUT_TOOL("convert", "imagemagick");
        QByteArray rgb;
        QString error;
        // The rgb:- output is bare red, green and blue bytes without a header, so what is hashed
        // below is pixels alone, decoded by a program that shares no code with the runner.
        QVERIFY2(testsupport::runTool("convert", {ppm, "rgb:-"}, &rgb, &error), qPrintable(error));
        QCOMPARE(rgb.size(), 160 * 120 * 3);
        // FNV-1a in 32 bits, where the multiplication is meant to wrap. The cast to std::uint8_t
        // matters where char is signed: a byte of 0x80 or more would be sign-extended and change
        // the upper 24 bits of the digest too.
        std::uint32_t digest = 2166136261u;
        for (char c : rgb)
            digest = (digest ^ std::uint8_t(c)) * 16777619u;
        QCOMPARE(QString::asprintf("%08x", digest), m.captured(3));
    }

    // The launcher's texture pack is indexed at game start; a pack that
    // cannot be used is reported and the game starts all the same.
    void texturePackAtGameStart_data()
    {
        QTest::addColumn<QString>("pack"); // "" unset, else a file under the work folder
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("none") << "" << QStringList{"texture index: 0 hashes, 0 archive-entry textures"};
        // The pack has three .png files, and its textures.txt gives one of them a second name,
        // which makes 4 textures. Three are found by hash (0123456789abcdef, 1111111111111111 and
        // 2222222222222222) and one by its archive entry, e1_0x2_t3.
        QTest::newRow("textures") << "textures.zip"
                                  << QStringList{"texture pack %1: 4 textures",
                                                 "texture index: 3 hashes, 1 archive-entry textures"};
        QTest::newRow("not a zip") << "notzip.zip"
                                   << QStringList{"texture pack left out: %1: not a readable .zip (or larger than 4 GiB)",
                                                  "texture index: 0 hashes, 0 archive-entry textures"};
        QTest::newRow("no texture") << "empty.zip"
                                    << QStringList{"texture pack left out: %1: no texture (<16 hex digits>.png, or "
                                                   "textures.txt)",
                                                   "texture index: 0 hashes, 0 archive-entry textures"};
    }
    void texturePackAtGameStart()
    {
        QFETCH(QString, pack);
        QFETCH(QStringList, lines);
        QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
        QTemporaryDir dir;
        QString error;
        QVERIFY2(testsupport::writeTree(dir.filePath("textures"),
                                        {{"0123456789abcdef.png", "a"},
                                         {"sub/1111111111111111_x.png", "b"},
                                         {"MENU/e1_0x2_t3.png", "c"},
                                         {"textures.txt", "2222222222222222 = MENU/e1_0x2_t3.png\n"}},
                                        &error),
                 qPrintable(error));
        QVERIFY2(testsupport::writeTree(dir.filePath("plain"), {{"readme.txt", "no textures"}}, &error),
                 qPrintable(error));
        // zip runs inside the textures folder and packs ".", so the names in the archive start at
        // the pack's root and not at the temporary folder.
        QVERIFY2(testsupport::runTool("zip", {"-q", "-r", "-X", dir.filePath("textures.zip"), "."}, nullptr, &error,
                                      60000, dir.filePath("textures")),
                 qPrintable(error));
        QVERIFY2(testsupport::runTool("zip", {"-q", "-r", "-X", dir.filePath("empty.zip"), "."}, nullptr, &error,
                                      60000, dir.filePath("plain")),
                 qPrintable(error));
        QVERIFY2(testsupport::writeTree(dir.path(), {{"notzip.zip", "PK not an archive"}}, &error), qPrintable(error));

        // Null for the row without a pack, which makes startGame() leave the variable unset.
        const QString path = pack.isEmpty() ? QString() : dir.filePath(pack);
        const Outcome game = startGame(work_.filePath("packs.ppm"), {{"PS2_RUNNER_TEXTURE_PACK", path}});
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        for (QString line : lines) {
            // Only lines with a place for the path go through arg(), which warns when there is no
            // %1 to replace. The prefix and the line end make the match cover a whole line, so a
            // count cannot pass as part of a longer text.
            line = "ps2-kindra: " + (line.contains("%1") ? line.arg(path) : line) + "\n";
            QVERIFY2(game.output.contains(line.toUtf8()), qPrintable(line + game.describe()));
        }
        // Matches the lines for packs taken and for packs left out, so a pack must be reported
        // once, and a start without one must not mention any.
        QCOMPARE(game.output.count("ps2-kindra: texture pack"), pack.isEmpty() ? 0 : 1);
    }

    // The runner finds the mods as the mods manager lists them, orders them
    // by mods.ini, keeps those that are on for this game and patches its main
    // memory before the game's entry and after it ("once" patches only before).
    void modsAtGameStart_data()
    {
        QTest::addColumn<QString>("gameId"); // null: unset
        QTest::addColumn<QStringList>("lines");
        // alpha and zeta are on for this game. Before the entry alpha writes once and zeta twice,
        // 3 writes; after it zeta's "once" patch is left out, so 2 remain. other.game is on by
        // default but made for another game, off.mod is switched off in mods.ini despite its
        // default, and the bare pack.zip, listed as pack-pack, starts off. With the two entries
        // left out this makes 5 mods.
        QTest::newRow("for this game")
            << "SLES-12345"
            << QStringList{"mod entry e-dup left out: id zeta is already used",
                           "mod entry f-bad left out: mod.json: format: 1 expected",
                           "mod alpha: on, 1 patches",
                           "mod off.mod: off",
                           "mod zeta: on, 2 patches",
                           "mod other.game: on, made for SLUS-99999, left out",
                           "mod pack-pack: off",
                           "mods: 2 of 5 on for this game",
                           "mod patches before the entry: 3 writes",
                           "starting the game at %1",
                           "mod patches after the entry: 2 writes"};
        // Without a game id a mod that names a game is not used, so alpha drops out and zeta alone
        // patches: 2 writes before the entry and 1 after it.
        QTest::newRow("no game id: only mods for every game")
            << QString()
            << QStringList{"mod alpha: on, made for SLES-12345, left out", "mod zeta: on, 2 patches",
                           "mods: 1 of 5 on for this game", "mod patches before the entry: 2 writes",
                           "mod patches after the entry: 1 writes"};
        QTest::newRow("game id compared exactly")
            << "sles-12345"
            << QStringList{"mod alpha: on, made for SLES-12345, left out", "mods: 1 of 5 on for this game"};
    }
    void modsAtGameStart()
    {
        QFETCH(QString, gameId);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const QString mods = dir.filePath("mods");
        // The two patches also cover both ways to write an address, as a number and as hexadecimal
        // text. The second has no "when", so it is applied before and after the entry.
        const QByteArray once = "{\"address\":256,\"value\":1,\"when\":\"once\"}";
        const QByteArray always = "{\"type\":\"u8\",\"address\":\"0x200\",\"value\":255}";
        // extra is pasted in behind the name, so it has to be empty or begin with a comma.
        auto modJson = [](const QByteArray& id, const QByteArray& extra) {
            return "{\"format\":1,\"id\":\"" + id + "\",\"name\":\"" + id + "\"" + extra + "}";
        };
        QString error;
        QVERIFY2(testsupport::writeTree(
                     mods, {{"a-first/mod.json", modJson("zeta", ",\"patches\":[" + once + "," + always + "]")},
                            {"c-other/mod.json", modJson("other.game", ",\"game\":\"SLUS-99999\","
                                                                       "\"enabled_by_default\":true,\"patches\":[" + always + "]")},
                            {"d-off/mod.json", modJson("off.mod", ",\"enabled_by_default\":true,\"patches\":[" + once + "]")},
                            {"e-dup/mod.json", modJson("zeta", "")},
                            {"f-bad/mod.json", "{\"format\":2}"},
                            {".hidden/mod.json", modJson("hidden", ",\"enabled_by_default\":true")},
                            {"notes.txt", "not a mod"},
                            {"pack.zip", "not an archive: a bare texture pack"},
                            {"zipped/mod.json", modJson("alpha", ",\"game\":\"SLES-12345\",\"patches\":[" + always + "]")}},
                     &error),
                 qPrintable(error));
        // The archive mod, written by Python's zipfile from the folder above.
        static const char* script = "import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                    "    z.write(sys.argv[2], 'mod.json')\n";
        QVERIFY2(testsupport::runTool("python3", {"-c", script, mods + "/b-second.zip", mods + "/zipped/mod.json"},
                                      nullptr, &error),
                 qPrintable(error));
        // zipped was only the source for b-second.zip. Left in place it would be a second mod with
        // the id alpha.
        QVERIFY(QDir(mods + "/zipped").removeRecursively());
        const QString state = dir.filePath("mods.ini");
        // The order of the lines is the order of the mods: alpha comes before zeta although zeta's
        // folder sorts first. Mods not named here follow behind with their defaults.
        QVERIFY(testsupport::writeFile(state, "# state\nalpha=1\noff.mod=0\nzeta=1\n"));

        // A null gameId makes startGame() leave PS2_RUNNER_GAME_ID out altogether.
        QMap<QString, QString> env{{"PS2_RUNNER_MODS_DIR", mods}, {"PS2_RUNNER_MODS_STATE", state},
                                   {"PS2_RUNNER_GAME_ID", gameId}};
        const Outcome game = startGame(work_.filePath("mods.ppm"), env);
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        // Each search starts behind the line found before it, so the lines must come in the given
        // order, while other output may stand between them.
        qsizetype at = 0;
        for (QString line : lines) {
            line = "ps2-kindra: " + (line.contains("%1") ? line.arg(elfEntry_) : line) + "\n";
            const qsizetype found = game.output.indexOf(line.toUtf8(), at);
            QVERIFY2(found >= 0, qPrintable(line + game.describe()));
            at = found + line.size();
        }
        QVERIFY(!game.output.contains("hidden"));
        QVERIFY(!game.output.contains("notes.txt"));
    }

    // The mods that are on add their textures after the launcher's pack, in
    // priority order: a bare pack whole, the textures folder of a .zip mod,
    // the files found in that of a folder mod.
    void modTexturePacksAtGameStart()
    {
        QTemporaryDir dir;
        const QString mods = dir.filePath("mods");
        auto modJson = [](const QByteArray& id, const QByteArray& textures) {
            return "{\"format\":1,\"id\":\"" + id + "\",\"name\":\"" + id + "\",\"textures\":\"" + textures + "\"}";
        };
        QString error;
        QVERIFY2(testsupport::writeTree(dir.filePath("launcher"), {{"0123456789abcdef.png", "launcher"}}, &error),
                 qPrintable(error));
        QVERIFY2(testsupport::writeTree(dir.filePath("zipmod"),
                                        {{"mod.json", modJson("zipmod", "gfx")},
                                         {"gfx/0123456789abcdef.png", "zip mod"},
                                         {"gfx/MENU/e1_0x2_t3.png", "entry"},
                                         {"other/5555555555555555.png", "outside the textures folder"}},
                                        &error),
                 qPrintable(error));
        QVERIFY2(testsupport::writeTree(dir.filePath("bare"), {{"4444444444444444.png", "bare"}}, &error),
                 qPrintable(error));
        // The folder mod names a nested textures folder, tex/pack. Around it lie files that must
        // not count: a texture beside that folder, a mod whose folder holds no texture, and a mod
        // that is switched off.
        QVERIFY2(testsupport::writeTree(
                     mods, {{"b-folder/mod.json", modJson("foldermod", "tex/pack")},
                            {"b-folder/tex/pack/0123456789abcdef.png", "folder mod"},
                            {"b-folder/tex/pack/sub/2222222222222222.png", "folder mod"},
                            {"b-folder/tex/pack/textures.txt", "3333333333333333 = sub/2222222222222222.png\n"},
                            {"b-folder/tex/pack/sub/textures.txt", "6666666666666666 = 2222222222222222.png\n"},
                            {"b-folder/tex/pack/.hidden/7777777777777777.PNG", "hidden"},
                            {"b-folder/tex/pack/notes.txt", "not walked"},
                            {"b-folder/tex/pack/e5_0x6_t7.png", "root entry"},
                            {"b-folder/8888888888888888.png", "outside the textures folder"},
                            {"d-notex/mod.json", modJson("notex", "empty")},
                            {"d-notex/empty/readme.txt", "no texture"},
                            {"e-off/mod.json", modJson("off.mod", "t")},
                            {"e-off/t/9999999999999999.png", "off"}},
                     &error),
                 qPrintable(error));
        // The paths are stored relative to the tree and in sorted order, so mod.json lands at the
        // archive's root and the archive's contents do not depend on the order in which the disk
        // lists files.
        static const char* script = "import os, sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                    "    for root, dirs, files in sorted(os.walk(sys.argv[2])):\n"
                                    "        for f in sorted(files):\n"
                                    "            p = os.path.join(root, f)\n"
                                    "            z.write(p, os.path.relpath(p, sys.argv[2]))\n";
        const QString launcherPack = dir.filePath("launcher.zip");
        for (const auto& [zip, tree] : {std::pair{launcherPack, dir.filePath("launcher")},
                                        std::pair{mods + "/a-zipmod.zip", dir.filePath("zipmod")},
                                        std::pair{mods + "/c-bare.zip", dir.filePath("bare")}})
            QVERIFY2(testsupport::runTool("python3", {"-c", script, zip, tree}, nullptr, &error), qPrintable(error));
        const QString state = dir.filePath("mods.ini");
        // A textures folder that is a link may be any folder of the disk: it
        // is not walked.
        QVERIFY2(testsupport::writeTree(dir.path(), {{"f-linked/mod.json", modJson("linked", "tex")},
                                                     {"outside/1111111111111111.png", "outside the mod"}},
                                        &error),
                 qPrintable(error));
        // The mod is built outside the mods folder and moved in whole; its tex folder then exists
        // only as the link made on the next line. QFile::link takes the target first and the
        // link's own name second.
        QVERIFY(QFile::rename(dir.filePath("f-linked"), mods + "/f-linked"));
        QVERIFY(QFile::link(dir.filePath("outside"), mods + "/f-linked/tex"));
        // The order here gives the order of the pack lines expected below. off.mod is 0 and must
        // yield no line at all.
        QVERIFY(testsupport::writeFile(state, "foldermod=1\nzipmod=1\npack-c-bare=1\nnotex=1\noff.mod=0\nlinked=1\n"));

        const Outcome game = startGame(work_.filePath("modpacks.ppm"), {{"PS2_RUNNER_MODS_DIR", mods},
                                                                        {"PS2_RUNNER_MODS_STATE", state},
                                                                        {"PS2_RUNNER_TEXTURE_PACK", launcherPack}});
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        // The four usable packs hold 1 + 5 + 2 + 1 = 9 textures, but the index ends with 5 + 2 =
        // 7. The hash 0123456789abcdef is in the launcher's pack, the folder mod and the zip mod,
        // and is counted once.
        const QStringList lines{
            "texture pack " + launcherPack + ": 1 textures",
            "texture pack " + mods + "/b-folder/tex/pack: 5 textures",
            "texture pack " + mods + "/a-zipmod.zip: 2 textures",
            "texture pack " + mods + "/c-bare.zip: 1 textures",
            "texture pack left out: " + mods + "/d-notex/empty: no texture (<16 hex digits>.png, or textures.txt)",
            "texture pack left out: " + mods + "/f-linked/tex: no texture (<16 hex digits>.png, or textures.txt)",
            "texture index: 5 hashes, 2 archive-entry textures",
            "starting the game at " + elfEntry_,
        };
        qsizetype at = 0;
        for (const QString& line : lines) {
            const QByteArray text = ("ps2-kindra: " + line + "\n").toUtf8();
            const qsizetype found = game.output.indexOf(text, at);
            QVERIFY2(found >= 0, qPrintable(line + "\n" + game.describe()));
            at = found + text.size();
        }
        // Four packs taken and two left out. A seventh line would mean that the mod that is off
        // had been looked at.
        QCOMPARE(game.output.count("ps2-kindra: texture pack"), 6);
    }

    void modsFolderLimit()
    {
        QTemporaryDir dir;
        QList<testsupport::TreeFile> files;
        // Makes m100 to m165, two more than the limit of 64. Starting at 100 gives all numbers
        // three digits, so order by name is order by number and the last mod kept is m163.
        for (int i = 0; i < 66; ++i) {
            const QByteArray id = QByteArray::number(100 + i);
            files.append({QString("m%1/mod.json").arg(100 + i),
                          "{\"format\":1,\"id\":\"m" + id + "\",\"name\":\"n\",\"enabled_by_default\":true}"});
        }
        QString error;
        QVERIFY2(testsupport::writeTree(dir.filePath("mods"), files, &error), qPrintable(error));
        // none.ini does not exist, which is not an error: the mods keep their own default, here
        // on.
        const Outcome game = startGame(work_.filePath("limit.ppm"), {{"PS2_RUNNER_MODS_DIR", dir.filePath("mods")},
                                                                     {"PS2_RUNNER_MODS_STATE", dir.filePath("none.ini")}});
        QVERIFY2(game.ok(), qPrintable(game.describe()));
        QVERIFY2(game.output.contains("ps2-kindra: mods: more than 64, the others are left out\n"), game.output.constData());
        QVERIFY(game.output.contains("ps2-kindra: mod m163: on, 0 patches\n"));
        QVERIFY(!game.output.contains("mod m164"));
        QVERIFY(game.output.contains("ps2-kindra: mods: 64 of 64 on for this game\n"));
        QVERIFY(game.output.contains("ps2-kindra: mod patches before the entry: 0 writes\n"));

        // Without the two variables no mod is looked for.
        const Outcome plain = startGame(work_.filePath("plain.ppm"), {{"PS2_RUNNER_MODS_DIR", dir.filePath("mods")}});
        QVERIFY2(plain.ok(), qPrintable(plain.describe()));
        QVERIFY(!plain.output.contains("ps2-kindra: mod"));
    }

    // A mod that replaces a disc file needs the disc: when PS2_RUNNER_ISO is
    // no disc image, the game is not started. Without such an item the disc
    // is not opened at all.
    void discFilesNeedADisc()
    {
        QTemporaryDir dir;
        const QString notADisc = dir.filePath("not-a-disc.iso");
        // Long enough to contain sector 16, where the volume descriptor would be, so the runner's
        // complaint is about the content and not about a short file.
        QVERIFY(testsupport::writeFile(notADisc, QByteArray(40 * 2048, 'x')));
        QString error;
        QVERIFY2(testsupport::writeTree(
                     dir.filePath("mods"),
                     {{"files/mod.json", "{\"format\":1,\"id\":\"files\",\"name\":\"n\",\"enabled_by_default\":true,"
                                         "\"files\":[{\"archive\":\"/DATA/MAIN.AFS\",\"entry\":0,\"file\":\"a.bin\"}]}"},
                      {"files/a.bin", "new bytes"}},
                     &error),
                 qPrintable(error));
        const QMap<QString, QString> mods = {{"PS2_RUNNER_MODS_DIR", dir.filePath("mods")},
                                             {"PS2_RUNNER_MODS_STATE", dir.filePath("none.ini")},
                                             {"PS2_RUNNER_ISO", notADisc}};
        const Outcome game = startGame(work_.filePath("nodisc.ppm"), mods);
        // Code 1 stands for a file that cannot be used. Wrong command lines and unset variables
        // give 2, and a foreign entry point gives 3.
        QVERIFY2(game.finished && game.code == 1, qPrintable(game.describe()));
        QVERIFY2(game.output.contains("ps2-kindra: not an ISO 9660 image: " + notADisc.toUtf8() + "\n"),
                 game.output.constData());
        QVERIFY(!game.output.contains("starting the game"));

        // The same mod without its files item. It is still on and PS2_RUNNER_ISO still names the
        // same file, so the start succeeds only if the runner leaves the disc unopened.
        QVERIFY(testsupport::writeFile(dir.filePath("mods/files/mod.json"),
                                       "{\"format\":1,\"id\":\"files\",\"name\":\"n\",\"enabled_by_default\":true}"));
        const Outcome plain = startGame(work_.filePath("nodisc.ppm"), mods);
        QVERIFY2(plain.ok(), qPrintable(plain.describe()));
        QVERIFY(!plain.output.contains("disc files"));
    }

    void strictCommandLines_data()
    {
        QTest::addColumn<int>("tool"); // 0 EE translator, 1 VU1 translator, 2 runner
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // Placeholders, because the output folder is made anew for each row in the test body,
        // after these rows have been set up.
        const QString d = "%DISC%", o = "%OUT%";
        // The rows below address this list by position: 2 is the value of --select, 4 of --out, 6
        // of --split, 8 of --image-out, and 9 and 10 are --report with its value. A change of
        // order here changes what those rows test.
        const QStringList ee{d, "--select", "all", "--out", o + "/module.c", "--split", "16", "--image-out",
                             o + "/image.bin", "--report", o + "/recomp.json"};
        // Works on a copy. Removing at the same position n times takes out n neighbours, as the
        // rest move up: without(ee, 9, 2) drops --report and its value, without(ee, 10, 1) only
        // the value.
        auto without = [](QStringList l, int at, int n) {
            for (int i = 0; i < n; ++i)
                l.removeAt(at);
            return l;
        };
        auto with = [](QStringList l, int at, const QString& v) {
            l[at] = v;
            return l;
        };
        QTest::newRow("ee: no disc") << 0 << without(ee, 0, 1) << "usage";
        QTest::newRow("ee: report missing") << 0 << without(ee, 9, 2) << "missing option --report";
        QTest::newRow("ee: unknown option") << 0 << (ee + QStringList{"--fast", "1"}) << "unknown argument '--fast'";
        QTest::newRow("ee: option twice") << 0 << (ee + QStringList{"--split", "4"}) << "option --split given twice";
        QTest::newRow("ee: value missing at the end") << 0 << without(ee, 10, 1) << "option --report needs a value";
        QTest::newRow("ee: split 0") << 0 << with(ee, 6, "0") << "--split needs a number";
        QTest::newRow("ee: split not a number") << 0 << with(ee, 6, "16x") << "--split needs a number";
        QTest::newRow("ee: select other") << 0 << with(ee, 2, "boot") << "--select supports only 'all'";
        QTest::newRow("ee: out not C") << 0 << with(ee, 4, o + "/module.txt") << "--out must name a .c file";
        QTest::newRow("ee: empty value") << 0 << with(ee, 8, "") << "option --image-out needs a value";

        const QStringList vu{d, "--out", o + "/vu1.c", "--split", "12", "--report", o + "/vu1.json"};
        QTest::newRow("vu: split missing") << 1 << without(vu, 3, 2) << "missing option --split";
        QTest::newRow("vu: second disc") << 1 << (vu + QStringList{d}) << "unknown argument";
        QTest::newRow("vu: no options") << 1 << QStringList{d} << "missing option --out";
        QTest::newRow("vu: ee option") << 1 << (vu + QStringList{"--select", "all"}) << "unknown argument '--select'";

        QTest::newRow("runner: nothing") << 2 << QStringList() << "usage";
        QTest::newRow("runner: two arguments") << 2 << QStringList{"a", "b"} << "usage";
        QTest::newRow("runner: check with more") << 2 << QStringList{"--check-lib", "x"} << "usage";
        QTest::newRow("runner: four arguments") << 2 << QStringList{"a", "00100008", "c", "d"} << "usage";
        QTest::newRow("runner: option as image") << 2 << QStringList{"--image", "00100008", "c"} << "usage";
        QTest::newRow("runner: 0x entry") << 2 << QStringList{"i", "0x100008", "p"} << "not 8 hexadecimal digits";
        QTest::newRow("runner: 7 digits") << 2 << QStringList{"i", "0010000", "p"} << "not 8 hexadecimal digits";
        // Relies on cleanEnvironment(), which has removed any PS2_RUNNER_GAMELIB of the calling
        // shell.
        QTest::newRow("runner: check without library") << 2 << QStringList{"--check-lib"}
                                                       << "--check-lib needs PS2_RUNNER_GAMELIB";
    }
    void strictCommandLines()
    {
        QFETCH(int, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir out;
        for (QString& a : args)
            a.replace("%DISC%", disc_).replace("%OUT%", out.path());
        // In the order of the tool column: 0, 1 and 2 are indexes into this array.
        const QString program[] = {tools_.translatorPath(), tools_.vuTranslatorPath(), tools_.runnerPath()};
        const Outcome o = run(QStringList{program[tool]} + args);
        // Code 2 marks a wrong command line, as against 1 for a disc that cannot be used in
        // badDiscs. The empty folder checked at the end shows that the refusal comes before any
        // output is written.
        QVERIFY2(o.finished && o.status == QProcess::NormalExit && o.code == 2, qPrintable(o.describe()));
        QVERIFY2(o.output.contains(message.toUtf8()), qPrintable(o.describe()));
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void badDiscs_data()
    {
        QTest::addColumn<QString>("disc");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing.iso" << "cannot open disc image";
        QTest::newRow("not an image") << "random.bin" << "not an ISO 9660 image";
        QTest::newRow("no SYSTEM.CNF") << "nocnf.iso" << "no SYSTEM.CNF";
        QTest::newRow("no BOOT2 line") << "noboot2.iso" << "names no BOOT2 executable";
        QTest::newRow("boot file absent") << "absent.iso" << "boot executable \\SLUS_999.99 not found";
        QTest::newRow("boot file not ELF") << "notelf.iso" << "is not an ELF file";
        QTest::newRow("boot file not MIPS") << "notmips.iso" << "not a 32-bit little-endian MIPS ELF";
        // One more than the 127 bytes that bootNameIsQuotedInTheReport gets through, so the two
        // tests together fix the limit from both sides.
        QTest::newRow("boot name of 128 bytes")
            << "longname.iso" << "boot executable name " + QString(128, QLatin1Char('L')) + " is longer than 127 bytes";
    }
    void badDiscs()
    {
        QFETCH(QString, disc);
        QFETCH(QString, message);
        // The images serve all rows and are made once, by whichever row runs first. missing.iso is
        // deliberately not among them.
        static bool made = false;
        if (!made) {
            made = true;
            QFile random(work_.filePath("random.bin"));
            QVERIFY(random.open(QIODevice::WriteOnly));
            // 40000 bytes reach past the end of sector 16, at 17 * 2048 = 34816, so the volume
            // descriptor can be read and is found to be wrong.
            random.write(QByteArray(40000, '\x5a'));
            random.close();
            testsupport::Ps2Disc noCnf = discWith("SLES_123.45", kCnf);
            noCnf.withSystemCnf = false;
            makeDisc("nocnf", noCnf);
            makeDisc("noboot2", discWith("SLES_123.45", "BOOT = cdrom:\\SLES_123.45;1\n"));
            makeDisc("absent", discWith("SLES_123.45", "BOOT2 = cdrom0:\\SLUS_999.99;1\n"));
            testsupport::Ps2Disc notElf = discWith("SLES_123.45", kCnf);
            // Zeros have no ELF magic. The array must not be empty, or makeDisc() would put the
            // working program on the disc instead.
            notElf.bootElf = QByteArray(4096, '\0');
            makeDisc("notelf", notElf);
            testsupport::Ps2Disc notMips = discWith("SLES_123.45", kCnf);
            notMips.bootElf = elf_;
            // Offset 18 is the low byte of e_machine. The rest of the header stays that of a valid
            // 32-bit little-endian ELF, so the machine alone can be the reason for the refusal.
            notMips.bootElf[18] = 62; // EM_X86_64
            makeDisc("notmips", notMips);
            const QString longName(128, QLatin1Char('L'));
            makeDisc("longname", discWith(longName, "BOOT2 = cdrom0:\\" + longName.toLatin1() + ";1\n"));
        }
        const QString path = work_.filePath(disc);
        QTemporaryDir out;
        // Both translators read the disc for themselves, so both have to give the same message and
        // code for it, and neither may leave a file in the folder they share here.
        for (const QStringList& command : {eeCommand(path, out.path()), vuCommand(path, out.path())}) {
            const Outcome o = run(command);
            QVERIFY2(o.finished && o.status == QProcess::NormalExit && o.code == 1, qPrintable(o.describe()));
            QVERIFY2(o.output.contains(message.toUtf8()), qPrintable(o.describe()));
        }
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // exit:N, crash and hang, for each program and both uses of the runner.
    void processFailures_data()
    {
        QTest::addColumn<int>("tool"); // 0 EE, 1 VU1, 2 library check, 3 game start
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        // vars and names are indexed by the tool column. The loop makes 4 * 3 = 12 rows; the three
        // after it are values that must be refused: one that is unknown, one that belongs to a
        // translator and an exit code above 255.
        const char* vars[] = {"PS2_MORVEK_FAIL", "PS2_VUMORVEK_FAIL", "PS2_KINDRA_CHECK_FAIL", "PS2_KINDRA_FAIL"};
        const char* names[] = {"ee", "vu", "check", "game"};
        for (int t = 0; t < 4; ++t) {
            for (const char* v : {"exit:9", "crash", "hang"})
                QTest::newRow(qPrintable(QString("%1 %2").arg(names[t], v))) << t << vars[t] << v;
        }
        QTest::newRow("ee unknown switch") << 0 << "PS2_MORVEK_FAIL" << "explode";
        QTest::newRow("game switch of a translator") << 3 << "PS2_KINDRA_FAIL" << "no-image";
        QTest::newRow("exit code out of range") << 1 << "PS2_VUMORVEK_FAIL" << "exit:300";
    }
    void processFailures()
    {
        QFETCH(int, tool);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QTemporaryDir out;
        // Used by the two translator calls. checkLib() and startGame() build their own
        // environment, so they get the switch as an extra variable.
        const QProcessEnvironment env = cleanEnvironment({{variable, value}});
        const bool hang = value == "hang";
        // A hanging program has to be waited out in full, so that row gets 400 ms. finish() then
        // kills the process.
        const int timeout = hang ? 400 : 60000;
        Outcome o;
        if (tool == 0)
            o = run(eeCommand(disc_, out.path()), env, timeout);
        else if (tool == 1)
            o = run(vuCommand(disc_, out.path()), env, timeout);
        else if (tool == 2)
            o = checkLib(gameDir_ + "/game.dll", {{variable, value}}, timeout);
        else
            o = startGame(out.filePath("last.ppm"), {{variable, value}}, QString(), timeout);
        // Comes first because a program that did not start has finished false as well, and would
        // otherwise pass as one that hangs.
        QVERIFY(o.started);
        if (hang) {
            QVERIFY2(!o.finished, qPrintable(o.describe()));
        } else if (value == "crash") {
            QVERIFY2(o.finished && o.status == QProcess::CrashExit, qPrintable(o.describe()));
        } else if (value == "exit:9") {
            QVERIFY2(o.finished && o.status == QProcess::NormalExit && o.code == 9, qPrintable(o.describe()));
            // The failure comes after the work: partial outputs stay behind.
            if (tool == 0)
                QVERIFY(QFile::exists(out.filePath("image.bin")));
        } else {
            // A bad switch value is an error like a wrong command line, so a misspelt switch in a
            // test shows up instead of giving a normal run.
            QVERIFY2(o.code == 2 && o.output.contains("failure switch"), qPrintable(o.describe()));
        }
    }

    void missingOutputs_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QStringList>("present");
        // The present column matters as much as the absent one: it shows that a switch holds back
        // just the named output and leaves the other files, and the other translator, alone. The
        // values can be joined with a comma, as in the row that leaves out two.
        QTest::newRow("no image") << "PS2_MORVEK_FAIL" << "no-image" << QStringList{"image.bin"}
                                  << QStringList{"recomp.json", "module.c", "vu1.json"};
        QTest::newRow("no report") << "PS2_MORVEK_FAIL" << "no-report" << QStringList{"recomp.json"}
                                   << QStringList{"image.bin", "module.c"};
        QTest::newRow("both") << "PS2_MORVEK_FAIL" << "no-image,no-report"
                              << QStringList{"image.bin", "recomp.json"} << QStringList{"module.c"};
        QTest::newRow("no ee units") << "PS2_MORVEK_FAIL" << "no-units" << QStringList{"module.c", "module.00.c"}
                                     << QStringList{"image.bin", "recomp.json", "vu1.c"};
        QTest::newRow("no vu report") << "PS2_VUMORVEK_FAIL" << "no-report" << QStringList{"vu1.json"}
                                      << QStringList{"vu1.c", "vu1.11.c", "recomp.json"};
        QTest::newRow("no vu units") << "PS2_VUMORVEK_FAIL" << "no-units" << QStringList{"vu1.c", "vu1.00.c"}
                                     << QStringList{"vu1.json", "module.c"};
    }
    void missingOutputs()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, present);
        QTemporaryDir out;
        // translate() must succeed: with these switches the translators exit with 0 although a
        // file is missing, which a caller that looks at the exit code alone would not notice.
        QVERIFY(translate(out.path(), {{variable, value}}));
        for (const QString& f : absent)
            QVERIFY2(!QFile::exists(out.filePath(f)), qPrintable(f));
        for (const QString& f : present)
            QVERIFY2(QFile::exists(out.filePath(f)), qPrintable(f));
    }

    void badEntryInReport()
    {
        QTemporaryDir out;
        QVERIFY(translate(out.path(), {{"PS2_MORVEK_FAIL", "bad-entry"}}));
        // The report is still written, but its entry starts with 0x and is not the 8 bare digits
        // recomp_entry_parse takes, so entryOf() returns an empty string.
        QVERIFY(readFile(out.filePath("recomp.json")).contains("\"entry\": \"0x"));
        QCOMPARE(entryOf(out.filePath("recomp.json")), QString());
    }

    void unitThatFailsToCompile_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("unit");
        QTest::newRow("ee") << "PS2_MORVEK_FAIL" << "module.00.c";
        QTest::newRow("vu") << "PS2_VUMORVEK_FAIL" << "vu1.00.c";
    }
    void unitThatFailsToCompile()
    {
        QFETCH(QString, variable);
        QFETCH(QString, unit);
        QTemporaryDir out;
        QVERIFY(translate(out.path(), {{variable, "bad-unit"}}));
        // The list must hold exactly this unit: the other 29 still have to compile, and the
        // translators themselves report success.
        QCOMPARE(compileAll(out.path()), QStringList{unit});
    }

    void libraryThatLinksButFailsTheCheck_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("ee") << "PS2_MORVEK_FAIL" << "ps2_host_missing_service";
        QTest::newRow("vu") << "PS2_VUMORVEK_FAIL" << "ps2_host_missing_vu1_service";
    }
    void libraryThatLinksButFailsTheCheck()
    {
        QFETCH(QString, variable);
        QFETCH(QString, symbol);
        QTemporaryDir out;
        // The units call a function that nothing defines. Compiling and linking a shared library
        // let that pass, so the fault appears only when the runner loads the library, and its
        // message must name the missing symbol.
        QVERIFY(translate(out.path(), {{variable, "unresolved"}}));
        QCOMPARE(compileAll(out.path()), QStringList());
        const Outcome l = link(out.path());
        QVERIFY2(l.ok(), qPrintable(l.describe()));
        // The library is checked under its .new name, before any rename, so a bad one can be
        // refused without replacing a library already in place.
        const Outcome c = checkLib(out.filePath("game.dll.new"));
        QVERIFY2(c.finished && c.status == QProcess::NormalExit && c.code == 1, qPrintable(c.describe()));
        QVERIFY2(c.output.contains(symbol.toUtf8()), qPrintable(c.describe()));
    }

    void checkRejectsOtherLibraries()
    {
        // Not a library at all.
        const QString text = work_.filePath("notalib.dll");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a library");
        f.close();
        Outcome c = checkLib(text);
        // The steps of this test fail at different points: this file cannot be loaded at all,
        // while the next one loads but has no ps2_game_abi.
        QVERIFY2(c.code == 1 && c.output.contains("cannot load game library"), qPrintable(c.describe()));

        // A shared library that loads but is no game.
        const QString src = work_.filePath("plain.c");
        QFile s(src);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("int plain_value = 3;\n");
        s.close();
        const QString lib = work_.filePath("plain.dll");
        QVERIFY(run({"cc", "-shared", "-fPIC", "-o", lib, src}).ok());
        c = checkLib(lib);
        QVERIFY2(c.code == 1 && c.output.contains("does not define ps2_game_abi"), qPrintable(c.describe()));

        c = checkLib(work_.filePath("nothing-here.dll"));
        QCOMPARE(c.code, 1);

        // A bare name is a file in the current folder, never a system library.
        c = checkLib("libc.so.6");
        QVERIFY2(c.code == 1 && c.output.contains("./libc.so.6"), qPrintable(c.describe()));
    }

    void gameStartRefusals_data()
    {
        QTest::addColumn<QString>("variable"); // empty: none changed
        QTest::addColumn<QString>("value");    // null: the variable is removed
        QTest::addColumn<QString>("entry");    // empty: the game's entry
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Three exit codes are told apart: 3 when the given entry point is not the image's, 2 when
        // a required variable is missing or empty, and 1 when a named file is absent or unusable.
        QTest::newRow("other entry") << "" << "" << "00200000" << 3 << "does not match the image's";
        QTest::newRow("no disc variable") << "PS2_RUNNER_ISO" << QString() << "" << 2 << "PS2_RUNNER_ISO is not set";
        QTest::newRow("no save folder") << "PS2_RUNNER_MC_DIR" << QString() << "" << 2
                                        << "PS2_RUNNER_MC_DIR is not set";
        QTest::newRow("no display") << "PS2_RUNNER_DISPLAY" << "" << "" << 2 << "PS2_RUNNER_DISPLAY is not set";
        QTest::newRow("disc missing") << "PS2_RUNNER_ISO" << "/nonexistent/disc.iso" << "" << 1 << "not found";
        QTest::newRow("library missing") << "PS2_RUNNER_GAMELIB" << "/nonexistent/game.dll" << "" << 1
                                         << "cannot load game library";
        // IMAGE is no environment variable but a mark for the test body, which then passes another
        // file as the image argument.
        QTest::newRow("image is not translated") << "IMAGE" << "" << "" << 1 << "is not a translated image";
    }
    void gameStartRefusals()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, entry);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString ppm = work_.filePath("refused.ppm");
        // The rows share one file name, so a frame left by an earlier row is removed first; the
        // last check then speaks for this start alone.
        QFile::remove(ppm);
        Outcome o;
        if (variable == "IMAGE") {
            QMap<QString, QString> env = gameEnvironment(gameDir_ + "/game.dll");
            // recomp.json exists and can be read, so the refusal has to come from its content and
            // not from a missing file.
            o = run({tools_.runnerPath(), gameDir_ + "/recomp.json", elfEntry_, ppm}, cleanEnvironment(env));
        } else {
            QMap<QString, QString> extra;
            // The row that only changes the entry has no variable name, and an entry with an empty
            // name must not get into the environment.
            if (!variable.isEmpty())
                extra.insert(variable, value);
            o = startGame(ppm, extra, entry);
        }
        QVERIFY2(o.finished && o.status == QProcess::NormalExit && o.code == code, qPrintable(o.describe()));
        QVERIFY2(o.output.contains(message.toUtf8()), qPrintable(o.describe()));
        QVERIFY(!QFile::exists(ppm));
    }

    void gameWithoutFrameFile()
    {
        const QString ppm = work_.filePath("skipped.ppm");
        const Outcome o = startGame(ppm, {{"PS2_KINDRA_FAIL", "no-ppm"}});
        // The runner exits with 0 here, so success alone does not prove that a frame file was
        // written; a caller has to look for the file.
        QVERIFY2(o.ok(), qPrintable(o.describe()));
        QVERIFY(!QFile::exists(ppm));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStandins)
#include "tst_standins.moc"
