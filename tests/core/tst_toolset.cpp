// Tool discovery on tools trees laid out by the test, and the command lines it builds.
#include "core/toolset.h"

#include "support/childprocess.h"
#include "support/envguard.h"
#include "support/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Qt keeps one hex digit each for owner, current user, group and others, with 4 to read, 2 to
// write and 1 to execute, so 0x7755 is rwx for the first two and r-x for the rest.
const QFile::Permissions kProgramMode = QFile::Permissions(0x7755);
// The same digits without any execute bit, rw-r--r--. It suits files that are only read, and
// programsThatCannotRun uses it to take the right to run from a program.
const QFile::Permissions kDataMode = QFile::Permissions(0x6644);

// An empty file, a program (rwxr-xr-x) unless told otherwise.
void touch(const QString& path, QFile::Permissions mode = kProgramMode)
{
    // The parent folders are made first, so a test can name a nested path such as
    // include/runtime/ps2_runtime.h without preparing it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A check that fails in here returns from this helper only: the running test is marked as
    // failed, but its remaining lines still run.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    // The mode is set explicitly because a file created by open() gets no execute bit, and
    // discovery would then count the program as missing.
    QVERIFY2(f.setPermissions(mode), qPrintable(path));
}

// A complete tools tree: bin/ with the three programs and the import library,
// include/runtime/ps2_runtime.h.
void layOutTree(const QString& root, bool withZig = false)
{
    // Tests start from this full set and remove or change one piece, so the error they expect has
    // a single cause.
    for (const char* name : {"ps2-morvek", "ps2-vumorvek", "ps2-kindra"})
        touch(root + "/bin/" + name);
    touch(root + "/bin/ps2-kindra.dll.a", kDataMode);
    touch(root + "/include/runtime/ps2_runtime.h", kDataMode);
    if (withZig)
        touch(root + "/toolchain/zig/zig");
}

} // namespace

// Most tests lay out a tree in a temporary folder, run ToolSet::discover on it and compare the
// fields and the error text, which is empty on success. The last ones fill a ToolSet by hand to
// check the argument lists without any file. The two guards are members, so they cover every test;
// a test that needs a value of its own adds a local guard on top.
class TestToolSet : public QObject {
    Q_OBJECT
    EnvGuard noOverride{"PS2_VEYRA_TOOLS", nullptr};
    // A CC set on the machine would otherwise change compilerCommand, which completeTree expects
    // to be plain "cc".
    EnvGuard noCc{"CC", nullptr};

private slots:
    void completeTree()
    {
        QTemporaryDir dir;
        layOutTree(dir.path());
        // Starts non-empty to show that a successful discovery clears the text.
        QString error = "stale";
        // The detour through bin/.. and the doubled slash must be gone from root and from each
        // path built on it, as the comparisons with dir.path() check.
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path() + "/./bin/..//", &error);
        QCOMPARE(error, QString());
        QCOMPARE(t.root, dir.path());
        QCOMPARE(t.binDir, dir.path() + "/bin");
        QCOMPARE(t.engineInclude, dir.path() + "/include");
        QCOMPARE(t.importLibrary, dir.path() + "/bin/ps2-kindra.dll.a");
        QCOMPARE(t.zig, QString());
        QCOMPARE(t.compilerCommand, QStringList{"cc"});
        QCOMPARE(t.compilerLabel, QStringLiteral("cc"));
        // The signature depends on the processor, so the test can only ask that there is one.
        QVERIFY(!t.cpuSignature.isEmpty());
        QCOMPARE(t.translatorPath(), dir.path() + "/bin/ps2-morvek");
        QCOMPARE(t.vuTranslatorPath(), dir.path() + "/bin/ps2-vumorvek");
        QCOMPARE(t.runnerPath(), dir.path() + "/bin/ps2-kindra");
        QCOMPARE(qvrl::gameDllName(), QStringLiteral("game.dll"));
    }

    void programsBesideTheLauncher()
    {
        QTemporaryDir dir;
        for (const char* name : {"ps2-morvek", "ps2-vumorvek", "ps2-kindra", "ps2-kindra.dll.a"})
            touch(dir.path() + "/" + name);
        touch(dir.path() + "/include/runtime/ps2_runtime.h");
        // A bin/ folder without the runner does not count.
        touch(dir.path() + "/bin/ps2-morvek");
        QString error;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &error);
        QCOMPARE(error, QString());
        // bin/ exists and holds ps2-morvek, yet root is chosen: ps2-kindra decides which folder
        // becomes binDir.
        QCOMPARE(t.binDir, dir.path());
        QCOMPARE(t.importLibrary, dir.path() + "/ps2-kindra.dll.a");
    }

    void runnerThatIsAFolderDoesNotCount()
    {
        QTemporaryDir dir;
        layOutTree(dir.path());
        // The file has to go first, since mkpath cannot make a folder where a file of the same
        // name stands.
        QFile::remove(dir.path() + "/bin/ps2-kindra");
        QDir().mkpath(dir.path() + "/bin/ps2-kindra");
        QString error;
        qvrl::ToolSet::discover(dir.path(), &error);
        // With no runner file in bin/, binDir falls back to root. The first program looked for
        // there is ps2-morvek, so the error names the root path although bin/ps2-morvek exists.
        QCOMPARE(error, "outil manquant : " + dir.path() + "/ps2-morvek");
    }

    void overrideFolder()
    {
        QTemporaryDir dir;
        // The tree's own bin/ is complete too, so this shows the override winning over a folder
        // that would have worked.
        layOutTree(dir.path(), true);
        const QString other = dir.path() + "/elsewhere";
        for (const char* name : {"ps2-morvek", "ps2-vumorvek", "ps2-kindra", "ps2-kindra.dll.a"})
            touch(other + "/" + name);
        touch(dir.path() + "/Tirbeau");
        // The trailing "/." must not survive into binDir. The bytes have a name so that the
        // pointer handed to the guard stays valid until the test ends.
        const QByteArray value = (other + "/.").toUtf8();
        EnvGuard env("PS2_VEYRA_TOOLS", value.constData());
        QString error;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &error);
        QCOMPARE(error, QString());
        QCOMPARE(t.root, dir.path());
        QCOMPARE(t.binDir, other);
        QCOMPARE(t.importLibrary, other + "/ps2-kindra.dll.a");
        // Headers, zig and the earlier launcher are still looked for under root.
        QCOMPARE(t.engineInclude, dir.path() + "/include");
        QCOMPARE(t.zig, dir.path() + "/toolchain/zig/zig");
        QCOMPARE(t.findLegacyLauncher(), dir.path() + "/Tirbeau");
    }

    void emptyOverrideIsIgnored()
    {
        QTemporaryDir dir;
        layOutTree(dir.path());
        // Set but empty counts as not set; it is not taken as a folder with an empty name.
        EnvGuard env("PS2_VEYRA_TOOLS", "");
        QString error;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &error);
        QCOMPARE(error, QString());
        QCOMPARE(t.binDir, dir.path() + "/bin");
    }

    // The rows fix the order of the checks: the programs, then the engine header, then the import
    // library. A path is stored before it is checked, so a missing header still leaves
    // engineInclude filled while importLibrary is empty.
    void missingPieces_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("error");  // %1 is the tools folder
        QTest::addColumn<QString>("engineInclude");
        QTest::addColumn<QString>("importLibrary");
        QTest::newRow("vu translator")
            << QStringList{"bin/ps2-vumorvek"} << "outil manquant : %1/bin/ps2-vumorvek" << "" << "";
        QTest::newRow("both translators, the first is named")
            << QStringList{"bin/ps2-morvek", "bin/ps2-vumorvek"} << "outil manquant : %1/bin/ps2-morvek" << "" << "";
        QTest::newRow("everything: runner missing means binDir is root")
            << QStringList{"bin/ps2-morvek", "bin/ps2-vumorvek", "bin/ps2-kindra"}
            << "outil manquant : %1/ps2-morvek" << "" << "";
        QTest::newRow("engine header")
            << QStringList{"include/runtime/ps2_runtime.h"} << "en-têtes du moteur introuvables : %1/include"
            << "%1/include" << "";
        QTest::newRow("import library")
            << QStringList{"bin/ps2-kindra.dll.a"} << "bibliothèque d'import manquante : %1/bin/ps2-kindra.dll.a"
            << "%1/include" << "%1/bin/ps2-kindra.dll.a";
    }
    void missingPieces()
    {
        QFETCH(QStringList, removed);
        QFETCH(QString, error);
        QFETCH(QString, engineInclude);
        QFETCH(QString, importLibrary);
        QTemporaryDir dir;
        // zig is laid out so that an empty t.zig below proves that discovery stopped early, not
        // that there was no zig to find.
        layOutTree(dir.path(), true);
        for (const QString& r : removed)
            QVERIFY(QFile::remove(dir.path() + "/" + r));
        QString text;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &text);
        QCOMPARE(text, error.arg(dir.path()));
        QCOMPARE(t.root, dir.path());
        // An empty column means the field was never reached. It is not passed through arg(), which
        // warns when the text has no %1.
        QCOMPARE(t.engineInclude, engineInclude.isEmpty() ? QString() : engineInclude.arg(dir.path()));
        QCOMPARE(t.importLibrary, importLibrary.isEmpty() ? QString() : importLibrary.arg(dir.path()));
        // Nothing after the stop is filled in.
        QCOMPARE(t.zig, QString());
        QVERIFY(t.compilerCommand.isEmpty());
        QVERIFY(t.compilerLabel.isEmpty());
        QVERIFY(t.cpuSignature.isEmpty());

        // Without an error pointer the failure is silent; a success empties the text.
        QVERIFY(qvrl::ToolSet::discover(dir.path()).compilerCommand.isEmpty());
        QTemporaryDir good;
        layOutTree(good.path());
        // text still holds the failure from above, so this call has something to clear.
        qvrl::ToolSet::discover(good.path(), &text);
        QCOMPARE(text, QString());
    }

    // A program this user may not execute is missing: found, it would pass
    // until the system refused to start it in the middle of a run. zig then
    // gives way to the system's compiler.
    void programsThatCannotRun_data()
    {
        QTest::addColumn<QString>("program"); // in the tools folder, made rw-r--r--
        QTest::addColumn<QString>("error");   // %1 is the tools folder
        QTest::newRow("ee translator") << "bin/ps2-morvek" << "outil manquant : %1/bin/ps2-morvek";
        QTest::newRow("vu translator") << "bin/ps2-vumorvek" << "outil manquant : %1/bin/ps2-vumorvek";
        // The runner without execute rights still makes bin/ the chosen folder, as the path in the
        // error shows. Only a runner that is absent or is a folder sends the search to root.
        QTest::newRow("runner") << "bin/ps2-kindra" << "outil manquant : %1/bin/ps2-kindra";
        // An empty error means discovery succeeds: zig is optional, so it is passed over and not
        // reported.
        QTest::newRow("zig") << "toolchain/zig/zig" << "";
    }
    void programsThatCannotRun()
    {
        QFETCH(QString, program);
        QFETCH(QString, error);
        QTemporaryDir dir;
        layOutTree(dir.path(), true);
        // The file stays present and readable, so a test for existence alone would accept it. No
        // class of user keeps an execute bit, which stops root as well.
        QVERIFY(QFile::setPermissions(dir.path() + "/" + program, kDataMode));
        QString text;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &text);
        QCOMPARE(text, error.isEmpty() ? error : error.arg(dir.path()));
        if (error.isEmpty()) {
            QCOMPARE(t.zig, QString());
            QCOMPARE(t.compilerCommand, QStringList{"cc"});
        }
    }

    // Execute rights for others than this user, or a file system that runs
    // nothing, make no program either.
    void programsOfAFolderThatRunsNothing()
    {
        // Files here carry execute bits but the mount refuses to run them, so reading the mode is
        // not enough to tell a program.
        testsupport::ScratchMount disk(1 << 20, testsupport::ScratchMount::Programs::Refused);
        QVRL_SKIP_WITHOUT_SCRATCH_MOUNT(disk);
        layOutTree(disk.path(), true);
        QString error;
        qvrl::ToolSet::discover(disk.path(), &error);
        QCOMPARE(error, "outil manquant : " + disk.path() + "/bin/ps2-morvek");
    }
    void programsOnlyTheirOwnerRuns()
    {
        QTemporaryDir dir;
        layOutTree(dir.path());
        // rwx------ on this one file. ps2-morvek stays runnable by anyone, so the other user gets
        // past it and the error must name ps2-vumorvek.
        QVERIFY(QFile::setPermissions(dir.path() + "/bin/ps2-vumorvek", QFile::Permissions(0x7700)));
        // The folders let anyone look in; the test's own user owns every file.
        for (const QString& folder : {dir.path(), dir.path() + "/bin", dir.path() + "/include",
                                      dir.path() + "/include/runtime"})
            QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
        // Only root can become a user who does not own the files.
        if (::geteuid() != 0)
            QSKIP("needs root, to run as another user than the files' owner");
        QString why;
        // Discovery runs inside the lambda under the other user's rights, and its error text comes
        // back as the result. No result means the switch could not be made, and the test is
        // skipped with the reason.
        const auto error = testsupport::unprivileged(
            [&] {
                QString text;
                qvrl::ToolSet::discover(dir.path(), &text);
                return text;
            },
            &why);
        if (!error)
            QSKIP(qPrintable(why));
        QCOMPARE(*error, "outil manquant : " + dir.path() + "/bin/ps2-vumorvek");
    }

    void noIncludeFolderFallsBackToFixedPath()
    {
        // With that header present discovery would succeed, and there would be no error to
        // compare.
        if (QFileInfo::exists("/src/engine/runtime/ps2_runtime.h"))
            QSKIP("this machine has /src/engine/runtime/ps2_runtime.h");
        QTemporaryDir dir;
        layOutTree(dir.path());
        // The whole folder goes, not just the header. An include/ that lacks the header is still
        // the one reported, as missingPieces shows; only its absence leads to the fixed path.
        QDir(dir.path() + "/include").removeRecursively();
        QString error;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &error);
        QCOMPARE(error, QStringLiteral("en-têtes du moteur introuvables : /src/engine"));
        QCOMPARE(t.engineInclude, QStringLiteral("/src/engine"));
    }

    void compilerChoice_data()
    {
        QTest::addColumn<bool>("zig");
        QTest::addColumn<bool>("ccSet");
        QTest::addColumn<QByteArray>("cc");
        QTest::addColumn<QStringList>("command"); // %1 is the tools folder
        QTest::addColumn<QString>("label");
        QTest::newRow("plain cc") << false << false << QByteArray() << QStringList{"cc"} << "cc";
        QTest::newRow("empty CC") << false << true << QByteArray() << QStringList{"cc"} << "cc";
        // CC is not split at spaces: the value becomes one program name, option included.
        QTest::newRow("CC with an option stays one element")
            << false << true << QByteArray("gcc-12 -m64") << QStringList{"gcc-12 -m64"} << "gcc-12 -m64";
        // The label puts a fixed word in place of the tools folder, while the command holds the
        // real path.
        QTest::newRow("zig wins over CC") << true << true << QByteArray("clang")
                                          << QStringList{"%1/toolchain/zig/zig", "cc"}
                                          << "<paquet>/toolchain/zig/zig cc";
    }
    void compilerChoice()
    {
        QFETCH(bool, zig);
        QFETCH(bool, ccSet);
        QFETCH(QByteArray, cc);
        QFETCH(QStringList, command);
        QFETCH(QString, label);
        QTemporaryDir dir;
        layOutTree(dir.path(), zig);
        // constData() of an empty QByteArray points to an empty string, never null. That keeps the
        // "empty CC" row, a variable set to nothing, apart from "plain cc", where it is unset.
        EnvGuard env("CC", ccSet ? cc.constData() : nullptr);
        QString error;
        const qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path(), &error);
        QCOMPARE(error, QString());
        QStringList expected;
        for (const QString& c : command)
            expected << (c.contains("%1") ? c.arg(dir.path()) : c);
        QCOMPARE(t.compilerCommand, expected);
        QCOMPARE(t.compilerLabel, label);
    }

    void zigLabelDoesNotDependOnTheFolder()
    {
        QTemporaryDir a, b;
        layOutTree(a.path(), true);
        layOutTree(b.path() + "/deeper/still", true);
        const qvrl::ToolSet ta = qvrl::ToolSet::discover(a.path());
        const qvrl::ToolSet tb = qvrl::ToolSet::discover(b.path() + "/deeper/still");
        // Makes sure the two real paths differ, without which equal labels would prove nothing.
        QVERIFY(ta.zig != tb.zig);
        QCOMPARE(ta.compilerLabel, tb.compilerLabel);
        QCOMPARE(ta.cpuSignature, tb.cpuSignature);
    }

    void legacyLauncher()
    {
        QTemporaryDir dir;
        layOutTree(dir.path());
        // Discovered once, before any launcher exists. The later answers change with the files, so
        // findLegacyLauncher looks at the disk on each call.
        qvrl::ToolSet t = qvrl::ToolSet::discover(dir.path());
        QCOMPARE(t.findLegacyLauncher(), QString());
        // A folder of that name does not count.
        QDir().mkpath(dir.path() + "/ps2-veyra");
        QCOMPARE(t.findLegacyLauncher(), QString());
        touch(dir.path() + "/bin/ps2-veyra");
        QCOMPARE(t.findLegacyLauncher(), dir.path() + "/bin/ps2-veyra");
        // Tirbeau in the launcher's folder comes before ps2-veyra in bin/.
        touch(dir.path() + "/Tirbeau");
        QCOMPARE(t.findLegacyLauncher(), dir.path() + "/Tirbeau");
        // The folder made earlier must go before a file can take its name. Afterwards all three
        // candidates exist, and the order is ps2-veyra in root, Tirbeau in root, then ps2-veyra in
        // bin/.
        QDir(dir.path() + "/ps2-veyra").removeRecursively();
        touch(dir.path() + "/ps2-veyra");
        QCOMPARE(t.findLegacyLauncher(), dir.path() + "/ps2-veyra");
    }

    void commandLines()
    {
        qvrl::ToolSet t;
        t.compilerCommand = QStringList{"/opt/zig/zig", "cc"};
        t.engineInclude = QString::fromUtf8("/opt/outils é/include");
        t.importLibrary = "/opt/bin/ps2-kindra.dll.a";
        // Spaces and accents stay inside their list element without quotes, because each element
        // is one argument.
        QCOMPARE(t.compileArguments("/w/source/a é.c", "/w/build/obj/a é.c.o.new"),
                 (QStringList{"/opt/zig/zig", "cc", "-std=c11", "-O2", "-w", "-march=native", "-ffp-contract=off",
                              "-fPIC", QString::fromUtf8("-I/opt/outils é/include"), "-c",
                              QString::fromUtf8("/w/source/a é.c"), "-o",
                              QString::fromUtf8("/w/build/obj/a é.c.o.new")}));
        // Objects keep the order given, b before a, and the import library follows them.
        QCOMPARE(t.linkArguments({"/o/b.c.o", "/o/a.c.o"}, "/w/build/game.dll.new"),
                 (QStringList{"/opt/zig/zig", "cc", "-shared", "/o/b.c.o", "/o/a.c.o", "/opt/bin/ps2-kindra.dll.a",
                              "-o", "/w/build/game.dll.new"}));
        // Without an import library its argument is left out altogether, not passed as an empty
        // one.
        t.importLibrary.clear();
        t.compilerCommand = QStringList{"cc"};
        QCOMPARE(t.linkArguments({}, "out.so"), (QStringList{"cc", "-shared", "-o", "out.so"}));

        QStringList many;
        for (int i = 0; i < 500; ++i)
            many << QString("/o/u%1.c.o").arg(i);
        // 500 objects plus "cc", "-shared", "-o" and "g" make 504: a long list is passed whole.
        QCOMPARE(t.linkArguments(many, "g").size(), 504);
    }

    void includeArgumentLimit()
    {
        qvrl::ToolSet t;
        t.compilerCommand = QStringList{"cc"};
        // 1029 bytes of UTF-8 fit ("-I" + path + NUL = 1032); one more does not.
        // "é" is two bytes: the limit counts bytes, not characters.
        t.engineInclude = "/" + QString(1026, 'x') + QString::fromUtf8("é");
        QCOMPARE(t.engineInclude.toUtf8().size(), 1029);
        // "cc", six fixed flags, the -I argument, "-c", the source, "-o" and the output make 12.
        QCOMPARE(t.compileArguments("s.c", "o").size(), 12);
        t.engineInclude += "y";
        // Past the limit the whole list is empty, not cut short, so a caller must check for an
        // empty list before starting anything.
        QVERIFY(t.compileArguments("s.c", "o").isEmpty());
    }

    void stringList()
    {
        // The null pointer ends the array. The empty string before it is a real argument and must
        // be kept, and the bytes are read as UTF-8.
        const char* argv[] = {"a", "\xc3\xa9t\xc3\xa9", "", nullptr};
        QCOMPARE(qvrl::toStringList(argv), (QStringList{"a", QString::fromUtf8("été"), ""}));
        QCOMPARE(qvrl::toStringList(nullptr), QStringList());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestToolSet)
#include "tst_toolset.moc"
