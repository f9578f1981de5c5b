// Speed of the mods manager's conflict analysis over 64 enabled folder mods,
// each with 2,000 texture keys (neighbours share 1,000), 64 replaced entries of
// one AFS archive (neighbours share 32, half of them with equal bytes) and 256
// memory patches (neighbours share 128 addresses), beside `openssl dgst
// -sha256` (and sha256sum) over the replacement files the analysis must hash,
// in the same run (goal: within 1.5x of openssl dgst). Then the hostile case: 64 mods of 256 u32 patches at one
// address (goal: under 2 s and 256 MiB of peak memory). Prints every figure.
#include "core/paths.h"
#include "mods/modmanager.h"
#include "support/isotools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

const char* kMakeMods = R"(
import json, os, sys
mods, hostile = sys.argv[1], sys.argv[2] == 'hostile'
os.makedirs(mods, exist_ok=True)
listed = []
for m in range(64):
    d = os.path.join(mods, 'm%02d' % m)
    os.makedirs(d)
    mod = {'format': 1, 'id': 'm%02d' % m, 'name': 'Mod %d' % m, 'enabled_by_default': True}
    if hostile:
        mod['patches'] = [{'address': 4096, 'value': k} for k in range(256)]
    else:
        mod['patches'] = [{'address': 0x100000 + (m * 128 + k) * 4, 'value': k if k % 2 else m} for k in range(256)]
        mod['textures'] = 'tex'
        os.makedirs(os.path.join(d, 'tex'))
        for k in range(m * 1000, m * 1000 + 2000):
            open(os.path.join(d, 'tex', '%016x.png' % (0xabc0000000000000 + k)), 'wb').close()
        files = []
        os.makedirs(os.path.join(d, 'afs'))
        for k in range(64):
            entry = m * 32 + k
            name = 'afs/%d.bin' % entry
            # Equal bytes for even entries, bytes of this mod for odd ones.
            seed = entry if entry % 2 == 0 else entry * 1000 + m
            with open(os.path.join(d, name), 'wb') as f:
                f.write(seed.to_bytes(4, 'little') * 16384)
            files.append({'archive': '/DATA/MENU.AFS', 'entry': entry, 'file': name})
            shared = (k < 32 and m > 0) or (k >= 32 and m < 63)
            if shared:
                listed.append(os.path.join(d, name))
        mod['files'] = files
    with open(os.path.join(d, 'mod.json'), 'w') as f:
        json.dump(mod, f)
with open(os.path.join(mods, '..', 'hashed.txt'), 'w') as f:
    f.write('\n'.join(listed) + ('\n' if listed else ''))
)";

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool makeMods(const QString& root, bool hostile)
{
    QString error;
    if (!testsupport::runTool("python3", {"-c", kMakeMods, qvrl::paths::modsDir(root), hostile ? "hostile" : "normal"},
                              nullptr, &error, 600000)) {
        std::printf("cannot build the mods: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

int main()
{
    QTemporaryDir tmp;
    // The hostile case first, so that the peak memory is its own.
    const QString hostileRoot = tmp.path() + "/hostile";
    if (!makeMods(hostileRoot, true))
        return 1;
    const long before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    const qvrl::ConflictReport hostile = qvrl::ModManager(hostileRoot, hostileRoot + "/b").analyzeConflicts(QString());
    const double hostileSeconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = peakKiB();
    std::printf("hostile: 64 mods x 256 u32 patches at one address: %lld groups, %.3f s (goal < 2 s), "
                "peak memory %.1f MiB (%.1f MiB before; goal < 256 MiB)\n",
                static_cast<long long>(hostile.groups.size()), hostileSeconds, double(peak) / 1024.0,
                double(before) / 1024.0);

    const QString root = tmp.path() + "/normal";
    if (!makeMods(root, false))
        return 1;
    const qvrl::ModManager manager(root, root + "/b");
    double best = 1e30;
    qvrl::ConflictReport report;
    for (int round = 0; round < 3; ++round) {
        timer.restart();
        report = manager.analyzeConflicts(QString());
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    int counts[3] = {0, 0, 0};
    int critical = 0;
    for (const qvrl::ConflictGroup& g : report.groups) {
        ++counts[g.kind];
        critical += g.critical ? 1 : 0;
    }

    // The reference tools over the same files, each in as few processes as
    // xargs makes.
    auto timeTool = [&](const char* command, double* seconds) {
        QByteArray out;
        QString error;
        *seconds = 1e30;
        for (int round = 0; round < 3; ++round) {
            timer.restart();
            if (!testsupport::runTool("sh", {"-c", QStringLiteral("xargs -d '\\n' %1 < \"$1\" > /dev/null").arg(command),
                                             "sh", root + "/hashed.txt"},
                                      &out, &error, 600000)) {
                std::printf("%s failed: %s\n", command, qPrintable(error));
                return false;
            }
            *seconds = std::min(*seconds, double(timer.nsecsElapsed()) / 1e9);
        }
        return true;
    };
    double openssl = 0, sha = 0;
    if (!timeTool("openssl dgst -sha256", &openssl) || !timeTool("sha256sum", &sha))
        return 1;
    std::printf("64 mods: %d texture, %d disc-file (%d critical in all), %d memory groups, %lld warning(s)\n",
                counts[0], counts[1], critical, counts[2], static_cast<long long>(report.warnings.size()));
    std::printf("analyzeConflicts          %8.1f ms\n", best * 1000.0);
    std::printf("openssl dgst (same files) %8.1f ms\n", openssl * 1000.0);
    std::printf("sha256sum (same files)    %8.1f ms\n", sha * 1000.0);
    std::printf("analyzeConflicts / openssl dgst: ratio %.2f (goal <= 1.50)\n", best / openssl);
    return 0;
}
