// Listing speed of the mods manager (ModManager::list: the folder scan, every
// mod.json read and parsed, every .zip opened, mods.ini applied) against the
// same reads done by Python's zipfile and json, timed inside one Python
// process so that its start-up is left out. The mods folder holds 500 entries:
// folder mods, archive mods whose deflated mod.json lies among 2,000 texture
// entries, and bare texture packs of 2,000 entries; the scan stops at 64 mods.
// Prints both times, Python's over ours (goal: list at least 2x faster) and
// "ratio R (goal <= 0.50)", R being our time over Python's.
#include "core/paths.h"
#include "mods/modmanager.h"
#include "support/isotools.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

const char* kMakeFolder = R"(
import json, os, sys, zipfile
mods, count, textures = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(mods, exist_ok=True)
png = b'\x89PNG\r\n\x1a\n' + bytes(40)
def texture_names(seed):
    return ['textures/%016x.png' % ((seed * 1000003 + k) * 2654435761 % (1 << 64)) for k in range(textures)]
state = []
for i in range(count):
    name = 'e%03d' % i
    mod = {'format': 1, 'id': 'mod-%03d' % i, 'name': 'Mod %d' % i, 'version': '1.0', 'author': 'bench',
           'description': 'x' * 200, 'enabled_by_default': i % 2 == 0,
           'patches': [{'address': 0x100000 + 4 * k, 'value': k} for k in range(16)]}
    kind = i % 3
    if kind == 0:
        os.makedirs(os.path.join(mods, name))
        with open(os.path.join(mods, name, 'mod.json'), 'w') as f:
            json.dump(mod, f, indent=2)
    else:
        with zipfile.ZipFile(os.path.join(mods, name + '.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
            names = texture_names(i)
            for k, t in enumerate(names):
                if kind == 1 and k == len(names) // 2:
                    z.writestr('mod.json', json.dumps(mod, indent=2))
                z.writestr(t, png)
    state.append('mod-%03d=%d' % (i, i % 4 != 0))
with open(os.path.join(mods, '..', 'mods.ini'), 'w') as f:
    f.write('# Mods switched on (1) or off (0), DEC-101; highest priority first (the line order is the load order)\n')
    f.write('\n'.join(reversed(state)) + '\n')
)";

// The reads ModManager::list does, in Python: names in byte order, at most 64
// mods, mod.json of a folder or an archive (a bare pack otherwise), mods.ini
// for on/off and order. Prints the best time of the rounds in seconds.
const char* kPythonList = R"(
import json, os, sys, time, zipfile
mods, ini, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
def listing():
    try:
        with open(ini, 'rb') as f:
            state = f.read(1048577)
        if len(state) > 1048576:
            state = b''
    except OSError:
        state = b''
    order, on = {}, {}
    for line in state.split(b'\n'):
        line = line.rstrip(b' \r')
        if line.startswith(b'#') or len(line) < 3 or line[-2:] not in (b'=0', b'=1'):
            continue
        key = line[:-2].decode('utf-8', 'replace')
        order.setdefault(key, len(order))
        on[key] = line[-1:] == b'1'
    names = sorted(os.listdir(mods), key=lambda n: n.encode('utf-8', 'surrogateescape'))
    found = []
    seen = set()
    for n in names:
        if len(found) == 64:
            break
        if n.startswith('.'):
            continue
        p = os.path.join(mods, n)
        if os.path.isfile(p) and len(n) > 4 and n.lower().endswith('.zip'):
            data = None
            try:
                with zipfile.ZipFile(p) as z:
                    try:
                        data = z.read('mod.json')
                    except KeyError:
                        pass
            except zipfile.BadZipFile:
                pass
            mod = json.loads(data) if data is not None else {'id': 'pack-' + n[:-4].lower(), 'name': n[:-4]}
        elif os.path.isdir(p):
            try:
                with open(os.path.join(p, 'mod.json'), 'rb') as f:
                    mod = json.loads(f.read())
            except OSError:
                continue
        else:
            continue
        if mod['id'] in seen:
            continue
        seen.add(mod['id'])
        mod['enabled'] = on.get(mod['id'], mod.get('enabled_by_default', False))
        found.append(mod)
    found.sort(key=lambda m: (order.get(m['id'], 1 << 32), m['id']))
    return found
best = 1e30
for _ in range(rounds):
    t0 = time.perf_counter()
    got = listing()
    best = min(best, time.perf_counter() - t0)
print(len(got), best)
)";

} // namespace

int main()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/data";
    const QString mods = qvrl::paths::modsDir(root);
    QString error;
    if (!testsupport::runTool("python3", {"-c", kMakeFolder, mods, "500", "2000"}, nullptr, &error, 600000)) {
        std::printf("cannot build the mods folder: %s\n", qPrintable(error));
        return 1;
    }
    const int rounds = 20;
    const qvrl::ModManager manager(root, qvrl::paths::backupsDir(root));
    QStringList warnings;
    const qsizetype listed = manager.list(&warnings).size();
    double ours = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (manager.list().size() != listed)
            return 1;
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    QByteArray out;
    if (!testsupport::runTool("python3", {"-c", kPythonList, mods, qvrl::paths::modsStatePath(root), QString::number(rounds)},
                              &out, &error, 600000)) {
        std::printf("the Python listing failed: %s\n", qPrintable(error));
        return 1;
    }
    const QList<QByteArray> fields = out.trimmed().split(' ');
    const int theirCount = fields.value(0).toInt();
    const double theirs = fields.value(1).toDouble();
    std::printf("mods folder of 500 entries (2,000 texture entries per archive), %lld mods listed, %lld warning(s)\n",
                static_cast<long long>(listed), static_cast<long long>(warnings.size()));
    std::printf("ModManager::list        %8.2f ms\n", ours * 1000.0);
    std::printf("Python zipfile + json   %8.2f ms  (%d mods)\n", theirs * 1000.0, theirCount);
    std::printf("Python / ModManager::list  %.2fx (goal: at least 2x)\n", theirs / ours);
    std::printf("ModManager::list / Python zipfile + json: ratio %.2f (goal <= 0.50)\n", ours / theirs);
    return listed == 64 && theirCount == 64 ? 0 : 1;
}
