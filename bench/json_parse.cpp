// Reading speed of the runtime layer's JSON reader (parse and release the
// tree) against RapidJSON, simdjson and QJsonDocument on the same bytes, in
// one run: a 16 MiB document of mixed values, a 1 MiB mod.json with many
// patches and 16,384 small mod.json files of about 1 KB.
//
// Each document prints every reader's speed and "ratio R (goal <= 1.00)",
// R being our time over RapidJSON's (best run of each; the runs alternate so
// that every reader sees the same machine load).
//
// Then our time on the large document after each of the others has just
// released a tree of its own, and after the heap was handed back to the
// system: "ratio R (goal <= 1.20)" is the slowest of those over the fastest.
#include "mods/runtime/json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <rapidjson/document.h>
#include <simdjson.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

bool measure(const Documents& d, int rounds)
{
    if (!check(d))
        return false;
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int r = 0; r < rounds; ++r) {
        best[0] = std::min(best[0], timed([&] { ours(d); }));
        best[1] = std::min(best[1], timed([&] { rapid(d); }));
        best[2] = std::min(best[2], timed([&] { simd(d); }));
        best[3] = std::min(best[3], timed([&] { qt(d); }));
    }
    std::printf("%-30s %7.2f MiB  json_parse %7.1f  RapidJSON %7.1f  simdjson %7.1f  QJsonDocument %7.1f MiB/s"
                "  ratio %.2f (goal <= 1.00)\n",
                d.label, d.mib, d.mib / best[0], d.mib / best[1], d.mib / best[2], d.mib / best[3],
                best[0] / best[1]);
    return true;
}

// Our time on d right after each other reader released its tree, after our
// own, and after the heap was trimmed back to the system. A shared machine
// slows down for a second or more at a time, long enough to cover every
// sample of one state over a few rounds; more rounds leave each state a
// sample taken at full speed, while what a state itself costs shows in all.
void measureStates(const Documents& d, int rounds)
{
    struct State {
        const char* name;
        std::function<void()> before;
        double best = 1e30;
    };
    std::vector<State> states;
    states.push_back({"after json_parse", [&] { ours(d); }});
    states.push_back({"after RapidJSON", [&] { rapid(d); }});
    states.push_back({"after simdjson", [&] { simd(d); }});
    states.push_back({"after QJsonDocument", [&] { qt(d); }});
    states.push_back({"after malloc_trim", [] { malloc_trim(0); }});
    for (int r = 0; r < rounds; ++r)
        for (State& s : states) {
            s.before();
            s.best = std::min(s.best, timed([&] { ours(d); }));
        }
    double fastest = 1e30;
    double slowest = 0;
    std::printf("%-30s", d.label);
    for (const State& s : states) {
        std::printf("  %s %.1f ms", s.name, s.best * 1e3);
        fastest = std::min(fastest, s.best);
        slowest = std::max(slowest, s.best);
    }
    std::printf("\nour time whatever ran before: ratio %.2f (goal <= 1.20)\n", slowest / fastest);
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
    const Documents mixed = makeSet("16 MiB mixed document", {makeMixed(16 * 1024 * 1024, rng)});
    const Documents mod = makeSet("1 MiB mod.json", {makeModJson(1024 * 1024, rng)});
    std::vector<QByteArray> smallTexts;
    for (int i = 0; i < 16384; ++i)
        smallTexts.push_back(makeModJson(1024, rng));
    const Documents small = makeSet("16,384 mod.json of 1 KB", std::move(smallTexts));

    bool ok = measure(mixed, 7);
    ok = measure(mod, 30) && ok;
    ok = measure(small, 7) && ok;
    if (ok)
        measureStates(mixed, 15);
    return ok ? 0 : 1;
}
