/*
 * Makes PlayStation 2 disc images for tests out of a boot configuration, an executable and extra
 * files. Whatever a disc description leaves empty is filled in: the configuration from the boot
 * path, the executable from a small C program compiled on first need. That executable is cached
 * for the whole process behind a mutex, so discs built later reuse it. Writing to a path is the
 * in-memory build followed by a write.
 */
#include "support/ps2disc.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

namespace testsupport {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

const char kElfSource[] = "static volatile int counter;\n"
                          "static void tick(void) { counter++; }\n"
                          "void __start(void) { for (;;) tick(); }\n";

QByteArray compileElf(QString* failure)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *failure = "cannot make a scratch folder";
        return {};
    }
    const QString source = dir.filePath("boot.c");
    const QString output = dir.filePath("boot.elf");
    QFile src(source);
    if (!src.open(QIODevice::WriteOnly) || src.write(kElfSource) < 0) {
        *failure = "cannot write the executable's source";
        return {};
    }
    // Closing flushes QFile's buffer, so the compiler reads the whole source.
    src.close();
    const QStringList args = {"-march=r5900",        "-msoft-float",        "-mabi=32",       "-O1",
                              "-nostdlib",           "-static",             "-fno-pic",       "-mno-abicalls",
                              "-Wl,-e,__start",      "-Wl,-Ttext-segment=0x100000", "-Wl,-z,max-page-size=4096", "-Wl,--build-id=none",
                              "-o",                  output,                source};
    if (!runTool(kMipsCompiler, args, nullptr, failure))
        return {};
    QFile out(output);
    if (!out.open(QIODevice::ReadOnly)) {
        *failure = "mipsel-linux-gnu-gcc produced no executable";
        return {};
    }
    return out.readAll();
}

} // namespace

QByteArray compiledMipsElf(QString* error)
{
    static QMutex mutex;
    static QByteArray elf;
    static QString failure;
    static bool tried = false;
    // Held during the compilation too, so a second thread waits for the result instead of
    // compiling again.
    QMutexLocker lock(&mutex);
    if (!tried) {
        // Set before compiling so that a failure is remembered as well: later calls return empty
        // with the same message and do not run the compiler again.
        tried = true;
        elf = compileElf(&failure);
    }
    if (elf.isEmpty())
        setError(error, failure);
    return elf;
}

QByteArray ps2SystemCnf(const QString& boot, const QString& videoMode)
{
    return "BOOT2 = cdrom0:\\" + boot.toLatin1() + ";1\r\nVER = 1.00\r\nVMODE = " + videoMode.toLatin1() + "\r\n";
}

bool buildPs2Disc(const Ps2Disc& disc, IsoImage& image, QString* error)
{
    IsoWriter writer;
    writer.setVolumeId(disc.volumeId);
    if (disc.withSystemCnf)
        writer.addFile("/SYSTEM.CNF", disc.systemCnf.isEmpty() ? ps2SystemCnf(disc.boot) : disc.systemCnf);
    if (disc.withBoot) {
        QByteArray elf = disc.bootElf;
        if (elf.isEmpty() && (elf = compiledMipsElf(error)).isEmpty())
            return false;
        // The configuration separates folders with "\" and the image writer gets "/": a boot of
        // BIN\MAIN.ELF is added as /BIN/MAIN.ELF. The replacement works on a copy, leaving
        // disc.boot as it was.
        writer.addFile("/" + QString(disc.boot).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString(), elf);
    }
    for (const TreeFile& f : disc.extraFiles)
        writer.addFile("/" + f.path.toStdString(), f.data);
    // Assigned only here, so a failed build leaves the caller's image untouched.
    image = writer.build();
    return true;
}

bool makePs2Disc(const QString& path, const Ps2Disc& disc, QString* error)
{
    IsoImage image;
    return buildPs2Disc(disc, image, error) && image.write(path, error);
}

} // namespace testsupport
