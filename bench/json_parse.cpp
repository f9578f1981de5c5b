// Reading speed of the runtime layer's JSON reader (parse and release the
// tree) against QJsonDocument::fromJson on the same bytes, in one run: a
// 16 MiB document of mixed values and a 1 MiB mod.json with many patches.
// Prints both speeds and their ratio (above 1.00 means ours is faster).
#include "mods/runtime/json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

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

// The shape of a large mod.json: a header and a long list of memory patches.
QByteArray makeModJson(qsizetype size, std::mt19937& rng)
{
    QByteArray out = "{\n  \"id\": \"bench.mod\",\n  \"name\": \"Gros mod de test\",\n  \"version\": \"1.0.0\",\n"
                     "  \"author\": \"QVR\",\n  \"game\": \"tessarok\",\n  \"priority\": 10,\n"
                     "  \"enabled_by_default\": true,\n  \"patches\": [\n";
    out.reserve(size + 512);
    int n = 0;
    while (out.size() < size - 256) {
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

template <typename F>
double bestSeconds(int rounds, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

bool measure(const char* label, const QByteArray& text, int rounds)
{
    char message[200];
    JsonNode* check = json_parse(text.constData(), std::uint64_t(text.size()), message, sizeof message);
    if (!check) {
        std::printf("%s: our reader refused the document: %s\n", label, message);
        return false;
    }
    json_free(check);
    QJsonParseError error;
    if (QJsonDocument::fromJson(text, &error).isNull()) {
        std::printf("%s: QJsonDocument refused the document: %s\n", label, qPrintable(error.errorString()));
        return false;
    }
    const double ours = bestSeconds(rounds, [&] {
        json_free(json_parse(text.constData(), std::uint64_t(text.size()), nullptr, 0));
    });
    const double theirs = bestSeconds(rounds, [&] {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &e);
        if (doc.isNull())
            std::abort();
    });
    const double mib = double(text.size()) / (1024.0 * 1024.0);
    std::printf("%-28s %8.2f MiB  json_parse %8.1f MiB/s  QJsonDocument %8.1f MiB/s  ratio %.2f\n", label, mib,
                mib / ours, mib / theirs, theirs / ours);
    return true;
}

} // namespace

int main()
{
    std::mt19937 rng(26);
    const QByteArray mixed = makeMixed(16 * 1024 * 1024, rng);
    const QByteArray mod = makeModJson(1024 * 1024, rng);
    bool ok = measure("16 MiB mixed document", mixed, 5);
    ok = measure("1 MiB mod.json", mod, 20) && ok;
    return ok ? 0 : 1;
}
