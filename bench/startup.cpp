// Start-up time of the launcher: from the start of the process to the main window
// shown and to its home page painted, and the time of one refresh of the pages,
// with libraries of 200, 2,000 and 20,000 projects that each have a cover file,
// beside the same program on an empty data folder (the toolkit's own start-up
// cost), measured in the same run. The starts of the smaller libraries take
// turns with those of the empty folder, so that a busy machine slows both alike.
// Goals: the first painted page with 2,000 projects within 1.25 times the empty
// folder's, one refresh with 2,000 projects within 50 ms, with the home page
// shown and with the library page shown (which builds its rows again), and the
// first paint with 20,000 projects under 2 s.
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
    double shown = 0, painted = 0, refresh = 0, library = 0, total = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One start of the launcher on the data folder at root.
Timing measureOnce(const QString& root)
{
    QTemporaryDir scratch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains("DISPLAY"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QVR_LAUNCHER_DATA", root);
    env.insert("QVRL_TEST_QUIT", "1");
    env.insert("QVRL_TEST_TIMING", scratch.filePath("t"));
    // Without a session's runtime folder the toolkit would make one of its
    // own in the temporary folder and leave it there.
    if (env.value("XDG_RUNTIME_DIR").isEmpty())
        env.insert("XDG_RUNTIME_DIR", scratch.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(launcher(), {});
    p.waitForFinished(120000);
    Timing timing;
    timing.total = clock.nsecsElapsed() / 1e6;
    QFile t(scratch.filePath("t"));
    t.open(QIODevice::ReadOnly);
    QHash<QByteArray, double> values;
    for (const QByteArray& line : t.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(parts[0], parts[1].toDouble());
    }
    timing.shown = values.value("shown", -1);
    timing.painted = values.value("painted", -1);
    timing.refresh = values.value("refresh", -1);
    timing.library = values.value("library", -1);
    return timing;
}

struct Series {
    std::vector<double> shown, painted, refresh, library, total;
    void add(const Timing& t)
    {
        shown.push_back(t.shown);
        painted.push_back(t.painted);
        refresh.push_back(t.refresh);
        library.push_back(t.library);
        total.push_back(t.total);
    }
    Timing medians() const
    {
        return {median(shown), median(painted), median(refresh), median(library), median(total)};
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = 7;
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    const QString two = dir.filePath("200");
    const QString many = dir.filePath("2000");
    const QString huge = dir.filePath("20000");
    writeLibrary(two, 200);
    writeLibrary(many, 2000);
    writeLibrary(huge, 20000);
    measureOnce(empty); // warm the file cache
    measureOnce(many);
    Series e, t, m, h;
    for (int round = 0; round < rounds; ++round) {
        e.add(measureOnce(empty));
        t.add(measureOnce(two));
        m.add(measureOnce(many));
    }
    for (int round = 0; round < 3; ++round)
        h.add(measureOnce(huge));
    const Timing em = e.medians(), tm = t.medians(), mm = m.medians(), hm = h.medians();
    std::printf("start-up of the launcher (median, %s):\n",
                qEnvironmentVariableIsSet("DISPLAY") ? "X server" : "offscreen");
    std::printf("                     window shown   page painted   one refresh   on the library   whole run\n");
    for (const auto& [name, v] : {std::pair{"empty data folder", em}, std::pair{"200 projects     ", tm},
                                  std::pair{"2,000 projects   ", mm}, std::pair{"20,000 projects  ", hm}})
        std::printf("  %s  %9.1f ms   %9.1f ms   %8.1f ms   %11.1f ms   %7.1f ms\n", name, v.shown, v.painted,
                    v.refresh, v.library, v.total);
    // The ratio of each round's pair of starts, then their median: the two
    // starts of one round met the same load.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < e.painted.size(); ++i)
        ratios.push_back(m.painted[i] / e.painted[i]);
    std::printf("first painted page, 2,000 projects / empty data folder: ratio %.2f (goal <= 1.25)\n",
                median(ratios));
    std::printf("one refresh with 2,000 projects: %.1f ms (goal <= 50 ms)\n", mm.refresh);
    std::printf("one refresh with 2,000 projects, library page shown: %.1f ms (goal <= 50 ms)\n", mm.library);
    std::printf("first painted page with 20,000 projects: %.1f ms (goal < 2000 ms)\n", hm.painted);
    std::printf("first painted page with 200 projects: %.1f ms (goal < 500 ms)\n", tm.painted);
    // The figures are reported, never judged here; a start that painted
    // nothing, though, measured nothing.
    if (em.painted < 0 || tm.painted < 0 || mm.painted < 0 || hm.painted < 0) {
        std::fprintf(stderr, "a start of the launcher painted no page: no figure\n");
        return 1;
    }
    if (mm.library < 0) {
        std::fprintf(stderr, "no start of the launcher timed a refresh of the library page: no figure\n");
        return 1;
    }
    return 0;
}
