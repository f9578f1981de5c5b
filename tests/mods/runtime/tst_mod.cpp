// Loading one mod: the key rules and exact messages of mod.json (documents
// written by Python's json), "f32" values against Python's struct, folder and
// .zip mods (Info-ZIP zip and Python's zipfile), bare texture packs, and the
// paths a mod may name.
#include "mods/runtime/mod.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "support/childprocess.h"
#include "support/files.h"
#include "support/isotools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns Python expressions into JSON texts with json.dumps, one process for
// all. M is a valid mod to start from; P(**kw) a valid "u32" patch; F(**kw)
// a valid file item.
QList<QByteArray> pythonJson(const QStringList& expressions)
{
    static const char* script = R"(
import json, sys
M = {'format': 1, 'id': 'my.mod', 'name': 'Mon mod'}
def P(**kw):
    p = {'address': 4096, 'value': 7}
    p.update(kw)
    return p
def F(**kw):
    f = {'archive': '/DATA/SOUND.AFS', 'entry': 3, 'file': 'sound/3.adx'}
    f.update(kw)
    return f
def W(**kw):
    d = dict(M)
    d.update(kw)
    return d
for line in open(sys.argv[1], encoding='utf-8'):
    print(json.dumps(eval(line), ensure_ascii=False).encode('utf-8').hex())
)";
    QTemporaryDir dir;
    const QString input = dir.filePath("expressions.txt");
    // One expression a line: an expression with a line break in it would be evaluated as two. A
    // failure to write or to run gives an empty list, so callers compare the number of texts with
    // what they asked for before using them.
    if (!testsupport::writeFile(input, expressions.join('\n').toUtf8() + '\n'))
        return {};
    QByteArray out;
    QString error;
    if (!testsupport::runTool("python3", {"-c", script, input}, &out, &error)) {
        qWarning() << error;
        return {};
    }
    QList<QByteArray> texts;
    // print ends its last line with a newline, which split turns into an empty last piece. No JSON
    // text is empty, so skipping empty pieces keeps text i paired with expression i.
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            texts << QByteArray::fromHex(line);
    return texts;
}

// A record with its result and message, freed however the test ends, since a failing QVERIFY or
// QCOMPARE returns from the function at once. The record starts zeroed so that mod_free meets null
// pointers and zero counts when nothing was loaded. Hand it on by reference: the destructor of a
// copy would call mod_free on the same pointers.
struct Loaded {
    ModRecord mod;
    int ok = 0;
    QByteArray message;
    Loaded() { std::memset(&mod, 0, sizeof mod); }
    ~Loaded() { mod_free(&mod); }
};

// Parses a text from memory. The buffer starts as an empty string, so a parse that succeeds may
// leave it alone, and the X bytes behind it make a message written without its ending zero stand
// out in the comparison.
void parseInto(Loaded& l, const QByteArray& text)
{
    char message[300];
    std::memset(message, 'X', sizeof message);
    message[0] = 0;
    // The length goes in as a count, so the empty text is passed as 0 bytes and nothing here
    // depends on a zero at the end.
    l.ok = mod_parse_json(&l.mod, text.constData(), std::uint64_t(text.size()), message, sizeof message);
    l.message = QByteArray(message);
}

// Loads from disk. Unlike parseInto, it does not empty the message first: mod_load itself has to
// write one on each path, an empty one on success and for a folder without mod.json, or the X
// bytes show up in the comparison.
void loadInto(Loaded& l, const QString& path, const QString& name, bool zip)
{
    char message[300];
    std::memset(message, 'X', sizeof message);
    // The UTF-8 copies of path and name live until the end of this statement, while the tests read
    // mod.path later: the record has to hold its own copy of the path.
    l.ok = mod_load(&l.mod, path.toUtf8().constData(), name.toUtf8().constData(), zip ? 1 : 0, message,
                    sizeof message);
    l.message = QByteArray(message);
}

// Reads a file of the mod and gives its bytes. Both a refusal and an empty file return an empty
// array, so ok, set from the returned pointer, is what tells them apart. The caller owns the
// buffer and releases it with free.
QByteArray bytesRead(const ModRecord& mod, const char* relative, std::uint64_t limit, bool* ok)
{
    // A start value no test file has as its size: a read that returned a buffer without setting
    // the size would give 57005 bytes instead of passing as an empty file.
    std::uint64_t size = 0xDEADu;
    void* data = mod_read_file(&mod, relative, limit, &size);
    *ok = data != nullptr;
    if (!data)
        return {};
    const QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
    std::free(data);
    return bytes;
}

// One message for whatever is wrong in a file item, be it the archive, the entry or the file;
// keyRules_data puts the item's number in front of it.
const char* kFileMessage = "archive (\"/DIR/NAME.AFS\"), entry and file (inside the mod) needed";

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot of the same name ending in
// _data. Tests share no state: each has its own records and temporary folder.
class TestMod : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked before any test because a skip in initTestCase skips the whole class, including
        // the tests that need no Python, such as safePaths.
        QVRL_SKIP_WITHOUT_TOOL("python3", "python3");
    }

    // Each row: a document as a Python expression and the message it gives
    // ("" when it loads).
    void keyRules_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        // The %1 stays open for the item's number, counted from 1 as in the messages on patches:
        // an error in the second item is reported as file 2.
        const QString fileMsg = QString("mod.json: file %1: ") + kFileMessage;
        // Limits come in pairs, the last value that loads and the first that does not: 64 and 65
        // characters of id, 127 and 128 bytes of name, 256 and 257 patches, 64 and 65 files. An
        // archive path of '/' and 254 letters is 255 bytes and loads; one letter more is refused.
        // A value of the wrong type is ignored for some keys (scope=5, type=4, when=1) and refused
        // for others (id=7, textures=3). P's address is 4096, so 4097 breaks the alignment of a
        // "u16" and 4098 that of a "u32". Backslashes pass through C++ first, then Python.
        const QList<QPair<QString, QString>> rows = {
            {"M", ""},
            {"W(format='1')", ""},
            {"W(format='0x1')", ""},
            {"W(format=1.5)", "mod.json: format: 1 expected"},
            {"W(format='01x')", "mod.json: format: 1 expected"},
            {"W(format=2)", "mod.json: format: 1 expected"},
            {"{'id': 'a', 'name': 'n'}", "mod.json: format: 1 expected"},
            {"W(id='My-Mod')", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='a' * 64)", ""},
            {"W(id='a' * 65)", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='')", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='a b')", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='a\\u0000')", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id=7)", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='a-z_0.9')", ""},
            {"W(id='.hidden')", "mod.json: id: 1 to 64 characters a-z 0-9 . _ -, the first not ."},
            {"W(id='a.')", ""},
            {"W(name='n' * 127)", ""},
            {"W(name='n' * 128)", "mod.json: name: 1 to 127 bytes"},
            {"W(name='')", "mod.json: name: 1 to 127 bytes"},
            {"{'format': 1, 'id': 'a'}", "mod.json: name: 1 to 127 bytes"},
            {"W(scope=5)", ""},
            {"W(scope='game')", ""},
            {"W(scope='Game')", "mod.json: scope: launcher or game"},
            {"W(enabled_by_default='true')", "mod.json: enabled_by_default: true or false"},
            {"W(enabled_by_default=1)", "mod.json: enabled_by_default: true or false"},
            {"W(textures='textures/hd')", ""},
            {"W(textures='')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='a//b')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='../x')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='x/')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='/x')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='a/./b')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='c:x')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='a\\\\b')", "mod.json: textures: a folder inside the mod"},
            {"W(textures='a\\u0000b')", "mod.json: textures: a folder inside the mod"},
            {"W(textures=3)", "mod.json: textures: a folder inside the mod"},
            {"W(patches={})", "mod.json: patches: an array"},
            {"W(patches=[])", ""},
            {"W(patches=[P()] * 256)", ""},
            {"W(patches=[P()] * 257)", "mod.json: more than 256 patches"},
            {"W(patches=[P(), P(), P(value=-1)])", "mod.json: patch 3: value missing or out of range"},
            {"W(patches=[P(type='u64')])", "mod.json: patch 1: type: u8, u16, u32 or f32"},
            {"W(patches=[P(type='U32')])", "mod.json: patch 1: type: u8, u16, u32 or f32"},
            {"W(patches=[P(type=4)])", ""},
            {"W(patches=[{'value': 1}])", "mod.json: patch 1: address missing"},
            {"W(patches=[P(address=-4)])", "mod.json: patch 1: address missing"},
            {"W(patches=[P(type='u16', address=4097)])", "mod.json: patch 1: address not aligned to the type"},
            {"W(patches=[P(address=4098)])", "mod.json: patch 1: address not aligned to the type"},
            {"W(patches=[P(address='0xE0001000')])", ""},
            {"W(patches=[P(type='u8', address=4097, value=255)])", ""},
            {"W(patches=[P(type='u8', value=256)])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(type='u16', value=65536)])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(type='u16', value='0xFFFF')])", ""},
            {"W(patches=[{'address': 0}])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(type='f32', value='1.0')])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(type='f32', value=-2.5)])", ""},
            {"W(patches=[P(type='f32', value=3.4028234e38)])", ""},
            {"W(patches=[P(type='f32', value=1e39)])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(type='f32', value=-1e39)])", "mod.json: patch 1: value missing or out of range"},
            {"W(patches=[P(when='once')])", ""},
            {"W(patches=[P(when=1)])", ""},
            {"W(patches=[P(when='sometimes')])", "mod.json: patch 1: when: always or once"},
            {"W(patches=[P(**{'if': 3})])", "mod.json: patch 1: if: address / type"},
            {"W(patches=[P(**{'if': {'type': 'x', 'address': 0, 'equals': 0}})])",
             "mod.json: patch 1: if: address / type"},
            {"W(patches=[P(**{'if': {'equals': 0}})])", "mod.json: patch 1: if: address / type"},
            {"W(patches=[P(**{'if': {'address': 2, 'equals': 0}})])",
             "mod.json: patch 1: if: equals missing, out of range or address not aligned"},
            {"W(patches=[P(**{'if': {'address': 4}})])",
             "mod.json: patch 1: if: equals missing, out of range or address not aligned"},
            {"W(patches=[P(**{'if': {'type': 'u8', 'address': 3, 'equals': 256}})])",
             "mod.json: patch 1: if: equals missing, out of range or address not aligned"},
            {"W(patches=[P(**{'if': {'type': 'u8', 'address': 3, 'equals': 255}})])", ""},
            {"W(patches=[P(**{'if': {'type': 'f32', 'address': 4, 'equals': 1e39}})])",
             "mod.json: patch 1: if: equals missing, out of range or address not aligned"},
            {"W(patches=[P(**{'if': {'type': 'f32', 'address': 4, 'equals': '1'}})])",
             "mod.json: patch 1: if: equals missing, out of range or address not aligned"},
            {"W(files='x')", "mod.json: files: an array"},
            {"W(files=[F()] * 64)", ""},
            {"W(files=[F()] * 65)", "mod.json: more than 64 files"},
            {"W(files=[F(archive='DATA/SOUND.AFS')])", fileMsg.arg(1)},
            {"W(files=[F(archive='/DATA/..x/SOUND.AFS')])", fileMsg.arg(1)},
            {"W(files=[F(archive='/DATA\\\\SOUND.AFS')])", fileMsg.arg(1)},
            {"W(files=[F(archive='/' + 'A' * 255)])", fileMsg.arg(1)},
            {"W(files=[F(archive='/' + 'A' * 254)])", ""},
            {"W(files=[F(), F(entry='x')])", fileMsg.arg(2)},
            {"W(files=[F(file='../x')])", fileMsg.arg(1)},
            {"W(files=[F(file=None)])", fileMsg.arg(1)},
            {"W(files=[7])", fileMsg.arg(1)},
            {"[M]", "mod.json: not an object"},
            {"W(unknown_key=[1, 2])", ""},
        };
        QStringList expressions;
        for (const auto& r : rows)
            expressions << r.first;
        const QList<QByteArray> texts = pythonJson(expressions);
        // An expression that raises stops the script, and the list comes back empty. Without this
        // check the loop below would read past its end.
        QCOMPARE(texts.size(), rows.size());
        // The label is cut to 90 characters, as some expressions are long; the text and the
        // message are used whole.
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows[i].first.left(90))) << texts[i] << rows[i].second.toUtf8();
    }
    void keyRules()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        Loaded l;
        parseInto(l, text);
        QCOMPARE(l.message, message);
        // For mod_parse_json an empty message and success go together. That does not hold for
        // mod_load, which refuses a folder without mod.json and says nothing.
        QCOMPARE(l.ok, message.isEmpty() ? 1 : 0);
        // A refusal leaves no array and no count behind, even when it comes late: with three
        // patches of which the last is wrong, the first two must not remain in the record.
        if (!l.ok) {
            QVERIFY(!l.mod.patches && !l.mod.files);
            QCOMPARE(l.mod.patch_count + l.mod.file_count, 0u);
        }
    }

    // Errors of the JSON text itself, as opposed to those of its keys, carry the line where the
    // reader stopped.
    void textRefusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("JSON error") << QByteArray("{\n\"format\": 1,\n}") << QByteArray("mod.json: line 3: object key expected");
        QTest::newRow("duplicate key")
            << QByteArray("{\"format\":1,\"id\":\"a\",\"id\":\"b\"}") << QByteArray("mod.json: line 1: duplicate key \"id\"");
        QTest::newRow("empty text") << QByteArray() << QByteArray("mod.json: line 1: value expected");
    }
    void textRefusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        Loaded l;
        parseInto(l, text);
        QCOMPARE(l.ok, 0);
        QCOMPARE(l.message, message);
    }

    // Every field lands where the game runner reads it, cut at byte counts.
    void fieldsCopied()
    {
        // The adjacent literals join into one expression on one line, as pythonJson needs; the
        // second expression, M, serves to check the defaults. Numbers are given here both as JSON
        // numbers and as "0x" strings.
        const QList<QByteArray> texts = pythonJson({
            "W(version='v' * 30 + '\\u00e9' + 'x' * 9, author='A' * 200, description='d' * 600, game='SLUS-20946',"
            " scope='game', enabled_by_default=True, textures='tex/hd',"
            " patches=[P(type='u16', address='0xA0000102', value='0xBEEF', when='once',"
            " **{'if': {'type': 'u8', 'address': 7, 'equals': '0x2A'}}), P(type='f32', value=-0.0)],"
            " files=[F(entry='0x10')])",
            "M"});
        QCOMPARE(texts.size(), 2);
        Loaded l;
        parseInto(l, texts[0]);
        QVERIFY2(l.ok, l.message.constData());
        const ModRecord& m = l.mod;
        QCOMPARE(QByteArray(m.id), QByteArray("my.mod"));
        QCOMPARE(QByteArray(m.name), QByteArray("Mon mod"));
        // 31 bytes are kept: the 30 v's and \xC3, the first of the two bytes of é. Its second
        // byte, \xA9, and the x's are dropped. In the same way 200 bytes of author become 127 and
        // 600 of description become 511.
        QCOMPARE(QByteArray(m.version), QByteArray(30, 'v') + "\xC3"); // the cut splits the é
        QCOMPARE(QByteArray(m.author), QByteArray(127, 'A'));
        QCOMPARE(QByteArray(m.description), QByteArray(511, 'd'));
        QCOMPARE(QByteArray(m.game), QByteArray("SLUS-20946"));
        QCOMPARE(m.scope, 1u);
        QCOMPARE(m.enabled_by_default, 1u);
        QCOMPARE(QByteArray(m.textures), QByteArray("tex/hd"));
        QCOMPARE(m.patch_count, 2u);
        const ModPatch& p = m.patches[0];
        // The upper bits of 0xA0000102 are gone, leaving 0x102, which is even as a "u16" address
        // must be.
        QCOMPARE(p.address, 0x102u);
        QCOMPARE(p.value, 0xBEEFu);
        QCOMPARE(p.size, 2u);
        QCOMPARE(int(p.once), 1);
        // Not read from mod.json: a patch just parsed has not been applied yet.
        QCOMPARE(int(p.applied), 0);
        QCOMPARE(int(p.has_if), 1);
        QCOMPARE(p.if_address, 7u);
        QCOMPARE(p.if_equals, 0x2Au);
        QCOMPARE(p.if_size, 1u);
        // -0.0 keeps its sign: as a 32-bit float it has the top bit alone set. A conversion that
        // treated it as equal to 0 would give 0 here.
        QCOMPARE(m.patches[1].value, 0x80000000u);
        QCOMPARE(m.patches[1].size, 4u);
        QCOMPARE(int(m.patches[1].has_if), 0);
        QCOMPARE(m.file_count, 1u);
        QCOMPARE(QByteArray(m.files[0].archive), QByteArray("/DATA/SOUND.AFS"));
        QCOMPARE(m.files[0].entry, 16u);
        QCOMPARE(QByteArray(m.files[0].file), QByteArray("sound/3.adx"));

        Loaded plain;
        parseInto(plain, texts[1]);
        QVERIFY(plain.ok);
        // With the optional keys left out, scope is 0, the value of "launcher", and the mod is off
        // by default.
        QCOMPARE(plain.mod.scope, 0u);
        QCOMPARE(plain.mod.enabled_by_default, 0u);
        // The fields are joined so that one comparison covers them: the sum is empty only when
        // each of them is.
        QCOMPARE(QByteArray(plain.mod.version) + plain.mod.author + plain.mod.game + plain.mod.textures, QByteArray());
        QVERIFY(!plain.mod.patches && !plain.mod.files);
    }

    // "f32" values keep the bits Python's struct gives the same double.
    void floatBits()
    {
        // 12 chosen values and random ones up to 256, the most patches a mod may have; the fixed
        // seed gives the same ones on each run. 16777217.0 is 2^24 + 1, halfway between two
        // floats, and goes to the even one, 16777216. 1.0000000596046448 names the double 1 +
        // 2^-24, also halfway, which becomes 1.0; its decimal text lies slightly above the halfway
        // point, so turning the text straight into a float would give the next float up. The value
        // must therefore go through a double. The random values stay below 1e38, within what
        // struct can pack as a float.
        static const char* script = R"(
import json, random, struct, sys
random.seed(27)
values = [0.0, -0.0, 1.0, -2.5, 0.1, 1e-40, -1e-45, 1e-50, 3.4028234e38, -3.4028234e38,
          16777217.0, 1.0000000596046448]
while len(values) < 256:
    values.append(random.choice([-1, 1]) * random.random() * 10 ** random.randint(-46, 38))
patches = [{'type': 'f32', 'address': 4 * i, 'value': v} for i, v in enumerate(values)]
doc = {'format': 1, 'id': 'floats', 'name': 'floats', 'patches': patches}
print(json.dumps(doc))
print(' '.join('%08x' % struct.unpack('<I', struct.pack('<f', v))[0] for v in values))
)";
        QByteArray out;
        QString error;
        QVERIFY2(testsupport::runTool("python3", {"-c", script}, &out, &error), qPrintable(error));
        const QList<QByteArray> lines = out.split('\n');
        // The first line is the document, the second the expected bits in hexadecimal; the final
        // newline may add an empty third.
        QVERIFY(lines.size() >= 2);
        Loaded l;
        parseInto(l, lines[0]);
        QVERIFY2(l.ok, l.message.constData());
        const QList<QByteArray> bits = lines[1].split(' ');
        // Compared before the loop, which uses the number of expected words to index the patches.
        QCOMPARE(l.mod.patch_count, std::uint32_t(bits.size()));
        for (int i = 0; i < bits.size(); ++i)
            QVERIFY2(l.mod.patches[i].value == bits[i].toUInt(nullptr, 16),
                     qPrintable(QString("patch %1: %2, expected %3").arg(i).arg(l.mod.patches[i].value, 8, 16, QChar('0'))
                                    .arg(QString(bits[i]))));
    }

    // The rule is applied to each component between slashes: "." and ".." are refused only as
    // whole components, so "a..b/.c" passes.
    void safePaths_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("one name") << QByteArray("mod.json") << true;
        QTest::newRow("nested") << QByteArray("a/b/c.png") << true;
        // Bytes from 0x80 up are allowed. A test for control bytes made on a signed char would see
        // them as negative and refuse them.
        QTest::newRow("UTF-8 bytes") << QByteArray("t\xC3\xA9l\xC3\xA9.png") << true;
        QTest::newRow("dots inside a name") << QByteArray("a..b/.c") << true;
        QTest::newRow("255 bytes") << QByteArray(255, 'a') << true;
        QTest::newRow("256 bytes") << QByteArray(256, 'a') << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("leading slash") << QByteArray("/a") << false;
        QTest::newRow("trailing slash") << QByteArray("mod.json/") << false;
        QTest::newRow("empty component") << QByteArray("a//b") << false;
        QTest::newRow("dot component") << QByteArray("./a") << false;
        QTest::newRow("dot-dot component") << QByteArray("a/../b") << false;
        QTest::newRow("dot-dot alone") << QByteArray("..") << false;
        QTest::newRow("backslash") << QByteArray("a\\b") << false;
        QTest::newRow("colon") << QByteArray("a:b") << false;
        // The literal is in two parts because a hexadecimal escape takes every hex digit that
        // follows: written as one, the b would belong to the escape. The row with \x7f is split
        // for the same reason.
        QTest::newRow("control byte") << QByteArray("a\x1f" "b") << false;
        QTest::newRow("DEL is allowed") << QByteArray("a\x7f" "b") << true;
    }
    void safePaths()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, safe);
        QCOMPARE(mod_path_is_safe(path.constData()), safe ? 1 : 0);
        // A null path is refused too; it does not depend on the row and is simply repeated with
        // each.
        QCOMPARE(mod_path_is_safe(nullptr), 0);
    }

    // The two branches of mod_read_file see the same files: a folder, and
    // archives of the same tree written by Info-ZIP zip and Python's zipfile.
    void readFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("Info-ZIP zip") << "zip";
        QTest::newRow("Python zipfile") << "zipfile";
    }
    void readFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString tree = dir.filePath("tree");
        // value(0) gives an empty array when Python failed, which the next line catches before a
        // tree is written with an empty mod.json.
        const QByteArray modJson = pythonJson({"W(textures='tex')"}).value(0);
        QVERIFY(!modJson.isEmpty());
        QByteArray big(70000, 'b');
        QVERIFY(testsupport::writeTree(tree, {{"mod.json", modJson},
                                              {"tex/a.png", "PNG bytes"},
                                              {"tex/empty.bin", QByteArray()},
                                              {"big.bin", big}}));
        QString path = tree;
        if (kind == "zip") {
            QVRL_SKIP_WITHOUT_TOOL("zip", "zip");
            path = dir.filePath("mod.zip");
            // zip runs inside the tree and is given ".", so the names it stores start at the
            // tree's root: mod.json has to be at the top of the archive.
            QProcess p;
            p.setWorkingDirectory(tree);
            p.start("zip", {"-q", "-r", path, "."});
            QVERIFY(p.waitForFinished() && p.exitCode() == 0);
        } else if (kind == "zipfile") {
            path = dir.filePath("mod.zip");
            // The empty 'tex/' is an entry for the folder itself, which the refusal of "tex" below
            // has to cope with. Python only warns about the second tex/a.png and writes it; a
            // reader that took the last entry of a name would return "second copy".
            static const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('tex/', b'')
    for name in ['mod.json', 'tex/a.png', 'tex/empty.bin', 'big.bin']:
        z.write(sys.argv[2] + '/' + name, name)
    z.writestr('tex/a.png', b'second copy')  # a repeated name: the first entry counts
)";
            QString error;
            QVERIFY2(testsupport::runTool("python3", {"-c", script, path, tree}, nullptr, &error), qPrintable(error));
        }
        Loaded l;
        loadInto(l, path, QFileInfo(path).fileName(), kind != "folder");
        QVERIFY2(l.ok, l.message.constData());
        QCOMPARE(QByteArray(l.mod.id), QByteArray("my.mod"));
        QCOMPARE(l.mod.texture_only, 0u);
        QCOMPARE(QByteArray(l.mod.path), path.toUtf8());

        bool ok = false;
        QCOMPARE(bytesRead(l.mod, "tex/a.png", 100, &ok), QByteArray("PNG bytes"));
        QVERIFY(ok);
        QCOMPARE(bytesRead(l.mod, "tex/empty.bin", 100, &ok), QByteArray());
        QVERIFY(ok); // an empty file is a buffer of size 0
        // The limit is inclusive: 70000 bytes fit in a limit of 70000. With 69999, one less, the
        // file is refused as a whole and not cut.
        QCOMPARE(bytesRead(l.mod, "big.bin", 70000, &ok), big);
        QVERIFY(ok);
        bytesRead(l.mod, "big.bin", 69999, &ok);
        QVERIFY(!ok);
        // The limit of 1 MiB is above the size of each file, so a refusal comes from the path. In
        // the folder, "../tree/mod.json" and "tex//a.png" do lead to existing files as the system
        // resolves them: the path rules have to stop them before anything is opened.
        for (const char* refused : {"missing.bin", "tex", "mod.json/", "a:b", "../tree/mod.json", "tex//a.png"}) {
            bytesRead(l.mod, refused, 1 << 20, &ok);
            QVERIFY2(!ok, refused);
        }
    }

    // A FIFO named mod.json must not hang a listing of the mods folder.
    void fifoIsNoFile()
    {
        QTemporaryDir dir;
        QVERIFY(::mkfifo(QDir(dir.path()).filePath("mod.json").toUtf8().constData(), 0600) == 0);
        const std::string path = dir.path().toStdString();
        // Opening a FIFO to read waits for a writer, and there is none. The load runs in a child
        // whose alarm ends it after 10 seconds, so a hang becomes a failed comparison and not a
        // test run that never finishes.
        const int code = testsupport::runInChild([&] {
            ::alarm(10);
            // Neither zeroed nor freed: mod_load has to fill the record itself, and the child ends
            // right after.
            ModRecord mod;
            char message[64] = "X";
            const int ok = mod_load(&mod, path.c_str(), "fifo", 0, message, sizeof message);
            // The message starts as "X", so an empty one shows that mod_load cleared it. The
            // result is the one a folder without mod.json gives: no mod and nothing said.
            return ok == 0 && message[0] == 0 ? 0 : 1;
        });
        QCOMPARE(code, 0);

        // A FIFO named like an archive opens as no archive: a bare pack.
        const std::string zip = QDir(dir.path()).filePath("pipe.zip").toStdString();
        QVERIFY(::mkfifo(zip.c_str(), 0600) == 0);
        // Here the load succeeds, unlike the folder's: a .zip that cannot be read falls back to a
        // texture pack, and that must happen without waiting on the pipe.
        const int zipCode = testsupport::runInChild([&] {
            ::alarm(10);
            ModRecord mod;
            char message[64];
            const int ok = mod_load(&mod, zip.c_str(), "pipe.zip", 1, message, sizeof message);
            return ok == 1 && mod.texture_only == 1 ? 0 : 1;
        });
        QCOMPARE(zipCode, 0);
    }

    void archives_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("modJson"); // null: no mod.json in the archive
        QTest::addColumn<int>("ok");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("message");
        const QByteArray valid = "{\"format\":1,\"id\":\"real\",\"name\":\"Real\",\"enabled_by_default\":true}";
        QTest::newRow("mod.json inside") << "Real.zip" << valid << 1 << QByteArray("real") << QByteArray();
        // Only an archive whose mod.json cannot be had becomes a pack. One that is read and found
        // wrong is refused with its message, so a mistake in it does not turn a mod into a texture
        // pack.
        QTest::newRow("invalid mod.json is no pack")
            << "Bad.zip" << QByteArray("{\"format\":2}") << 0 << QByteArray() << QByteArray("mod.json: format: 1 expected");
        // The padding alone is 1 MiB, so the keys around it take the text over the limit. It then
        // counts as absent: its id "x" is ignored and the id comes from the file name, Huge.zip
        // giving pack-huge.
        QTest::newRow("mod.json over 1 MiB makes a pack")
            << "Huge.zip" << QByteArray("{\"format\":1,\"id\":\"x\",\"name\":\"x\",\"pad\":\"") + QByteArray(1 << 20, 'p') + "\"}"
            << 1 << QByteArray("pack-huge") << QByteArray();
        QTest::newRow("no mod.json makes a pack") << "My Pack!.zip" << QByteArray() << 1 << QByteArray("pack-my-pack-")
                                                 << QByteArray();
    }
    void archives()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, modJson);
        QFETCH(int, ok);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        // With -c, sys.argv[0] is "-c" itself, so the archive's path is argv[1], and a length
        // above 2 means that a mod.json was passed as well.
        static const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('textures/a.png', b'pixels')
    if len(sys.argv) > 2:
        z.write(sys.argv[2], 'mod.json')
)";
        QStringList args{"-c", script, path};
        // isNull and not isEmpty: a null array asks for an archive without mod.json, whereas an
        // empty one would put in a mod.json of 0 bytes.
        if (!modJson.isNull()) {
            QVERIFY(testsupport::writeFile(dir.filePath("mod.json"), modJson));
            args << dir.filePath("mod.json");
        }
        QString error;
        QVERIFY2(testsupport::runTool("python3", args, nullptr, &error), qPrintable(error));
        Loaded l;
        loadInto(l, path, fileName, true);
        QCOMPARE(l.ok, ok);
        QCOMPARE(l.message, message);
        if (ok) {
            QCOMPARE(QByteArray(l.mod.id), id);
            QCOMPARE(l.mod.is_zip, 1u);
            // A mod just loaded takes its state from its default: 1 for the valid mod.json above,
            // 0 for the packs.
            QCOMPARE(l.mod.enabled, l.mod.enabled_by_default);
        }
    }

    // The id is "pack-" and the file name without its last four bytes, letters in lower case and
    // each byte an id may not hold replaced by '-'. The é is two bytes, so it gives two dashes
    // after the one of the prefix: "pack---cran". The id stops at 64 bytes, 5 of prefix and 59 of
    // name, and the displayed name, which keeps its case and punctuation, at 127.
    void barePacks_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("blank and punctuation") << QByteArray("My Pack!.zip") << QByteArray("pack-my-pack-")
                                               << QByteArray("My Pack!");
        QTest::newRow("two-byte letter first") << QByteArray("\xC3\xA9" "cran.zip") << QByteArray("pack---cran")
                                               << QByteArray("\xC3\xA9" "cran");
        QTest::newRow("kept bytes") << QByteArray("hd_v1.2-b.ZIP") << QByteArray("pack-hd_v1.2-b")
                                    << QByteArray("hd_v1.2-b");
        QTest::newRow("five bytes") << QByteArray("A.zip") << QByteArray("pack-a") << QByteArray("A");
        QTest::newRow("100-byte name") << QByteArray(96, 'X') + ".zip" << QByteArray("pack-") + QByteArray(59, 'x')
                                       << QByteArray(96, 'X');
        QTest::newRow("200-byte name") << QByteArray(196, 'n') + ".zip" << QByteArray("pack-") + QByteArray(59, 'n')
                                       << QByteArray(127, 'n');
    }
    void barePacks()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, name);
        // The archive need not even open: without a readable mod.json a .zip is a pack.
        QTemporaryDir dir;
        // The file on disk keeps one short name while the row's name is passed separately: the id
        // and the displayed name come from that argument and not from the path.
        const QString path = dir.filePath("pack.zip");
        QVERIFY(testsupport::writeFile(path, "not an archive"));
        Loaded l;
        char message[300];
        l.ok = mod_load(&l.mod, path.toUtf8().constData(), fileName.constData(), 1, message, sizeof message);
        QVERIFY2(l.ok, message);
        QCOMPARE(QByteArray(l.mod.id), id);
        QVERIFY(std::strlen(l.mod.id) <= 64);
        QCOMPARE(QByteArray(l.mod.name), name);
        QCOMPARE(QByteArray(l.mod.description), QByteArray("Pack de textures (.zip sans mod.json)"));
        QCOMPARE(l.mod.texture_only, 1u);
        QCOMPARE(l.mod.scope, 0u);
        QCOMPARE(l.mod.enabled, 0u);
        QVERIFY(!l.mod.patches && !l.mod.files && !l.mod.textures[0]);
    }

    void loadRefusals()
    {
        QTemporaryDir dir;
        Loaded shortName;
        // The name is four bytes long, all of which ".zip" would need, so nothing would be left to
        // name a pack. The five bytes of "A.zip" in barePacks_data are accepted.
        loadInto(shortName, dir.filePath("x.zi"), "x.zi", true);
        QCOMPARE(shortName.ok, 0);
        QCOMPARE(shortName.message, QByteArray("x.zi: not a mod"));

        // A folder without mod.json is no mod, silently.
        Loaded empty;
        loadInto(empty, dir.path(), "folder", false);
        QCOMPARE(empty.ok, 0);
        QCOMPARE(empty.message, QByteArray());

        // A path that does not fit is refused, never cut: a cut path names
        // another file, which the mods manager would open or delete.
        const QString base = dir.path() + "/";
        // No file exists at this path, and none is needed, since an archive that does not open
        // still makes a pack. QString counts UTF-16 units and the limit is in bytes, hence the
        // check of the UTF-8 size on the next line.
        const QString fits = base + QString(1023 - base.size() - 4, 'p') + ".zip";
        QCOMPARE(fits.toUtf8().size(), 1023);
        Loaded longest;
        loadInto(longest, fits, "p.zip", true);
        QVERIFY2(longest.ok, longest.message.constData());
        QCOMPARE(QByteArray(longest.mod.path), fits.toUtf8());
        Loaded tooLong;
        // One byte more, 1024 in all. The message names the mod by the name passed in, not by the
        // path that did not fit.
        loadInto(tooLong, fits + "x", "long name.zip", true);
        QCOMPARE(tooLong.ok, 0);
        QCOMPARE(tooLong.message, QByteArray("long name.zip: path too long"));

        char small[12];
        ModRecord m;
        // The record is not initialised here, so mod_load must set each field that mod_free will
        // look at. The name does not end in .zip and is still taken, as the flag alone says that
        // this is an archive.
        QCOMPARE(mod_load(&m, "", "abcdefghijklmnop", 1, small, sizeof small), 1); // a pack of that name
        // The record is used again without mod_free in between; the pack it held has no patches
        // and no files. "abc: not a mod" is 14 characters, and a buffer of 12 keeps 11 of them and
        // the ending zero.
        QCOMPARE(mod_load(&m, "", "abc", 1, small, sizeof small), 0);
        QCOMPARE(QByteArray(small), QByteArray("abc: not a ")); // cut to the buffer
        // Called after a refused load: the record must be fit for mod_free then too. A null record
        // is accepted and ignored.
        mod_free(&m);
        mod_free(nullptr);
    }
};

// A main function with a core application and no GUI, so the tests run without a display. As the
// class is declared in a .cpp file, the code moc makes for it has to be included below.
QTEST_GUILESS_MAIN(TestMod)
#include "tst_mod.moc"
