// Start-up time of the launcher: from the start of the process to the main window
// shown and to its home page painted, and the time of one refresh of the pages,
// with libraries of 200 and 2,000 projects that each have a cover file, beside the
// same program on an empty data folder (the toolkit's own start-up cost), measured
// in the same run.
#include "core/project.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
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
        QImage cover(60, 85, QImage::Format_RGB32);
        cover.fill(QColor::fromHsv(i % 360, 160, 200));
        QDir().mkpath(root + QStringLiteral("/Library/covers"));
        cover.save(root + QStringLiteral("/Library/covers/") + p.id + QStringLiteral(".png"));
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

struct Timing {
    double shown = 0, painted = 0, refresh = 0, total = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Medians over several starts.
Timing measure(const QString& root, int runs)
{
    std::vector<double> shown, painted, refresh, total;
    QTemporaryDir scratch;
    for (int i = 0; i < runs; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains("DISPLAY"))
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
        p.waitForFinished(120000);
        total.push_back(clock.nsecsElapsed() / 1e6);
        QFile t(scratch.filePath("t"));
        t.open(QIODevice::ReadOnly);
        QHash<QByteArray, double> values;
        for (const QByteArray& line : t.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                values.insert(parts[0], parts[1].toDouble());
        }
        shown.push_back(values.value("shown", -1));
        painted.push_back(values.value("painted", -1));
        refresh.push_back(values.value("refresh", -1));
    }
    return {median(shown), median(painted), median(refresh), median(total)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = 7;
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    const QString two = dir.filePath("200");
    const QString many = dir.filePath("2000");
    writeLibrary(two, 200);
    writeLibrary(many, 2000);
    measure(empty, 1); // warm the file cache
    const Timing e = measure(empty, runs);
    const Timing t = measure(two, runs);
    const Timing m = measure(many, 3);
    std::printf("start-up of the launcher (median, %s):\n",
                qEnvironmentVariableIsSet("DISPLAY") ? "X server" : "offscreen");
    std::printf("                     window shown   page painted   one refresh   whole run\n");
    for (const auto& [name, v] : {std::pair{"empty data folder", e}, std::pair{"200 projects     ", t},
                                  std::pair{"2,000 projects   ", m}})
        std::printf("  %s  %9.1f ms   %9.1f ms   %8.1f ms   %7.1f ms\n", name, v.shown, v.painted, v.refresh,
                    v.total);
    std::printf("  budget: first painted page under 500.0 ms with 200 projects -> %s\n",
                t.painted >= 0 && t.painted < 500.0 ? "within" : "OVER");
    // The figures are reported, never judged here; a start that painted
    // nothing, though, measured nothing.
    if (e.painted < 0 || t.painted < 0 || m.painted < 0) {
        std::fprintf(stderr, "a start of the launcher painted no page: no figure\n");
        return 1;
    }
    return 0;
}
