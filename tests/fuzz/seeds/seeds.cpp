// Writes the seed corpus of every fuzz target into <folder>/<target>/, made
// with the project's own test builders (our ISO writer, AFS and ELF builders,
// the GIF writer) and the reference tools the tests use (xorriso,
// gcc-mipsel-linux-gnu, Info-ZIP zip, Python, zlib, libpng, ImageMagick).
// A tool that is missing only leaves its seeds out. Run by scripts/fuzz.sh.
//
//   fuzz_seeds build/fuzz/seeds

#include "core/library.h"
#include "core/project.h"
#include "core/settings.h"
#include "mods/runtime/gs.h"
#include "mods/runtime/modsini.h"
#include "mods/runtime/pngcodec.h"
#include "support/afsimage.h"
#include "support/bytes.h"
#include "support/elfimage.h"
#include "support/files.h"
#include "support/gsmodel.h"
#include "support/isotools.h"
#include "support/isowriter.h"
#include "support/pngref.h"
#include "support/ps2disc.h"
#include "support/zlibref.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString g_out;
// Borrowed from main, which owns the directory. Trees and tool output go here, and it is removed
// with its contents when main returns.
QTemporaryDir* g_work = nullptr;
int g_count = 0;

// Writes one input for a target and counts it. A failed write ends the program with status 1, so a
// partial corpus does not pass for a whole one.
void seed(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString dir = g_out + QLatin1Char('/') + QLatin1String(target);
    // The result is not needed: mkpath also succeeds on a folder that exists, and if it fails the
    // write below reports it.
    QDir().mkpath(dir);
    if (!testsupport::writeFile(dir + QLatin1Char('/') + name, bytes)) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", target, qPrintable(name));
        std::exit(1);
    }
    ++g_count;
}

QByteArray bytesOf(const std::vector<std::uint8_t>& v) { return testsupport::toBytes(v); }
// Puts one option byte before the payload. Building it with a count of 1 keeps a zero byte, which
// a C string would lose.
QByteArray selector(std::uint8_t b, const QByteArray& rest) { return QByteArray(1, char(b)) + rest; }

// ---- disc images ---------------------------------------------------------

QByteArray smallAfs(bool names, std::uint32_t align)
{
    // Entries of 8, 3000 and 0 bytes: one far below a 2048-byte sector, one above it and one
    // empty. overlaySeeds names them by index, 0 to 2, so their order matters.
    std::vector<testsupport::AfsFixtureEntry> entries;
    entries.push_back({std::vector<std::uint8_t>{'T', 'I', 'M', '2', 1, 2, 3, 4}, "FIRST.TM2"});
    entries.push_back({std::vector<std::uint8_t>(3000, 0x41), "SECOND.BIN"});
    entries.push_back({{}, "EMPTY"});
    return bytesOf(testsupport::makeAfs(entries, names, align));
}

QByteArray plainIso(const QByteArray& elf)
{
    testsupport::IsoWriter w;
    w.setVolumeId("FUZZSEED");
    // The name given here is also the path of the ELF on the next line, so the two must change
    // together.
    w.addFile("/SYSTEM.CNF", testsupport::ps2SystemCnf(QStringLiteral("SLUS_211.87")));
    w.addFile("/SLUS_211.87", elf);
    w.addFile("/DATA/A.AFS", smallAfs(true, 2048));
    w.addFile("/DATA/SUB/README.TXT", "hello\n");
    w.addFile("/IRX/MODULE.IRX", elf);
    return w.build().bytes();
}

// Makes one small executable and one small archive serve several targets, alone and inside disc
// images, so that a change to either builder reaches all those seeds.
void discSeeds()
{
    const QByteArray small = bytesOf(testsupport::ElfImage().bytes);
    QString error;
    // Empty when the cross compiler gives nothing. Both uses below test for that, so the other
    // seeds are still written.
    const QByteArray compiled = testsupport::compiledMipsElf(&error);

    seed("elf", "built.elf", small);
    seed("elf", "generic.elf", bytesOf(testsupport::ElfImage(0).bytes));
    if (!compiled.isEmpty())
        seed("elf", "mipsel-gcc.elf", compiled);

    seed("systemcnf", "ntsc.cnf", testsupport::ps2SystemCnf(QStringLiteral("SLUS_211.87")));
    // The C++ escape leaves a single backslash, so the boot path has a folder in it:
    // DATA\SLES_123.45.
    seed("systemcnf", "pal-folder.cnf", testsupport::ps2SystemCnf(QStringLiteral("DATA\\SLES_123.45"), "PAL"));
    seed("systemcnf", "lf.cnf", "BOOT2=cdrom0:\\SCUS_971.13;1\nVER=1.00\nVMODE=NTSC\n");

    seed("afs", "names.afs", smallAfs(true, 1));
    seed("afs", "sectors.afs", smallAfs(true, 2048));
    seed("afs", "plain.afs", smallAfs(false, 1));

    const QByteArray iso = plainIso(small);
    seed("iso", "writer.iso", iso);
    seed("analysis", "writer.iso", iso);
    if (!compiled.isEmpty()) {
        const QByteArray real = plainIso(compiled);
        seed("analysis", "mipsel-gcc.iso", real);
    }
    // The lead byte goes with the sector mode given to toRawCd: 0 with mode 1, 1 with mode 2.
    seed("iso_rawcd", "mode1.bin", selector(0, testsupport::toRawCd(iso, 1)));
    seed("iso_rawcd", "mode2.bin", selector(1, testsupport::toRawCd(iso, 2)));

    // The same tree through xorriso, whose layout differs from our writer's.
    const QString tree = g_work->filePath(QStringLiteral("tree"));
    testsupport::writeTree(tree, {{"SYSTEM.CNF", testsupport::ps2SystemCnf(QStringLiteral("SLUS_211.87"))},
                                  {"SLUS_211.87", small},
                                  {"DATA/A.AFS", smallAfs(true, 2048)}});
    const QString image = g_work->filePath(QStringLiteral("xorriso.iso"));
    // Either a missing xorriso or a failed run skips both seeds and nothing else.
    if (testsupport::haveTool(QStringLiteral("xorriso"))
        && testsupport::makeIsoWithTool(QStringLiteral("xorriso"), tree, image)) {
        const QByteArray bytes = testsupport::readFile(image);
        seed("iso", "xorriso.iso", bytes);
        seed("analysis", "xorriso.iso", bytes);
    }

    // Joins two paths with a zero byte between them. It has to be added as an array of one byte,
    // since a zero inside a C string would end the text there.
    const auto twoPaths = [](const char* a, const char* b) { return QByteArray(a) + QByteArray(1, '\0') + b; };
    seed("safejoin", "file", selector(0, twoPaths("/DATA/FILE.BIN", "/DATA/OTHER.BIN")));
    // "..X" begins with two dots yet is an ordinary name; the seed after this one has a real ".."
    // component.
    seed("safejoin", "relative-root", selector(1, twoPaths("/A B/..X", "/A B/..Y")));
    seed("safejoin", "dots", selector(3, twoPaths("/A/../B", "/SYSTEM.CNF")));
}

// ---- archives and compressed streams -------------------------------------

void inflateSeeds()
{
    // The run of 3000 equal bytes turns into long back-references when the data is compressed,
    // while level 0 stores it as it is.
    const QByteArray text = testsupport::patterned(5000, 7) + QByteArray(3000, 'a');
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    int n = 0;
    for (int level : {0, 1, 9}) {
        for (std::uint8_t small : {0, 40, 127}) {
            // Window bits of -15 ask zlib for a bare deflate stream, and 15 for one with the zlib
            // header and checksum. Three levels by three lead values give nine pairs, n going from
            // 0 to 8.
            const QByteArray raw = bytesOf(qvrl::test::zlibDeflate(data, level, Z_DEFAULT_STRATEGY, -15));
            const QByteArray zlib = bytesOf(qvrl::test::zlibDeflate(data, level, Z_DEFAULT_STRATEGY, 15));
            // Bit 0 of the lead byte tells whether the stream has the zlib wrapper, and the upper
            // seven bits carry small. So 40 becomes 80 for raw and 81 for zlib, and 127, the
            // largest that fits, becomes 254 and 255.
            seed("inflate", QStringLiteral("raw-%1").arg(n), selector(std::uint8_t(small << 1), raw));
            seed("inflate", QStringLiteral("zlib-%1").arg(n), selector(std::uint8_t(small << 1 | 1), zlib));
            ++n;
        }
    }
    const std::vector<std::uint8_t> tiny{'a', 'b', 'c'};
    // Same lead byte: 0x20 is 16 with a raw stream, and 0x21 below is 16 with the wrapper. Z_FIXED
    // keeps zlib to the fixed Huffman codes, and Z_RLE limits matches to a distance of one.
    seed("inflate", "fixed", selector(0x20, bytesOf(qvrl::test::zlibDeflate(tiny, 9, Z_FIXED, -15))));
    seed("inflate", "rle", selector(0x21, bytesOf(qvrl::test::zlibDeflate(data, 9, Z_RLE, 15))));
}

// Makes a small RGBA picture with the runtime's own encoder. The bytes step by 13 and wrap at 256,
// so a 2 x 2 picture holds 0, 13, 26 and so on up to 195.
QByteArray tinyPng(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i * 13);
    std::uint64_t size = 0;
    std::uint8_t* file = png_encode(rgba.data(), w, h, &size);
    // Copies the file, because the encoder's buffer is freed on the next line.
    const QByteArray out(reinterpret_cast<const char*>(file), qsizetype(size));
    std::free(file);
    return out;
}

// Archives written by Info-ZIP zip and by Python's zipfile from one tree.
void archiveSeeds()
{
    const QString tree = g_work->filePath(QStringLiteral("mod"));
    // Gives one address as a hex string and one as a number, and has both a conditional patch and
    // a file replacement. The textures folder and files/one.bin it names must exist in the tree
    // below. The same text also seeds mod_json and json.
    const QByteArray modJson = R"({"format": 1, "id": "seed.mod", "name": "Seed mod", "version": "1.0",
  "scope": "game", "enabled_by_default": true, "textures": "textures",
  "patches": [{"type": "u16", "address": "0x00100010", "value": 7, "when": "once",
               "if": {"type": "u8", "address": 4096, "equals": 1}}],
  "files": [{"archive": "/DATA/A.AFS", "entry": 1, "file": "files/one.bin"}]}
)";
    const QByteArray png = tinyPng(2, 2);
    // Each textures.txt names its picture relative to the folder it lies in: the inner one says
    // A/..., the outer one textures/....
    testsupport::writeTree(tree, {{"mod.json", modJson},
                                  {"textures/0123456789abcdef.png", png},
                                  {"textures/fedcba9876543210-name.png", png},
                                  {"textures/A/e12_0x3f80_t0.png", png},
                                  {"textures/textures.txt", "# list\n00000000deadbeef = A/e12_0x3f80_t0.png\n"},
                                  {"textures.txt", "1111111111111111=textures/0123456789abcdef.png\n"},
                                  {"files/one.bin", QByteArray(3000, 'z')}});
    QList<QPair<QString, QByteArray>> archives;
    // Runs zip from inside the tree, so entry names are relative to the mod's folder, and keeps
    // the archive only if the tool succeeds.
    const auto zipped = [&](const QString& name, const QStringList& options, const QString& files) {
        const QString path = g_work->filePath(name);
        if (testsupport::runTool(QStringLiteral("zip"),
                                 QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + options
                                     + QStringList{path, files},
                                 nullptr, nullptr, 60000, tree))
            archives.append({name, testsupport::readFile(path)});
    };
    zipped(QStringLiteral("deflated.zip"), {}, QStringLiteral("."));
    zipped(QStringLiteral("stored.zip"), {QStringLiteral("-0")}, QStringLiteral("."));
    // -D leaves out entries for the folders themselves; the two archives above have them. Only the
    // textures folder goes in, so there is no mod.json.
    zipped(QStringLiteral("textures-only.zip"), {QStringLiteral("-D")}, QStringLiteral("textures"));

    // The first archive mixes deflated and stored members. In the second, force_zip64 puts a Zip64
    // field in the local header although the member has only 1000 bytes.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('mod.json', open('mod.json','rb').read())\n"
        "    z.writestr('textures/0123456789abcdef.png', open('textures/0123456789abcdef.png','rb').read())\n"
        "    z.writestr('files/one.bin', b'z' * 3000, zipfile.ZIP_STORED)\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:\n"
        "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
        "        f.write(b'x' * 1000)\n");
    const QString a = g_work->filePath(QStringLiteral("python.zip"));
    const QString b = g_work->filePath(QStringLiteral("python-zip64.zip"));
    // One run writes both archives, so they are added together or not at all.
    if (testsupport::runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, a, b}, nullptr, nullptr, 60000,
                             tree)) {
        archives.append({QStringLiteral("python.zip"), testsupport::readFile(a)});
        archives.append({QStringLiteral("python-zip64.zip"), testsupport::readFile(b)});
    }
    for (const auto& [name, bytes] : archives) {
        seed("zipreader", name, bytes);
        seed("texture_count", name, bytes);
        seed("mod_load", name, bytes);
        // The lead byte takes 0, 2 and 4. It also starts the seed's name, which keeps the copies
        // of one archive apart.
        for (std::uint8_t folder = 0; folder < 5; folder += 2)
            seed("texpacks_zip", QStringLiteral("%1-%2").arg(folder).arg(name), selector(folder, bytes));
    }

    seed("mod_json", "full.json", modJson);
    seed("mod_json", "minimal.json", R"({"format":1,"id":"a","name":"A"})");
    // Mixes the number forms: addresses as a number and as a decimal string, a value as a hex
    // string, and a negative float with an exponent in the condition.
    seed("mod_json", "f32.json",
         R"({"format":1,"id":"f.32","name":"F","patches":[{"type":"f32","address":16,"value":1.5},)"
         R"({"type":"u8","address":"17","value":"0xFF","if":{"type":"f32","address":32,"equals":-2.25e3}}]})");
    seed("json", "mod.json", selector(60, modJson));
    seed("json", "escapes.json", selector(20, R"(["\u00e9\ud83d\ude00\n\t\"\\\/", -0.5e-3, 1E+2, true, false, null, {}])"));
    // Thirty arrays, one inside the other, closed properly.
    seed("json", "nested.json", selector(5, QByteArray(30, '[') + QByteArray(30, ']')));
}

// ---- texts -----------------------------------------------------------------

void textSeeds()
{
    const QByteArray stamp = "version=1.2.3\niso=/games/disc.iso\niso_size=123456\niso_mtime=-5\n"
                             "tools_size=99\ntools_mtime=1700000000\ncompiler=gcc 12\ncpu=x86 00000000 00000000\n";
    // The length of 2 is needed because the second byte is zero and would end a C string. The
    // other textfuncs seeds also begin with two option bytes.
    seed("textfuncs", "stamp", QByteArray("\x40\x00", 2) + stamp);
    // Has a comment line, an indented key with spaces round the equals sign, a trailing comment,
    // and both CRLF and LF line ends.
    seed("textfuncs", "ini", QByteArray("\x10\x02", 2) + "# c\n  pad = keyboard ; comment\r\nversion=2\n");
    seed("textfuncs", "cnf", QByteArray("\x30\x03", 2) + testsupport::ps2SystemCnf(QStringLiteral("SLUS_211.87")));
    seed("textfuncs", "tight", QByteArray("\x05\x04", 2) + "a=1234567890\n");

    seed("cmdline", "launcher.ini",
         "iso=/games/disc.iso\nfolder=/games/build\npad=0\npad_name=Manette\npack=pack.zip\nexport_textures=1\n");
    seed("cmdline", "bad-pack.ini", "pack=../secret.zip\r\niso=x\r\n");
    seed("cmdline", "report.json", R"({"entry": "00100008", "functions": 12})");

    // Taking the header text from the runtime's own macro keeps this seed in step with it. The
    // last line adds trailing spaces and a CRLF.
    seed("modsini", "mods.ini", QByteArray(MODS_INI_HEADER) + "\nmod.one=1\na=0\nb=1\nx_y-z=1  \r\n");
    // Keys in doubtful forms: commented out, indented, set twice with different values, empty, and
    // with a second equals sign.
    seed("modsini", "odd.ini", "#a=1\n a=1\nb=2\nb=0\n=1\na=1=1\n");

    // A zero byte parts the list from the file names, one to a line. Both pictures the list names
    // come back in the second half; one is given after a tab instead of an equals sign and has a
    // space in its name.
    seed("texpacks_list", "list",
         QByteArray("0123456789abcdef = a.png\n#c\nFEDCBA9876543210\tsub/b c.PNG\nbad line\n") + QByteArray(1, '\0')
             + "a.png\nsub/b c.PNG\n1111111111111111.png\n2222222222222222_x.png\nFOLDER/e1_0x10_t0.png\n");
}

// Fills rows with a byte pattern and has libpng write them. bitsPerPixel counts all channels
// together and must agree with the colour type and depth in o, or the rows would have the wrong
// length.
QByteArray pngOf(std::uint32_t w, std::uint32_t h, const testsupport::PngWriteOptions& o, int bitsPerPixel)
{
    // Rows are rounded up to whole bytes: 9 pixels of 2 bits are 18 bits, so the stride is 3.
    const std::size_t stride = (std::size_t(w) * bitsPerPixel + 7) / 8;
    std::vector<std::uint8_t> rows(stride * h);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::uint8_t(i * 29 + 3);
    return bytesOf(testsupport::libpngWrite(w, h, rows, o));
}

void pngSeeds()
{
    seed("png", "encoded.png", tinyPng(3, 2));
    // Shared by the seeds below, so a setting stays in force until o = {} clears it.
    testsupport::PngWriteOptions o;
    seed("png", "rgba.png", pngOf(4, 3, o, 32));
    o.colourType = PNG_COLOR_TYPE_RGB;
    o.hasKey = true;
    seed("png", "rgb-key.png", pngOf(5, 2, o, 24));
    // Drops the colour key with the rest; PNG forbids a key on images that have an alpha channel,
    // such as the grey one below.
    o = {};
    o.colourType = PNG_COLOR_TYPE_GRAY;
    o.depth = 2;
    seed("png", "grey2.png", pngOf(9, 3, o, 2));
    o.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // Has to go back up from 2, as PNG allows grey with alpha only at 8 or 16 bits. Two channels
    // of 8 make the 16 bits per pixel passed below.
    o.depth = 8;
    seed("png", "grey-alpha.png", pngOf(3, 3, o, 16));
    o = {};
    o.colourType = PNG_COLOR_TYPE_PALETTE;
    o.depth = 4;
    // Sixteen colours cover every 4-bit index, so whatever the patterned rows hold has a palette
    // entry.
    for (int i = 0; i < 16; ++i)
        o.palette.insert(o.palette.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 5)});
    // One value covers entry 0 alone; PNG takes palette entries past the end of the alpha list as
    // opaque.
    o.paletteAlpha = {128};
    seed("png", "palette4.png", pngOf(7, 2, o, 4));
    const QString out = g_work->filePath(QStringLiteral("magick.png"));
    // The PNG32: prefix makes ImageMagick write 8-bit RGBA whatever the picture would need.
    if (testsupport::runTool(QStringLiteral("convert"),
                             {QStringLiteral("-size"), QStringLiteral("6x4"), QStringLiteral("gradient:red-blue"),
                              QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("PNG32:") + out}))
        seed("png", "imagemagick.png", testsupport::readFile(out));
}

// ---- overlay and graphics ----------------------------------------------------

void overlaySeeds()
{
    const QByteArray archive = smallAfs(false, 2048);
    // One zero sector comes first, so the archive begins at sector 1, the lba passed to each
    // header below.
    QByteArray disc(2048, '\0');
    disc += archive;
    // Rounds up to whole sectors and adds two more: 5000 bytes would become 6144, then 10240.
    disc.resize((disc.size() + 2047) / 2048 * 2048 + 4096);
    // Lays out the input's head: the sector in one byte, the archive's size in four, the number of
    // replacements in one, then three bytes for each, the entry and a 16-bit length. Numbers go
    // low byte first, so a length of 2000 is D0 07.
    const auto header = [&](std::uint8_t lba, std::uint32_t size, QList<QPair<std::uint8_t, std::uint16_t>> reps) {
        QByteArray h;
        h.append(char(lba));
        for (int i = 0; i < 4; ++i)
            h.append(char(size >> (8 * i)));
        h.append(char(reps.size()));
        for (const auto& [entry, length] : reps) {
            h.append(char(entry));
            h.append(char(length & 0xFF));
            h.append(char(length >> 8));
        }
        return h;
    };
    seed("afsoverlay", "one", header(1, std::uint32_t(archive.size()), {{1, 2000}}) + disc);
    // Replaces entry 0 twice, with 10 bytes and then none, and between them takes entry 1 from
    // 3000 bytes to 4000.
    seed("afsoverlay", "again", header(1, std::uint32_t(archive.size()), {{0, 10}, {1, 4000}, {0, 0}}) + disc);
    // Asks for 9000 bytes in entry 2, which is empty in the archive.
    seed("afsoverlay", "too-big", header(1, std::uint32_t(archive.size()), {{2, 9000}}) + disc);
}

void gsSeeds()
{
    using testsupport::GifWriter;
    GifWriter gif;
    // A sprite: PRIM, colour, two corners.
    gif.tag(1, false, GifWriter::Packed, 4, 0x5510, true, 6);
    gif.qword(0x80402010, 0);
    gif.qword(0, 0);
    // Corner positions have four fraction bits, hence the factor of 16, with X in the low word and
    // Y 32 bits up. The corners are 16,16 and 64,48.
    gif.qword(std::uint64_t(16 * 16) | std::uint64_t(16 * 16) << 32, 0);
    gif.qword(std::uint64_t(64 * 16) | std::uint64_t(48 * 16) << 32, 0);
    // A host-to-local upload of an 8 x 2 PSMCT32 rectangle.
    gif.tag(4, false, GifWriter::Packed, 1, 0xE);
    gif.addressData(GS_BITBLTBUF, testsupport::GsModel::bitbltbuf(0, 1, GS_PSMCT32, 0, 1, GS_PSMCT32));
    gif.addressData(GS_TRXPOS, testsupport::GsModel::trxpos(0, 0, 0, 0));
    gif.addressData(GS_TRXREG, testsupport::GsModel::trxreg(8, 2));
    // Written last, because TRXDIR starts the transfer and the three registers above must describe
    // it by then.
    gif.addressData(GS_TRXDIR, 0);
    // Eight by two pixels of four bytes are 64 bytes, the four quadwords this tag announces.
    // Another rectangle would need the tag and the data changed with it.
    gif.tag(4, false, GifWriter::Image, 0, 0);
    gif.image(std::vector<std::uint8_t>(64, 0x7F));
    // REGLIST with a CLUT load through TEX0.
    gif.tag(1, true, GifWriter::RegList, 2, 0x06 | 0x0 << 4);
    // REGLIST packs two 64-bit registers in a quadword: TEX0 in the low half, PRIM in the high
    // one. The palette's base is 64, at bit 37, and the 1 at bit 61 makes the write load the
    // palette.
    gif.qword(std::uint64_t(GS_PSMT8) << 20 | std::uint64_t(1) << 61 | std::uint64_t(64) << 37, 0);
    seed("gs_gif", "packets", QByteArray("\x03\x10", 2) + testsupport::toBytes(gif.bytes()));
    seed("gs_gif", "whole", QByteArray("\x10\x40", 2) + testsupport::toBytes(gif.bytes()));

    // Register writes: a frame buffer shown by read circuit 1, then a triangle.
    QByteArray regs(1, char(0x20));
    // Appends a nine-byte record: an address, then a 64-bit value, low byte first. Display
    // registers carry bit 7 in the address, so DISPFB1 goes in as 0x87, apart from drawing
    // registers such as GS_PRIM.
    const auto write = [&](std::uint8_t address, std::uint64_t value) {
        regs.append(char(address));
        for (int i = 0; i < 8; ++i)
            regs.append(char(value >> (8 * i)));
    };
    write(0x80 | 0x00, 1);                                               // PMODE: circuit 1
    write(0x80 | 0x07, std::uint64_t(10) << 9);                          // DISPFB1: width 10
    // DISPLAY1 holds sizes less one, so 639 and 223 mean 640 clock units by 224 lines. The width
    // of 10 above counts units of 64 pixels, which also makes 640.
    write(0x80 | 0x08, std::uint64_t(639) << 32 | std::uint64_t(223) << 44); // DISPLAY1
    write(0x80 | 0x02, 0);                                               // SMODE2
    write(GS_PRIM, 3);
    write(GS_RGBAQ, 0xFF00FF00);
    // X is in the low 16 bits and Y in the next 16, with four fraction bits each, so the corners
    // are 1,1 then 64,1 then 64,64. The third write completes the triangle.
    write(GS_XYZ2, 0x0100010);
    write(GS_XYZ2, 0x0100400);
    write(GS_XYZ2, 0x4000400);
    write(GS_BITBLTBUF, testsupport::GsModel::bitbltbuf(0, 1, GS_PSMCT16, 0, 1, GS_PSMCT16));
    write(GS_TRXREG, testsupport::GsModel::trxreg(4, 4));
    write(GS_TRXDIR, 0);
    // A record with address 0xFF gives the length of the raw data that follows it: 4 x 4 pixels of
    // two bytes are 32 bytes.
    write(0xFF, 32);
    regs.append(QByteArray(32, char(0x55)));
    // Direction 1 reads the same rectangle back, from local memory to the host.
    write(GS_TRXDIR, 1);
    write(0x80 | 0x40, 0x200); // CSR reset
    seed("gs_register", "display", regs);

    // Textures: TEX0, TEXA, the CLUT choice, then local memory.
    const auto texture = [](std::uint32_t psm, std::uint32_t tw, std::uint32_t th, std::uint32_t cpsm,
                            std::uint8_t clut) {
        // tw and th are exponents, as in the register: 3 and 2 give a texture of 8 x 4. The buffer
        // width of 2 stands for 128 pixels, and the 1 at bit 56 sets the CLUT offset.
        const std::uint64_t tex0 = std::uint64_t(2) << 14 | std::uint64_t(psm) << 20 | std::uint64_t(tw) << 26
                                 | std::uint64_t(th) << 30 | std::uint64_t(cpsm) << 51 | std::uint64_t(1) << 56;
        // For 16-bit pixels, alpha is 0x80 when their alpha bit is clear and 0x40 when it is set.
        // Bit 15 makes black pixels with a clear bit transparent.
        const std::uint64_t texa = 0x80 | std::uint64_t(1) << 15 | std::uint64_t(0x40) << 32;
        QByteArray bytes;
        // Both registers go in low byte first. With the CLUT byte they take 17 bytes, and the
        // patterned memory starts right after.
        for (int i = 0; i < 8; ++i)
            bytes.append(char(tex0 >> (8 * i)));
        for (int i = 0; i < 8; ++i)
            bytes.append(char(texa >> (8 * i)));
        bytes.append(char(clut));
        return bytes + testsupport::patterned(512, psm);
    };
    seed("textures", "ct32", texture(GS_PSMCT32, 3, 2, 0, 0x80));
    seed("textures", "ct24", texture(GS_PSMCT24, 2, 2, 0, 0x80));
    seed("textures", "ct16s", texture(GS_PSMCT16S, 3, 3, 0, 0x80));
    seed("textures", "t8-clut32", texture(GS_PSMT8, 3, 3, 0, 0x80));
    seed("textures", "t4-table", texture(GS_PSMT4, 3, 1, 2, 0x81));
    seed("textures", "t4hh", texture(GS_PSMT4HH, 2, 3, 10, 0x80));
    // 128 x 64 pixels of four bytes need 32768 bytes, far more than the 512 of pattern that follow
    // the header.
    seed("textures", "large", texture(GS_PSMZ32, 7, 6, 0, 0x00));
    // 0x3F is not a pixel storage format of the GS.
    seed("textures", "refused", texture(0x3F, 3, 3, 0, 0x80));
}

// ---- the launcher's own JSON files --------------------------------------------

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(); }

// Has the launcher's own code produce the default settings and the project, so those seeds follow
// its format. The damaged variants are spelled out by hand.
void launcherSeeds()
{
    QJsonObject settings = qvrl::SettingsManager::defaults();
    settings.insert(QStringLiteral("version"), 1);
    seed("settings", "defaults.json", json(settings));
    // Still parses as JSON, but has text where a number of threads belongs, and an added key.
    seed("settings", "wrong-types.json", R"({"version": 1, "performance": {"threads": "eight"}, "extra": [1, 2]})");
    seed("settings", "not-object.json", "[1, 2, 3]");

    // Sixty-four hex digits, the length of a SHA-256. The project and both cache seeds use it.
    const QString sha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    qvrl::Project p;
    p.serial = QStringLiteral("SLUS-21187");
    p.sha256 = sha;
    // Derived from the serial and the hash, so both must be set before this.
    p.id = qvrl::makeProjectId(p.serial, p.sha256);
    p.title = QStringLiteral("Jeu");
    p.isoPath = QStringLiteral("/games/disc.iso");
    const QJsonObject project = qvrl::Project::toJson(p);
    // The lead byte goes with the kind of document: 1 for a single project, 0 for a library with a
    // list of projects.
    seed("library", "metadata.json", QByteArray(1, '\1') + json(project));
    seed("library", "one.json", QByteArray(1, '\0') + json({{QStringLiteral("version"), 1}, {QStringLiteral("projects"), QJsonArray{project}}}));
    // The same project twice, then a 5 that is no object at all.
    seed("library", "twice.json",
         QByteArray(1, '\0') + json({{QStringLiteral("version"), 1}, {QStringLiteral("projects"), QJsonArray{project, project, 5}}}));
    // The text stops inside the projects array.
    seed("library", "broken.json", QByteArray(1, '\0') + "{\"projects\": [");

    const QJsonObject entry{{QStringLiteral("size"), 1024}, {QStringLiteral("mtimeMs"), 5}, {QStringLiteral("sha256"), sha}};
    seed("sha256cache", "cache.json",
         json({{QStringLiteral("version"), 1},
               {QStringLiteral("entries"), QJsonObject{{QStringLiteral("/games/a.iso"), entry}}}}));
    // Differs from the seed above in having no version and an upper-case hash.
    seed("sha256cache", "upper.json",
         json({{QStringLiteral("entries"),
                QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("size"), 1024},
                                                               {QStringLiteral("mtimeMs"), 5},
                                                               {QStringLiteral("sha256"), sha.toUpper()}}}}}}));

    // The path is fixed at build time, so the source tree must still be in its place when this
    // runs.
    seed("catalogue", "games.json",
         testsupport::readFile(QStringLiteral(QVRL_SOURCE_DIR "/src/launcher-qt/resources/games.json")));
}

} // namespace

// Sets both globals before the first group runs, since seed and the tree builders read them. The
// groups share only the folders and the count, and use separate file names, so their order is
// free. Wrong usage returns 2, apart from the 1 of a failed write.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir work;
    g_work = &work;
    discSeeds();
    inflateSeeds();
    archiveSeeds();
    textSeeds();
    pngSeeds();
    overlaySeeds();
    gsSeeds();
    launcherSeeds();
    std::printf("%d seeds in %s\n", g_count, argv[1]);
    return 0;
}
