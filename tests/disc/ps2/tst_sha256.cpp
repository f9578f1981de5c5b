// The disc library's own SHA-256, against the published examples and the
// system's sha256sum.
#include "disc/ps2/sha256.h"
#include "disc/ps2/sha256code.h"
#include "support/codechoice.h"
#include "support/isotools.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <string>
#include <vector>

namespace {
std::string hexOf(const std::string& text)
{
    return ps2::sha256Hex(ps2::ByteSpan(text.data(), text.size()));
}

// Digest of the same bytes as sha256sum computes it.
QString systemDigest(const std::vector<std::uint8_t>& bytes)
{
    QProcess proc;
    proc.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    if (!proc.waitForStarted())
        return QString();
    proc.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    proc.closeWriteChannel();
    proc.waitForFinished();
    return QString::fromLatin1(proc.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Taken while the program starts, as another file's static initialiser may
// take one: this file is linked before the library, so its initialisers run
// first.
const std::string kDigestBeforeMain = hexOf("abc");
} // namespace

class TestSha256 : public QObject {
    Q_OBJECT
private slots:
    void publishedExamples_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray()
                               << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc")
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("million a") << QByteArray(1000000, 'a')
                                   << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void publishedExamples()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(QString::fromStdString(hexOf(input.toStdString())), digest);
    }

    // The blocks go through the portable code when PS2_SHA256_PORTABLE is
    // set, as the `_portable` run of these tests sets it so that every check
    // here holds that code, and through the processor's SHA extensions where
    // it has them otherwise.
    void codeChosen()
    {
#if defined(__x86_64__)
        const bool sha = __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3")
                         && __builtin_cpu_supports("sse4.1");
#else
        const bool sha = false;
#endif
        QCOMPARE(QByteArray(ps2::sha256Code()),
                 testsupport::expectedCode("PS2_SHA256_PORTABLE", sha ? "sha" : "portable"));
    }

    void digestDuringStaticInitialisation()
    {
        QCOMPARE(QString::fromStdString(kDigestBeforeMain),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // Lengths around the padding boundary (55 fits its own block, 56 to 64 need
    // one more) and around whole blocks, checked against the system tool.
    void matchesSystemToolAroundBlockEdges()
    {
        QVRL_SKIP_WITHOUT_TOOL("sha256sum", "coreutils");
        QRandomGenerator rng(42);
        for (std::size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 4097u, 1000003u}) {
            std::vector<std::uint8_t> bytes(len);
            for (auto& b : bytes)
                b = std::uint8_t(rng.bounded(256));
            const QString ours = QString::fromStdString(ps2::sha256Hex(ps2::ByteSpan(bytes.data(), bytes.size())));
            QVERIFY2(ours == systemDigest(bytes), qPrintable(QStringLiteral("length %1").arg(len)));
        }
    }

    // However the input is cut, the digest is the same.
    void splitsGiveTheSameDigest()
    {
        std::vector<std::uint8_t> bytes(1000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i * 7 + 3);
        const std::string whole = ps2::sha256Hex(ps2::ByteSpan(bytes.data(), bytes.size()));

        for (std::size_t piece : {1u, 63u, 64u, 65u, 999u}) {
            ps2::Sha256 context;
            context.update(ps2::ByteSpan()); // empty pieces change nothing
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                const std::size_t n = std::min(piece, bytes.size() - at);
                context.update(ps2::ByteSpan(bytes.data() + at, n));
                context.update(ps2::ByteSpan(bytes.data() + at, 0));
            }
            QVERIFY2(ps2::toHex(context.finish()) == whole, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
        }
        // Mixed piece sizes that leave the waiting block at every fill level.
        ps2::Sha256 mixed;
        std::size_t at = 0, step = 1;
        while (at < bytes.size()) {
            const std::size_t n = std::min(step, bytes.size() - at);
            mixed.update(ps2::ByteSpan(bytes.data() + at, n));
            at += n;
            step = step % 70 + 1;
        }
        QCOMPARE(ps2::toHex(mixed.finish()), whole);
    }

    void hexIsLowerCaseHighNibbleFirst()
    {
        ps2::Sha256Digest digest{};
        digest[0] = 0xAB;
        digest[1] = 0x0F;
        digest[31] = 0xF0;
        const std::string text = ps2::toHex(digest);
        QCOMPARE(text.size(), std::size_t(64));
        QCOMPARE(text.substr(0, 4), std::string("ab0f"));
        QCOMPARE(text.substr(62), std::string("f0"));
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "tst_sha256.moc"
