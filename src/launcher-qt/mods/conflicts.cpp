#include "mods/modmanager.h"

#include "core/recordfield.h"
#include "disc/ps2/sha256.h"
#include "mods/runtime/modsfolder.h"
#include "mods/runtime/texpacks.h"
#include "mods/runtime/zipreader.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace qvrl {

namespace {

// Largest replacement file read to compare two mods' contents.
constexpr uint64_t kMaxReplacementSize = 536870912;
// Threads that hash replacement files beside the texture analysis, and the
// piece each reads at a time.
constexpr std::size_t kHashThreads = 4;
constexpr std::size_t kReadPiece = std::size_t(1) << 18;

// The AFS overlay compares archive names with ASCII case folding only: Unicode
// upper-casing would merge names the game runner keeps apart ("é" and "É").
QString asciiUpper(QString text)
{
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return text;
}

bool samePatch(const ModPatch& a, const ModPatch& b)
{
    if (a.address != b.address || a.size != b.size || a.value != b.value || (a.has_if != 0) != (b.has_if != 0))
        return false;
    return !a.has_if || (a.if_address == b.if_address && a.if_size == b.if_size && a.if_equals == b.if_equals);
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The digest of one replacement file, or none where mod_read_file would give
// no bytes (an unsafe path, a missing or irregular file, one over the limit, a
// short read). A folder mod's file is hashed as it is read, never held whole;
// an archive's entry is inflated whole, as the game runner reads it.
std::optional<ps2::Sha256Digest> replacementDigest(const ModRecord& mod, const char* relative,
                                                   std::vector<std::uint8_t>& buffer)
{
    ps2::Sha256 digest;
    if (mod.is_zip) {
        uint64_t size = 0;
        void* data = mod_read_file(&mod, relative, kMaxReplacementSize, &size);
        if (!data)
            return std::nullopt;
        digest.update(ps2::ByteSpan(data, size));
        std::free(data);
        return digest.finish();
    }
    if (!mod_path_is_safe(relative))
        return std::nullopt;
    char joined[MOD_PATH_SIZE + 260];
    const int n = std::snprintf(joined, sizeof joined, "%s/%s", mod.path, relative);
    if (n < 0 || std::size_t(n) >= sizeof joined)
        return std::nullopt; // never cut: a cut path names another file
    const std::unique_ptr<FILE, FileCloser> file(fopen_utf8(joined));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > kMaxReplacementSize)
        return std::nullopt;
    // The size at the opening is what is compared, as a whole read would take it.
    uint64_t left = uint64_t(st.st_size);
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<uint64_t>(left, buffer.size()));
        const ssize_t got = ::read(fileno(file.get()), buffer.data(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        digest.update(ps2::ByteSpan(buffer.data(), uint64_t(got)));
        left -= uint64_t(got);
    }
    return digest.finish();
}

struct SetDeleter {
    void operator()(TexturePackSet* set) const { texpacks_destroy(set); }
};

// The keys each pair of mods has in common, at [i * n + j] for i < j: each
// key is looked up once in all, not once for every pair.
std::vector<QStringList> commonKeysByPair(const std::vector<QSet<QString>>& keys)
{
    const std::size_t n = keys.size();
    QHash<QString, std::vector<int>> owners;
    for (std::size_t m = 0; m < n; ++m) {
        for (const QString& key : keys[m])
            owners[key].push_back(int(m));
    }
    std::vector<QStringList> common(n * n);
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        const std::vector<int>& of = it.value();
        for (std::size_t a = 0; a + 1 < of.size(); ++a) {
            for (std::size_t b = a + 1; b < of.size(); ++b)
                common[std::size_t(of[a]) * n + std::size_t(of[b])].append(it.key());
        }
    }
    return common;
}

void textureGroups(const std::vector<const ModRecord*>& mods, const std::vector<QSet<QString>>& keys,
                   ConflictReport& report)
{
    std::vector<QStringList> shared = commonKeysByPair(keys);
    for (std::size_t i = 0; i + 1 < mods.size(); ++i) {
        for (std::size_t j = i + 1; j < mods.size(); ++j) {
            QStringList& common = shared[i * mods.size() + j];
            if (common.isEmpty())
                continue;
            std::sort(common.begin(), common.end());
            ConflictGroup group;
            group.kind = int(ConflictKind::Textures);
            group.modIds = {fieldText(mods[i]->id), fieldText(mods[j]->id)};
            group.winnerId = group.modIds.first();
            group.itemCount = int(common.size());
            group.text = QStringLiteral("%1 texture(s) en commun (%2%3)")
                             .arg(common.size())
                             .arg(QStringList(common.mid(0, 3)).join(QStringLiteral(", ")),
                                  common.size() >= 4 ? QStringLiteral(", …") : QString());
            report.groups.append(group);
        }
    }
}

// The entries of an archive that two mods or more replace, and whether their
// bytes differ. Hashing the replacement files is the long part of the
// analysis, so it starts on a few threads of its own as soon as the object is
// made, beside the caller's other work; the records must outlive the object.
// Only files of folder mods, read in small pieces, are hashed on those
// threads; an entry with a file inside a .zip (inflated whole, up to the
// size limit) waits for the caller's thread, so that one such file at most
// is held at a time, as before.
class DiscFileHashing {
public:
    struct Item {
        int mod;
        uint32_t file;
    };
    struct Contested {
        const std::pair<QString, uint32_t>* key;
        const std::vector<Item>* items;
        QList<int> mods;
        bool critical = false; // written by the thread that hashed the entry
    };

    DiscFileHashing(const std::vector<const ModRecord*>& mods, const std::atomic<bool>* cancel)
        : mods(mods), cancel(cancel)
    {
        for (std::size_t m = 0; m < mods.size(); ++m) {
            for (uint32_t f = 0; f < mods[m]->file_count; ++f) {
                const ModFileReplacement& r = mods[m]->files[f];
                byEntry[{asciiUpper(fieldText(r.archive)), r.entry}].push_back({int(m), f});
            }
        }
        for (const auto& [key, items] : byEntry) {
            QList<int> modsOfKey;
            for (const Item& item : items) {
                if (!modsOfKey.contains(item.mod))
                    modsOfKey.append(item.mod);
            }
            if (modsOfKey.size() < 2)
                continue;
            const bool inArchive = std::any_of(items.begin(), items.end(),
                                               [&mods](const Item& item) { return mods[std::size_t(item.mod)]->is_zip != 0; });
            (inArchive ? wholeEntries : streamedEntries).push_back(contested.size());
            contested.push_back({&key, &items, modsOfKey});
        }
        const std::size_t helpers = std::min<std::size_t>(
            {kHashThreads, (streamedEntries.size() + 15) / 16, std::max(1u, std::thread::hardware_concurrency())});
        for (std::size_t t = 0; t < helpers; ++t)
            threads.emplace_back([this] { hashStreamedEntries(); });
    }
    ~DiscFileHashing() { stop(); }
    DiscFileHashing(const DiscFileHashing&) = delete;
    DiscFileHashing& operator=(const DiscFileHashing&) = delete;

    // Ends the hashing at once; what it found is then lost.
    void stop()
    {
        abandoned = true;
        join();
    }
    // Helps with what is left and waits for the rest; false when cancelled.
    bool finish()
    {
        // A cancel before this point stops the analysis here, as it would
        // have before the first entry, even when the hashing is already done.
        if (!contested.empty() && cancel && cancel->load()) {
            stop();
            return false;
        }
        std::vector<std::uint8_t> buffer(kReadPiece);
        for (const std::size_t c : wholeEntries) {
            if (!hashEntry(c, buffer))
                break;
        }
        hashStreamedEntries();
        join();
        return !abandoned;
    }
    // In key order; complete once finish returned true.
    const std::vector<Contested>& entries() const { return contested; }

private:
    // Takes the entries of folder mods in turn until none is left.
    void hashStreamedEntries()
    {
        std::vector<std::uint8_t> buffer(kReadPiece);
        for (std::size_t n; (n = nextStreamed.fetch_add(1)) < streamedEntries.size();) {
            if (!hashEntry(streamedEntries[n], buffer))
                return;
        }
    }
    // False once cancelled; the cancel flag is looked at before each entry.
    bool hashEntry(std::size_t c, std::vector<std::uint8_t>& buffer)
    {
        if (abandoned.load() || (cancel && cancel->load())) {
            abandoned = true;
            return false;
        }
        const std::vector<Item>& items = *contested[c].items;
        bool critical = false;
        ps2::Sha256Digest first{};
        for (std::size_t k = 0; k < items.size(); ++k) {
            const ModRecord& mod = *mods[std::size_t(items[k].mod)];
            const std::optional<ps2::Sha256Digest> digest = replacementDigest(mod, mod.files[items[k].file].file, buffer);
            if (!digest) {
                critical = true;
                break;
            }
            if (k == 0)
                first = *digest;
            else if (*digest != first) {
                critical = true;
                break;
            }
        }
        contested[c].critical = critical;
        return true;
    }
    void join()
    {
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }

    const std::vector<const ModRecord*>& mods;
    const std::atomic<bool>* cancel;
    std::map<std::pair<QString, uint32_t>, std::vector<Item>> byEntry;
    std::vector<Contested> contested;
    std::vector<std::size_t> streamedEntries, wholeEntries; // indexes into contested
    std::atomic<std::size_t> nextStreamed{0};
    std::atomic<bool> abandoned{false};
    std::vector<std::thread> threads;
};

// False when cancelled.
bool discFileGroups(const std::vector<const ModRecord*>& mods, DiscFileHashing& hashing, ConflictReport& report)
{
    if (!hashing.finish())
        return false;
    for (const DiscFileHashing::Contested& entry : hashing.entries()) {
        const std::pair<QString, uint32_t>& key = *entry.key;
        const QList<int>& modsOfKey = entry.mods;
        const bool critical = entry.critical;
        ConflictGroup group;
        group.kind = int(ConflictKind::DiscFile);
        for (const int m : modsOfKey)
            group.modIds.append(fieldText(mods[std::size_t(m)]->id));
        group.winnerId = group.modIds.first();
        group.critical = critical;
        group.text = QStringLiteral("%1 entrée %2 %3")
                         .arg(key.first, QString::number(key.second),
                              critical ? QStringLiteral("remplacée par des contenus différents")
                                       : QStringLiteral("remplacée par le même contenu"));
        report.groups.append(group);
    }
    return true;
}

void memoryGroups(const std::vector<const ModRecord*>& mods, ConflictReport& report)
{
    struct Item {
        int mod;
        int patch;
        const ModPatch* p;
    };
    // Items of each byte address, in (mod, patch) order since they are added so.
    std::map<uint32_t, std::vector<Item>> byByte;
    for (std::size_t m = 0; m < mods.size(); ++m) {
        for (uint32_t k = 0; k < mods[m]->patch_count; ++k) {
            const ModPatch& p = mods[m]->patches[k];
            for (uint32_t b = 0; b < p.size; ++b)
                byByte[p.address + b].push_back({int(m), int(k), &p});
        }
    }

    const std::size_t n = mods.size();
    struct Fold {
        qint64 count = 0;
        bool critical = false;
    };
    std::vector<Fold> folds(n * n);
    std::vector<std::pair<int, int>> foldOrder;
    auto fold = [&](int a, int b, qint64 count, bool critical) {
        Fold& f = folds[std::size_t(a) * n + std::size_t(b)];
        if (f.count == 0)
            foldOrder.emplace_back(a, b);
        f.count += count;
        f.critical = f.critical || critical;
    };
    // The items of one mod at one address, with what folding needs to take a
    // whole run against one patch at once: whether all its patches (and all
    // those starting at this address) are the same patch.
    struct Run {
        std::size_t begin, end;
        qint64 starts = 0;
        bool uniform = true, uniformStarts = true;
        const ModPatch* first = nullptr;
        const ModPatch* firstStart = nullptr;
    };
    std::vector<Run> runs;
    int detailed = 0;
    for (const auto& [address, items] : byByte) {
        // Two patches first share the larger of their two addresses: a pair is
        // met there and only there, so no record of met pairs is kept.
        const bool anyStarts = std::any_of(items.begin(), items.end(),
                                           [a = address](const Item& item) { return item.p->address == a; });
        if (!anyStarts || items.size() < 2)
            continue;
        runs.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (runs.empty() || items[runs.back().begin].mod != items[i].mod)
                runs.push_back(Run{i, i, 0, true, true, items[i].p, nullptr});
            Run& run = runs.back();
            run.end = i + 1;
            run.uniform = run.uniform && samePatch(*run.first, *items[i].p);
            if (items[i].p->address == address) {
                ++run.starts;
                if (!run.firstStart)
                    run.firstStart = items[i].p;
                run.uniformStarts = run.uniformStarts && samePatch(*run.firstStart, *items[i].p);
            }
        }
        for (std::size_t ra = 0; ra + 1 < runs.size(); ++ra) {
            for (std::size_t i = runs[ra].begin; i < runs[ra].end; ++i) {
                const Item& a = items[i];
                const bool aStarts = a.p->address == address;
                for (std::size_t rb = ra + 1; rb < runs.size(); ++rb) {
                    const Run& run = runs[rb];
                    if (detailed >= ModManager::kMaxDetailedMemoryGroups) {
                        const qint64 count = aStarts ? qint64(run.end - run.begin) : run.starts;
                        if (count == 0)
                            continue;
                        const bool same = aStarts ? run.uniform && samePatch(*a.p, *run.first)
                                                  : run.uniformStarts && samePatch(*a.p, *run.firstStart);
                        fold(a.mod, items[run.begin].mod, count, !same);
                        continue;
                    }
                    for (std::size_t j = run.begin; j < run.end; ++j) {
                        const Item& b = items[j];
                        if (!aStarts && b.p->address != address)
                            continue;
                        const bool same = samePatch(*a.p, *b.p);
                        if (detailed >= ModManager::kMaxDetailedMemoryGroups) {
                            fold(a.mod, b.mod, 1, !same);
                            continue;
                        }
                        ++detailed;
                        ConflictGroup group;
                        group.kind = int(ConflictKind::MemoryValue);
                        group.modIds = {fieldText(mods[std::size_t(a.mod)]->id), fieldText(mods[std::size_t(b.mod)]->id)};
                        group.winnerId = group.modIds.first();
                        group.critical = !same;
                        group.text = same ? QStringLiteral("même valeur écrite : %1").arg(ModManager::describePatch(*a.p))
                                          : QStringLiteral("mémoire commune : %1 contre %2")
                                                .arg(ModManager::describePatch(*a.p), ModManager::describePatch(*b.p));
                        report.groups.append(group);
                    }
                }
            }
        }
    }
    if (foldOrder.empty())
        return;
    report.warnings.append(QStringLiteral("Trop de recouvrements de mémoire : seuls les %1 premiers sont détaillés.")
                               .arg(ModManager::kMaxDetailedMemoryGroups));
    for (const auto& [a, b] : foldOrder) {
        const Fold& f = folds[std::size_t(a) * n + std::size_t(b)];
        ConflictGroup group;
        group.kind = int(ConflictKind::MemoryValue);
        group.modIds = {fieldText(mods[std::size_t(a)]->id), fieldText(mods[std::size_t(b)]->id)};
        group.winnerId = group.modIds.first();
        group.critical = f.critical;
        group.itemCount = int(std::min<qint64>(f.count, std::numeric_limits<int>::max()));
        group.text = QStringLiteral("%1 autres recouvrements de mémoire").arg(f.count);
        report.groups.append(group);
    }
}

} // namespace

QStringList ConflictReport::criticalLosers() const
{
    QStringList losers;
    for (const ConflictGroup& group : groups) {
        if (!group.critical)
            continue;
        for (qsizetype i = 1; i < group.modIds.size(); ++i) {
            if (!losers.contains(group.modIds[i]))
                losers.append(group.modIds[i]);
        }
    }
    return losers;
}

QString ModManager::describePatch(const ModPatch& patch)
{
    const QString width = patch.size == 1   ? QStringLiteral("u8")
                          : patch.size == 2 ? QStringLiteral("u16")
                                            : QStringLiteral("u32/f32");
    return QStringLiteral("0x%1 (%2) = 0x%3")
        .arg(patch.address, 8, 16, QLatin1Char('0'))
        .arg(width)
        .arg(patch.value, 0, 16);
}

QSet<QString> ModManager::textureKeys(const ModRecord& record, QString* error)
{
    QSet<QString> keys;
    if (!record.texture_only && !record.textures[0])
        return keys;
    const std::unique_ptr<TexturePackSet, SetDeleter> set(texpacks_create());
    if (!set) {
        if (error)
            error->clear();
        return keys;
    }
    char message[400] = {};
    if (record.is_zip) {
        texpacks_add_zip(set.get(), record.path, record.texture_only ? nullptr : record.textures, message,
                         sizeof message);
    } else {
        const QString root = QFile::decodeName(fieldBytes(record.path))
                             + QLatin1Char('/') + fieldText(record.textures);
        // Symbolic links are not followed, the textures folder's own path
        // included: a link to "/" would walk the disk. The runner walks alike.
        std::vector<QByteArray> names;
        if (mods_folder_is_plain(record.path, record.textures)) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            const qsizetype skip = root.size() + 1;
            while (it.hasNext()) {
                const QString relative = it.next().mid(skip);
                if (relative.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                    || relative == QLatin1String("textures.txt"))
                    names.push_back(relative.toUtf8());
            }
        }
        std::vector<const char*> pointers;
        pointers.reserve(names.size());
        for (const QByteArray& name : names)
            pointers.push_back(name.constData());
        texpacks_add_folder(set.get(), QFile::encodeName(root).constData(), pointers.data(),
                            static_cast<uint32_t>(pointers.size()), message, sizeof message);
    }
    const uint32_t hashes = texpacks_count(set.get());
    for (uint32_t i = 0; i < hashes; ++i)
        keys.insert(QStringLiteral("%1").arg(qulonglong(texpacks_hash_at(set.get(), i)), 16, 16, QLatin1Char('0')));
    const uint32_t entries = texpacks_entry_texture_count(set.get());
    for (uint32_t i = 0; i < entries; ++i) {
        EntryTextureName t;
        if (!texpacks_entry_texture_at(set.get(), i, &t))
            continue;
        keys.insert(QStringLiteral("%1/e%2_0x%3_t%4")
                        .arg(fieldText(t.folder).toUpper(), QString::number(t.entry).rightJustified(4, QLatin1Char('0')),
                             QString::number(t.hex_value, 16),
                             QString::number(t.index).rightJustified(3, QLatin1Char('0'))));
    }
    if (keys.isEmpty() && error)
        *error = QString::fromUtf8(message);
    return keys;
}

ConflictReport ModManager::analyzeConflicts(const QString& gameSerial, const ModProgress& progress,
                                            const std::atomic<bool>* cancel) const
{
    ConflictReport report;
    ModRecords records;
    scan(modsDir, readState(), records, nullptr);
    std::vector<const ModRecord*> mods;
    const QByteArray serial = gameSerial.toUtf8();
    for (const ModRecord& record : records) {
        if (mod_loaded_for(&record, serial.constData()))
            mods.push_back(&record);
    }
    const qint64 total = qint64(mods.size()) + 1;
    DiscFileHashing discFiles(mods, cancel);
    auto finish = [&](bool cancelled) {
        discFiles.stop(); // its threads read the records
        report.cancelled = cancelled;
        destroyModRecords(records);
        return report;
    };

    std::vector<QSet<QString>> keys(mods.size());
    for (std::size_t k = 0; k < mods.size(); ++k) {
        if (cancel && cancel->load())
            return finish(true);
        QString error;
        keys[k] = textureKeys(*mods[k], &error);
        if (keys[k].isEmpty() && (mods[k]->texture_only || mods[k]->textures[0]))
            report.warnings.append(QStringLiteral("%1 : aucune texture lisible (%2)").arg(fieldText(mods[k]->id), error));
        if (progress)
            progress(qint64(k) + 1, total);
    }
    textureGroups(mods, keys, report);
    if (!discFileGroups(mods, discFiles, report))
        return finish(true);
    memoryGroups(mods, report);
    if (progress)
        progress(total, total);
    return finish(false);
}

} // namespace qvrl
