// Disc inspections in the real window: an image chosen through the file dialog
// is inspected on a worker while the ISO page follows it, the report comes back
// to the ISO page, and a registered disc found at a new place is re-linked.
#include "core/labels.h"
#include "core/library.h"
#include "core/logger.h"
#include "core/paths.h"
#include "support/childprocess.h"
#include "support/files.h"
#include "support/ps2disc.h"
#include "support/readrights.h"
#include "support/registereddisc.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "support/workgate.h"
#include "ui/animation.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/isopage.h"
#include "ui/librarypage.h"
#include "ui/mainwindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

void qvrlInitResources();

using namespace qvrl;
using namespace qvrl::ui;
using testsupport::WindowFixture;
using testsupport::busyButton;
using testsupport::checkedNav;
using testsupport::currentPage;

namespace {

bool idle(MainWindow& window)
{
    return !busyButton(&window)->isVisible() && !window.findChild<IsoPage*>()->findChild<QProgressBar*>()->isVisible();
}

} // namespace

class TestMainWindowInspect : public QObject {
    Q_OBJECT

    QTemporaryDir logDir_;
    QTemporaryDir discs_;
    QString disc_; // a small accepted disc, made once

    // What the log got since `from` bytes.
    QString logSince(qint64 from) const
    {
        return QString::fromUtf8(testsupport::readFile(Logger::instance().filePath()).mid(from));
    }
    static qint64 logSize() { return QFileInfo(Logger::instance().filePath()).size(); }

    // A copy of the test disc grown to `size` bytes with a hole, so that hashing
    // it takes a while without filling the disk.
    QString bigDisc(const QString& dir, qint64 size)
    {
        const QString path = dir + QStringLiteral("/big.iso");
        QFile::remove(path);
        if (!QFile::copy(disc_, path))
            return QString();
        QFile file(path);
        if (!file.resize(size))
            return QString();
        return path;
    }

    // Chooses `path` through the dialog, as the home page's button does.
    static void choose(MainWindow& window, const QString& path)
    {
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(path);
        window.chooseIso();
        QCOMPARE(dialogs.pending(), 0);
    }

private slots:
    void initTestCase()
    {
        qvrlInitResources();
        setAnimationsEnabled(false);
        QVERIFY(logDir_.isValid() && discs_.isValid());
        QVERIFY(Logger::instance().open(logDir_.path(), qint64(1) << 30));
        disc_ = discs_.filePath(QStringLiteral("disc.iso"));
        QString error;
        QVRL_SKIP_WITHOUT_MIPS_COMPILER();
        QVERIFY2(testsupport::makePs2Disc(disc_, testsupport::Ps2Disc(), &error), qPrintable(error));
    }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        Theme::apply(*qApp, QStringLiteral("dark"), QString());
    }
    void cleanupTestCase() { Logger::instance().close(); }

    // The road of one image through the window: the dialog, the ISO page while
    // it runs, the report on the page afterwards, kept for "DÉCOMPILER".
    void inspectionShowsItsReport_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("a PS2 disc") << true << "ready";
        QTest::newRow("not a disc") << false << "invalid";
    }
    void inspectionShowsItsReport()
    {
        QFETCH(bool, accepted);
        QFETCH(QString, verdict);
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        QString image = disc_;
        if (!accepted) {
            image = f.root() + QStringLiteral("/notes <b>.iso");
            QVERIFY(testsupport::writeFile(image, QByteArray(5000, 'x')));
        }
        const qint64 logStart = logSize();

        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(image);
        window.findChild<HomePage*>()->selectIsoClicked();
        QCOMPARE(dialogs.requests().size(), 1);
        const auto& request = dialogs.requests().first();
        QCOMPARE(request.caption, QStringLiteral("Choisir l'ISO de votre jeu"));
        QCOMPARE(request.filter, QStringLiteral("Images de disque (*.iso *.bin *.img);;Tous les fichiers (*)"));
        QVERIFY(request.anyName); // whatever is chosen is inspected and explained
        QCOMPARE(request.parent.data(), &window);
        // No folder remembered yet: the downloads folder.
        QCOMPARE(request.startFolder, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));

        auto* isoPage = window.findChild<IsoPage*>();
        QCOMPARE(currentPage(&window), isoPage);
        QCOMPARE(checkedNav(&window), QString());
        QCOMPARE(busyButton(&window)->text(), QStringLiteral("Vérification de l'ISO…"));
        QTRY_VERIFY(idle(window));
        QCOMPARE(currentPage(&window), isoPage);
        QVERIFY(window.lastInspection());
        QCOMPARE(window.lastInspection()->path, QFileInfo(image).canonicalFilePath());
        QCOMPARE(isoVerdictName(window.lastInspection()->verdict), verdict);
        QVERIFY(testsupport::buttonWithText(isoPage, QStringLiteral("Choisir une autre ISO"))->isEnabled());
        QCOMPARE(testsupport::buttonWithText(isoPage, QStringLiteral("DÉCOMPILER"))->isVisible(), accepted);
        const QString log = logSince(logStart);
        QVERIFY2(log.contains(QStringLiteral("vérification de ") + image), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("verdict %1 : %2").arg(verdict, window.lastInspection()->message)),
                 qPrintable(log));
        if (accepted)
            QVRL_VERIFY_SCREENSHOTS(&window, QStringLiteral("iso-report"));

        // The next dialog opens where the image was; the page's own button
        // offers it again now that nothing runs.
        dialogs.answerFile(QString());
        testsupport::buttonWithText(isoPage, QStringLiteral("Choisir une autre ISO"))->click();
        QCOMPARE(dialogs.requests().size(), 2);
        QCOMPARE(dialogs.requests().at(1).startFolder, QFileInfo(image).absolutePath());
        QCOMPARE(currentPage(&window), isoPage); // closed without a choice: nothing
    }

    // A digest from the cache comes as one call with done = total; it has to
    // reach the page although it follows the start within a few milliseconds.
    void digestCacheHitFillsTheBar_data()
    {
        QTest::addColumn<bool>("cacheOn");
        QTest::newRow("cache on") << true;
        QTest::newRow("cache off") << false;
    }
    void digestCacheHitFillsTheBar()
    {
        QFETCH(bool, cacheOn);
        WindowFixture f;
        QVERIFY(f.context().settings.setValue(QStringLiteral("performance/cacheEnabled"), cacheOn));
        QCOMPARE(shaCachePath(f.context()), cacheOn ? paths::digestCachePath(f.root()) : QString());
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        auto* bar = window.findChild<IsoPage*>()->findChild<QProgressBar*>();
        for (int run = 0; run < 2; ++run) {
            choose(window, disc_); // the page starts at 0 before anything is posted
            QSignalSpy values(bar, &QProgressBar::valueChanged);
            QTRY_VERIFY(idle(window));
            QCOMPARE(window.lastInspection()->verdict, IsoVerdict::Ready);
            QCOMPARE(window.lastInspection()->sha256FromCache, cacheOn && run == 1);
            // From 0 to full in one record.
            QCOMPARE(values.size(), 1);
            QCOMPARE(values.at(0).at(0).toInt(), bar->maximum());
            const QString size = formatSize(QFileInfo(disc_).size());
            QCOMPARE(bar->format(), size + QStringLiteral(" / ") + size);
        }
        QCOMPARE(QFile::exists(paths::digestCachePath(f.root())), cacheOn);
    }

    // While an image is read: a second choice is refused before any dialog,
    // the busy button leads back to the ISO page, Escape cancels, and the last
    // report stays the one of the previous, finished inspection.
    void runningInspection_data()
    {
        QTest::addColumn<bool>("withProject");
        QTest::newRow("no project: home page") << false;
        QTest::newRow("a project: its game page") << true;
    }
    void runningInspection()
    {
        QFETCH(bool, withProject);
        WindowFixture f;
        if (withProject)
            f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"), QStringLiteral("États-Unis")});
        const QString big = bigDisc(f.root(), qint64(64) << 30);
        QVERIFY(!big.isEmpty());
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        choose(window, disc_);
        QTRY_VERIFY(idle(window));
        const IsoReport before = *window.lastInspection();

        choose(window, big);
        auto* isoPage = window.findChild<IsoPage*>();
        window.showHome();
        busyButton(&window)->click();
        QCOMPARE(currentPage(&window), isoPage);
        QCOMPARE(checkedNav(&window), QString());
        // Back is no way out while it runs.
        isoPage->back();
        QCOMPARE(currentPage(&window), isoPage);

        {
            testsupport::QueuedFileDialogs dialogs;
            testsupport::ModalBoxes boxes;
            boxes.click(QStringLiteral("OK"));
            window.chooseIso();
            QCOMPARE(boxes.seen().size(), 1);
            const testsupport::ModalBox& box = boxes.seen().first();
            QCOMPARE(box.title, QStringLiteral("Opération en cours"));
            QCOMPARE(box.text,
                     QStringLiteral("Attendez la fin de l'opération en cours (ou annulez-la) avant d'ajouter une ISO."));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.textFormat, Qt::PlainText);
            QVERIFY(dialogs.requests().isEmpty());
        }
        QVERIFY(busyButton(&window)->isVisible());

        const qint64 logStart = logSize();
        testsupport::buttonWithText(isoPage, QStringLiteral("Annuler"))->click();
        QTRY_VERIFY(!busyButton(&window)->isVisible());
        QCOMPARE(currentPage(&window), withProject ? static_cast<QWidget*>(window.findChild<GamePage*>())
                                                   : static_cast<QWidget*>(window.findChild<HomePage*>()));
        QCOMPARE(checkedNav(&window), QStringLiteral("Accueil"));
        QVERIFY(window.lastInspection());
        QCOMPARE(window.lastInspection()->path, before.path);
        QCOMPARE(window.lastInspection()->sha256, before.sha256);
        QVERIFY(logSince(logStart).contains(QStringLiteral("verdict cancelled : Vérification annulée.")));
        // Idle again: a new choice opens the dialog.
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFile(QString());
        window.chooseIso();
        QCOMPARE(dialogs.requests().size(), 1);
    }

    // A file that is there but cannot be read (here behind a link that loops,
    // which stops every user) is not called missing on the ISO page: its
    // "Lecture autorisée" row and the verdict say why.
    void unreadableChoiceIsExplained()
    {
        WindowFixture f;
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        const QString link = f.root() + QStringLiteral("/boucle.iso");
        QVERIFY(QFile::link(link, link));
        choose(window, link);
        QTRY_VERIFY(idle(window));
        const QString reason = QString::fromLocal8Bit(std::strerror(ELOOP));
        QCOMPARE(window.lastInspection()->message, QStringLiteral("Le fichier ne peut pas être lu (%1).").arg(reason));
        auto* isoPage = window.findChild<IsoPage*>();
        QCOMPARE(currentPage(&window), isoPage);
        // The rows of the report show once the event loop has laid them out.
        const auto shown = [isoPage](const QString& text) {
            const QList<QLabel*> labels = isoPage->findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(),
                               [&](QLabel* l) { return l->isVisible() && l->text().contains(text); });
        };
        QTRY_VERIFY(shown(QStringLiteral("Le fichier ne peut pas être lu (%1).").arg(reason)));
        QTRY_VERIFY(shown(QStringLiteral("Lecture autorisée")));
        QVERIFY(!shown(QStringLiteral("introuvable")));
    }

    // The toolkit's dialog as the program shows it to a plain user (root opens
    // every folder): a name typed into a folder that user may not open comes
    // back, to be inspected and explained, where the toolkit's own open dialog
    // keeps its button grey without a word.
    void dialogTakesANameInAFolderThatCannotBeOpened()
    {
        QTemporaryDir dir;
        const QString locked = dir.filePath(QStringLiteral("fermé"));
        const QString disc = locked + QStringLiteral("/jeu.iso");
        QVERIFY(testsupport::writeFile(disc, "iso"));
        QVERIFY(testsupport::letOthersThrough(dir.path(), dir.path()));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        QString why;
        const std::optional<QString> printed =
            testsupport::unprivilegedOutput(QStringLiteral(QVRL_ANYFILE_DIALOG_HELPER), {dir.path(), disc}, &why);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!printed)
            QSKIP(qPrintable(why));
        QCOMPARE(*printed, disc + QLatin1Char('\n'));
    }

    // The window only asks whether a project's image may be read: a refresh
    // of each page opens no disc image on any thread, and an image there but
    // unreadable to this thread is still said to be so on each page.
    void refreshOpensNoDiscImage()
    {
        WindowFixture f;
        f.context().catalogue = {WindowFixture::version(QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                                        QStringLiteral("États-Unis"))};
        const Project p = f.addProject({QStringLiteral("SLUS-21187"), QStringLiteral("qvr1"),
                                        QStringLiteral("États-Unis"), QStringLiteral("Jeu"), ProjectState::Decompiled});
        MainWindow window(f.context(), nullptr, nullptr);
        testsupport::WorkGate gate(p.isoPath); // after the window, whose end waits for the work
        QVERIFY(testsupport::showAndActivate(&window));
        const auto visitEveryPage = [&] {
            window.showLibrary();
            window.showProjectOrHome();
            window.showHome();
        };
        visitEveryPage();
        QVERIFY(!gate.waitHeld(100));
        QVERIFY2(gate.failure().startsWith(QStringLiteral("no thread opened ")), qPrintable(gate.failure()));
        const auto statusInfo = [&] { return window.findChild<QLabel*>(QStringLiteral("statusInfo"))->text(); };
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusText"))->text(),
                 QStringLiteral("ISO vérifiée · prêt à jouer"));

        // Sealed, and this thread without the rights that read it anyway.
        QVERIFY(QFile::setPermissions(p.isoPath, QFileDevice::WriteOwner));
        const auto unseal = qScopeGuard(
            [&] { QFile::setPermissions(p.isoPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
        testsupport::ReadRightsSetAside setAside;
        if (!setAside.isValid())
            QSKIP(qPrintable(setAside.whyNot()));
        visitEveryPage();
        const QString why = QStringLiteral("Le fichier ne peut pas être lu (permissions insuffisantes : lecture du "
                                           "fichier non autorisée).");
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusText"))->text(), QStringLiteral("ISO illisible"));
        QCOMPARE(statusInfo(), why);
        const QList<QLabel*> notes = window.findChild<GamePage*>()->findChildren<QLabel*>();
        QVERIFY(std::any_of(notes.begin(), notes.end(), [&](QLabel* l) {
            return l->text().contains(QStringLiteral("ISO illisible à son emplacement. ") + why);
        }));
        window.showLibrary();
        QVERIFY(window.findChild<LibraryPage*>()->findChild<QListWidget*>()->item(0)->text().endsWith(
            QStringLiteral("  — ISO illisible")));
        QVERIFY(!gate.waitHeld(100));
        QVERIFY2(gate.failure().startsWith(QStringLiteral("no thread opened ")), qPrintable(gate.failure()));
    }

    // A registered disc met at a new place follows it when its old file is
    // gone, and stays where it is while that file still exists.
    void movedDiscIsRelinked()
    {
        WindowFixture f;
        QDir().mkpath(f.root() + QStringLiteral("/old"));
        QDir().mkpath(f.root() + QStringLiteral("/new"));
        QDir().mkpath(f.root() + QStringLiteral("/copy"));
        const QString oldPath = f.root() + QStringLiteral("/old/disc.iso");
        const QString newPath = f.root() + QStringLiteral("/new/disque déplacé.iso");
        const QString copyPath = f.root() + QStringLiteral("/copy/disc.iso");
        QVERIFY(QFile::copy(disc_, oldPath));
        QString error;
        const auto project = testsupport::inspectAndRegister(f.context().library, oldPath, &error);
        QVERIFY2(project, qPrintable(error));
        const QString metadata = paths::metadataPath(project->workspace);
        const QString index = paths::libraryIndexPath(f.root());

        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));
        auto* isoPage = window.findChild<IsoPage*>();

        // The old file still exists: a copy elsewhere is only recognised.
        QVERIFY(QFile::copy(disc_, copyPath));
        qint64 logStart = logSize();
        choose(window, copyPath);
        QTRY_VERIFY(idle(window));
        QCOMPARE(f.context().library.findById(project->id)->isoPath, project->isoPath);
        QVERIFY(!logSince(logStart).contains(QStringLiteral("retrouvée")));
        QVERIFY(testsupport::buttonWithText(isoPage, QStringLiteral("OUVRIR CE JEU"))->isVisible());
        QVERIFY(!testsupport::buttonWithText(isoPage, QStringLiteral("DÉCOMPILER"))->isVisible());

        // Moved away: found again at the new place, on disk as in memory.
        QVERIFY(QFile::rename(oldPath, newPath));
        logStart = logSize();
        choose(window, newPath);
        QTRY_VERIFY(idle(window));
        const QString canonical = QFileInfo(newPath).canonicalFilePath();
        const Project moved = *f.context().library.findById(project->id);
        QCOMPARE(moved.isoPath, canonical);
        QCOMPARE(moved.isoFileName, QStringLiteral("disque déplacé.iso"));
        QVERIFY(moved.updated >= project->updated);
        QVERIFY(testsupport::readFile(metadata).contains(canonical.toUtf8()));
        QVERIFY(testsupport::readFile(index).contains(canonical.toUtf8()));
        Library reloaded(f.root());
        QVERIFY(reloaded.load());
        QCOMPARE(reloaded.findById(project->id)->isoPath, canonical);
        const QString log = logSince(logStart);
        QVERIFY2(log.contains(QStringLiteral("ISO de %1 retrouvée : %2").arg(project->id, canonical)), qPrintable(log));
        QVERIFY(testsupport::buttonWithText(isoPage, QStringLiteral("OUVRIR CE JEU"))->isVisible());

        // The copy again: the project's file exists now, nothing moves.
        choose(window, copyPath);
        QTRY_VERIFY(idle(window));
        QCOMPARE(f.context().library.findById(project->id)->isoPath, canonical);
    }

    // The window goes while its worker reads the image and progress records
    // are on their way: they are dropped, nothing touches the dead window.
    void destroyedMidRun()
    {
        WindowFixture f;
        const QString big = bigDisc(f.root(), qint64(64) << 30);
        QVERIFY(!big.isEmpty());
        auto window = std::make_unique<MainWindow>(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(window.get()));
        choose(*window, big);
        auto* bar = window->findChild<IsoPage*>()->findChild<QProgressBar*>();
        QTRY_VERIFY(bar->value() > 0);
        QElapsedTimer clock;
        clock.start();
        window.reset();
        QVERIFY(clock.elapsed() < 5000); // the worker saw the cancel flag
        QTest::qWait(150); // the pending deliveries run, and find no window
    }

    // Hashing a large image leaves the GUI thread free: the image is read on
    // another thread, after the choice of the file has returned, and the GUI
    // thread never keeps itself busy for 100 ms meanwhile. Busy time, not
    // lateness, so that a loaded machine does not count against the window.
    void guiStaysResponsive()
    {
        WindowFixture f;
        QVERIFY(f.context().settings.setValue(QStringLiteral("performance/cacheEnabled"), false));
        const QString big = bigDisc(f.root(), qint64(1) << 30);
        QVERIFY(!big.isEmpty());
        MainWindow window(f.context(), nullptr, nullptr);
        QVERIFY(testsupport::showAndActivate(&window));

        // The image is read by the work, which waits where it opens it.
        testsupport::WorkGate gate(big);
        // Only while the image is read: the report's arrival is work for the
        // GUI thread by design.
        testsupport::GuiStallProbe probe([&window] { return busyButton(&window)->isVisible(); });
        choose(window, big);
        QVERIFY(busyButton(&window)->isVisible());
        QVERIFY2(gate.waitHeld(), qPrintable(gate.failure()));
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(idle(window), 60000);
        probe.stop();
        QCOMPARE(window.lastInspection()->verdict, IsoVerdict::Ready);
        QCOMPARE(window.lastInspection()->size, qint64(1) << 30);
        QVERIFY2(probe.failure().isEmpty(), qPrintable(probe.failure()));
    }
};

QTEST_MAIN(TestMainWindowInspect)
#include "tst_mainwindow_imagecheck.moc"
