#pragma once
// PlayStation 2 test discs: a SYSTEM.CNF naming a boot executable, a real MIPS
// R5900 executable for it, and an ISO 9660 image holding both and whatever
// other files a test adds.
//
//     testsupport::Ps2Disc disc;                    // SLUS_211.87, NTSC
//     disc.extraFiles.append(testsupport::TreeFile{"DATA/MOVIE.PSS", movie});
//     QVRL_SKIP_WITHOUT_MIPS_COMPILER();            // the one thing outside us
//     QString error;
//     QVERIFY2(testsupport::makePs2Disc(path, disc, &error), qPrintable(error));
//
// The image comes from the test ISO writer: SYSTEM.CNF's data first, then the
// boot file, then the extra files in order, so a test that cuts the image
// knows what it loses.

#include "support/isotools.h"
#include "support/isowriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport {

// The compiler of the test executable and the Debian package that brings it.
inline const QString kMipsCompiler = QStringLiteral("mipsel-linux-gnu-gcc");
inline const QString kMipsCompilerPackage = QStringLiteral("gcc-mipsel-linux-gnu");

// A little-endian ELF32 MIPS R5900 executable compiled by mipsel-linux-gnu-gcc
// (loaded at 0x00100000, entry "__start", symbols kept), built once per
// process. Empty, with `error` filled, when the compiler is missing or fails.
QByteArray compiledMipsElf(QString* error = nullptr);

// "BOOT2 = cdrom0:\<boot>;1", "VER = 1.00" and "VMODE = <videoMode>" lines
// ending in CR LF. `boot` is the path in the volume without its leading "\"
// and may hold "\" folder separators.
QByteArray ps2SystemCnf(const QString& boot, const QString& videoMode = QStringLiteral("NTSC"));

struct Ps2Disc {
    QString boot = QStringLiteral("SLUS_211.87"); // boot file, "\" between folders
    QByteArray systemCnf;   // empty: ps2SystemCnf(boot)
    QByteArray bootElf;     // empty: compiledMipsElf()
    bool withSystemCnf = true;
    bool withBoot = true;   // false leaves the boot file off the disc
    QList<TreeFile> extraFiles; // paths relative to the root, "/" between folders
    QByteArray volumeId = "QVRLTEST";
};

// The disc as an image the test may still patch. False, with `error`, when no
// MIPS executable can be had.
bool buildPs2Disc(const Ps2Disc& disc, IsoImage& image, QString* error = nullptr);

// Builds the disc and writes it to `path`.
bool makePs2Disc(const QString& path, const Ps2Disc& disc = Ps2Disc(), QString* error = nullptr);

} // namespace testsupport

// Skips the running test when the MIPS compiler is not installed. Once it is,
// a disc that cannot be made is a fault of the test's builders: the test fails.
#define QVRL_SKIP_WITHOUT_MIPS_COMPILER()                                                           \
    QVRL_SKIP_WITHOUT_TOOL(testsupport::kMipsCompiler, testsupport::kMipsCompilerPackage)
