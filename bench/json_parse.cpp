// Reading speed of the runtime layer's JSON reader (parse and release the
// tree) against RapidJSON, simdjson and QJsonDocument on the same bytes, in
// one run, at the sizes of mod.json (the loader reads at most 1 MiB): a
// 1 MiB document of mixed values, a 1 MiB mod.json with many patches and
// 16,384 small mod.json files of about 1 KB; and the largest text the reader
// accepts, a 16 MiB document of mixed values.
//
// Each document prints every reader's speed and "ratio R (goal <= 1.00)",
// R being our time over RapidJSON's (best run of each; the runs alternate so
// that every reader sees the same machine load). The two mixed documents take
// turns in the same rounds, and the larger then prints our time per byte
// over the 1 MiB document's, "ratio R (goal <= 1.30)": a larger text may
// cost more per byte as it falls out of the processor's caches, not in
// memory the system maps afresh for it on every parse.
#include "mods/runtime/json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <rapidjson/document.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Objects and arrays of names, numbers, words and escaped text, nested a few
// levels, until the text reaches size bytes.
QByteArray makeMixed(qsizetype size, std::mt19937& rng)
{
    static const char* words[] = {"texture", "pack", "disque", "\\u00e9t\\u00e9", "caf\xC3\xA9", "line\\nbreak",
                                  "path\\/to", "q\\\"uote", "mod", "version"};
    QByteArray out = "[";
    out.reserve(size + 4096);
    int item = 0;
    while (out.size() < size - 4096) {
        if (item++)
            out += ",\n";
        out += "{\"id\":" + QByteArray::number(item) + ",\"name\":\"";
        for (int w = 0, n = 1 + int(rng() % 6); w < n; ++w)
            out += QByteArray(words[rng() % 10]) + ' ';
        out += "\",\"value\":" + QByteArray::number(double(rng() % 1000000) / 1000.0, 'g', 9);
        out += ",\"scale\":" + QByteArray::number(double(rng() % 100) * 1e-3, 'e', 3);
        out += ",\"flags\":[true,false,null," + QByteArray::number(rng() % 256) + "]";
        out += ",\"child\":{\"x\":" + QByteArray::number(int(rng() % 2000) - 1000) + ",\"y\":[\"a\",\"b\"]}}";
    }
    out += "]";
    return out;
}

// The shape of a mod.json: a header and a list of memory patches, until the
// text reaches size bytes.
QByteArray makeModJson(qsizetype size, std::mt19937& rng)
{
    QByteArray out = "{\n  \"id\": \"bench.mod\",\n  \"name\": \"Gros mod de test\",\n  \"version\": \"1.0.0\",\n"
                     "  \"author\": \"QVR\",\n  \"game\": \"tessarok\",\n  \"priority\": 10,\n"
                     "  \"enabled_by_default\": true,\n  \"patches\": [\n";
    out.reserve(size + 512);
    int n = 0;
    while (out.size() < size - 256 || n == 0) {
        if (n++)
            out += ",\n";
        char line[256];
        std::snprintf(line, sizeof line,
                      "    {\"address\": \"0x%06X\", \"type\": \"u32\", \"value\": %u, \"once\": %s,"
                      " \"if\": {\"equals\": \"0x%08X\"}}",
                      unsigned(rng() % 0x1FFFFFC) & ~3u, unsigned(rng()), rng() % 2 ? "true" : "false",
                      unsigned(rng()));
        out += line;
    }
    out += "\n  ]\n}\n";
    return out;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <typename F>
double timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return seconds(t0);
}

// One document set: several texts parsed one after the other.
struct Documents {
    const char* label;
    std::vector<QByteArray> texts;
    std::vector<simdjson::padded_string> padded;
    double mib = 0;
};

void ours(const Documents& d)
{
    for (const QByteArray& t : d.texts) {
        JsonNode* root = json_parse(t.constData(), std::uint64_t(t.size()), nullptr, 0);
        if (!root)
            std::abort();
        json_free(root);
    }
}

void rapid(const Documents& d)
{
    for (const QByteArray& t : d.texts) {
        rapidjson::Document doc;
        doc.Parse(t.constData(), std::size_t(t.size()));
        if (doc.HasParseError())
            std::abort();
    }
}

void simd(const Documents& d)
{
    // A parser per run, as each of the others starts from nothing.
    simdjson::dom::parser parser;
    for (const simdjson::padded_string& t : d.padded) {
        simdjson::dom::element root;
        if (parser.parse(t).get(root) != simdjson::SUCCESS)
            std::abort();
    }
}

void qt(const Documents& d)
{
    for (const QByteArray& t : d.texts) {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(t, &e);
        if (doc.isNull())
            std::abort();
    }
}

bool check(const Documents& d)
{
    char message[200];
    for (const QByteArray& t : d.texts) {
        JsonNode* root = json_parse(t.constData(), std::uint64_t(t.size()), message, sizeof message);
        if (!root) {
            std::printf("%s: our reader refused a document: %s\n", d.label, message);
            return false;
        }
        json_free(root);
    }
    return true;
}

// A document set in a measurement, read `repeats` times in each round, with
// the best time of each reader: json_parse, RapidJSON, simdjson, QJsonDocument.
struct Row {
    Row(const Documents* set, int times) : d(set), repeats(times) {}
    const Documents* d;
    int repeats;
    double best[4] = {1e30, 1e30, 1e30, 1e30};
};

// The readers on the sets, taking turns in each round so that all see the
// same machine load; a row printed for each set. False when our reader
// refused a document.
bool measure(std::vector<Row>& rows, int rounds)
{
    for (const Row& row : rows)
        if (!check(*row.d))
            return false;
    for (int r = 0; r < rounds; ++r)
        for (Row& row : rows)
            for (int i = 0; i < row.repeats; ++i) {
                const Documents& d = *row.d;
                row.best[0] = std::min(row.best[0], timed([&] { ours(d); }));
                row.best[1] = std::min(row.best[1], timed([&] { rapid(d); }));
                row.best[2] = std::min(row.best[2], timed([&] { simd(d); }));
                row.best[3] = std::min(row.best[3], timed([&] { qt(d); }));
            }
    for (const Row& row : rows) {
        const Documents& d = *row.d;
        const double* best = row.best;
        std::printf("%-30s %7.2f MiB  json_parse %7.1f  RapidJSON %7.1f  simdjson %7.1f  QJsonDocument %7.1f MiB/s"
                    "  ratio %.2f (goal <= 1.00)\n",
                    d.label, d.mib, d.mib / best[0], d.mib / best[1], d.mib / best[2], d.mib / best[3],
                    best[0] / best[1]);
    }
    return true;
}

bool measure(const Documents& d, int rounds)
{
    std::vector<Row> rows{{&d, 1}};
    return measure(rows, rounds);
}

Documents makeSet(const char* label, std::vector<QByteArray> texts)
{
    Documents d;
    d.label = label;
    d.texts = std::move(texts);
    qsizetype bytes = 0;
    for (const QByteArray& t : d.texts) {
        d.padded.emplace_back(t.constData(), std::size_t(t.size()));
        bytes += t.size();
    }
    d.mib = double(bytes) / (1024.0 * 1024.0);
    return d;
}

} // namespace

int main()
{
    std::mt19937 rng(26);
    const Documents mixed = makeSet("1 MiB mixed document", {makeMixed(1024 * 1024, rng)});
    const Documents mod = makeSet("1 MiB mod.json", {makeModJson(1024 * 1024, rng)});
    std::vector<QByteArray> smallTexts;
    for (int i = 0; i < 16384; ++i)
        smallTexts.push_back(makeModJson(1024, rng));
    const Documents small = makeSet("16,384 mod.json of 1 KB", std::move(smallTexts));
    const Documents large = makeSet("16 MiB mixed document", {makeMixed(16 * 1024 * 1024, rng)});

    // First: after the other documents' rounds, the room they leave in the
    // heap can hide what a reader maps afresh on every parse.
    std::vector<Row> mixedRows{{&large, 1}, {&mixed, 3}};
    bool ok = measure(mixedRows, 10);
    if (ok)
        std::printf("%-30s time per byte over the 1 MiB document's  ratio %.2f (goal <= 1.30)\n", large.label,
                    (mixedRows[0].best[0] / large.mib) / (mixedRows[1].best[0] / mixed.mib));
    ok = measure(mod, 30) && ok;
    ok = measure(small, 7) && ok;
    return ok ? 0 : 1;
}
