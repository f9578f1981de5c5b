// Start-up time of the launcher: from the start of the process to the main window
// shown, with a library of 200 projects, beside the same program on an empty data
// folder (the toolkit's own start-up cost), measured in the same run.
#include "core/project.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString launcher()
{
    return QStringLiteral(QVRL_LAUNCHER_DIR "/qvr-launcher");
}

void writeLibrary(const QString& root, int count)
{
    QJsonArray projects;
    for (int i = 0; i < count; ++i) {
        qvrl::Project p;
        p.serial = QStringLiteral("SLES-%1").arg(50000 + i, 5, 10, QLatin1Char('0'));
        p.sha256 = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
        p.id = qvrl::makeProjectId(p.serial, p.sha256);
        p.title = QStringLiteral("Projet %1").arg(i);
        p.gameId = QStringLiteral("qvr1");
        p.platform = QStringLiteral("ps2");
        p.platformName = QStringLiteral("PlayStation 2");
        p.isoPath = QStringLiteral("/nonexistent/disc-%1.iso").arg(i);
        p.isoFileName = QStringLiteral("disc-%1.iso").arg(i);
        p.isoSize = 4700372992LL;
        p.added = p.updated = QDateTime::currentDateTimeUtc();
        projects.append(qvrl::Project::toJson(p));
        QDir().mkpath(root + QStringLiteral("/Library/Games/") + p.id);
    }
    QDir().mkpath(root + QStringLiteral("/Library"));
    QFile f(root + QStringLiteral("/Library/library.json"));
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(QJsonObject{{"projects", projects}, {"version", 1}}).toJson());
}

// Median over several starts of the time to the window shown, and of the whole run.
std::pair<double, double> measure(const QString& root, int runs)
{
    std::vector<double> shown, total;
    QTemporaryDir scratch;
    for (int i = 0; i < runs; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QVR_LAUNCHER_DATA", root);
        env.insert("QVRL_TEST_QUIT", "1");
        env.insert("QVRL_TEST_TIMING", scratch.filePath("t"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        p.start(launcher(), {});
        p.waitForFinished(60000);
        total.push_back(clock.nsecsElapsed() / 1e6);
        QFile t(scratch.filePath("t"));
        t.open(QIODevice::ReadOnly);
        shown.push_back(t.readAll().trimmed().toDouble());
    }
    std::sort(shown.begin(), shown.end());
    std::sort(total.begin(), total.end());
    return {shown[shown.size() / 2], total[total.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = 9;
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    const QString full = dir.filePath("full");
    writeLibrary(full, 200);
    measure(empty, 1); // warm the file cache
    const auto [emptyShown, emptyTotal] = measure(empty, runs);
    const auto [fullShown, fullTotal] = measure(full, runs);
    std::printf("start-up to window shown (median of %d, offscreen):\n", runs);
    std::printf("  empty data folder : %7.1f ms  (whole run %7.1f ms)\n", emptyShown, emptyTotal);
    std::printf("  200 projects      : %7.1f ms  (whole run %7.1f ms)\n", fullShown, fullTotal);
    std::printf("  budget            :   500.0 ms  -> %s\n", fullShown < 500.0 ? "within" : "OVER");
    return 0;
}
