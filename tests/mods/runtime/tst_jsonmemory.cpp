// The runtime layer's JSON reader as the process's memory shows it: on texts
// of mod.json's size and of every dense shape, what a parse holds at its peak
// and what its tree holds stay within the figures of json.h, and once the
// tree is released the process holds nothing more than before the parse, as
// /proc/self/status reports it (and, in the sanitizer build, as the heap
// itself counts it); and the tree of the largest text lies in the heap, not
// in mappings made for it.
#include "mods/runtime/json.h"

#include <QtTest>

#include "support/allocations.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

// The address sanitizer would hold freed blocks in its quarantine, which the
// resident size would count as the reader's: here they go back at once.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "quarantine_size_mb=0";
}

namespace {

// A field of /proc/self/status in bytes, or -1.
long long statusBytes(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long long kib = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kib = std::atoll(line + n + 1);
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

// Sets the peak resident size (VmHWM) back to the current one.
bool resetPeak()
{
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0)
        return false;
    const bool done = write(fd, "5", 1) == 1;
    close(fd);
    return done;
}

// `element` repeated, comma-separated, inside brackets, until the text
// nearly reaches size bytes.
QByteArray repeated(const QByteArray& open, const QByteArray& element, const QByteArray& close, qsizetype size)
{
    QByteArray text = open;
    text.reserve(size);
    while (text.size() + element.size() + close.size() + 1 < size) {
        if (text.size() > open.size())
            text += ',';
        text += element;
    }
    return text + close;
}

// An object of distinct keys as short as they can be.
QByteArray shortKeys(qsizetype size)
{
    QByteArray text = "{";
    text.reserve(size);
    for (int i = 0; text.size() + 16 < size; ++i) {
        if (i)
            text += ',';
        // 90 letters from '#' on, with '}' standing for the backslash.
        QByteArray key;
        for (int v = i;; v /= 90) {
            const char c = char('#' + v % 90);
            key += c == '\\' ? '}' : c;
            if (v < 90)
                break;
        }
        text += '"' + key + "\":1";
    }
    return text + "}";
}

struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// The main heap of the C library's allocator, from /proc/self/maps; empty
// when there is none.
Range heapRange()
{
    Range heap;
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return heap;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long start = 0, end = 0;
        if (std::strstr(line, "[heap]") && std::sscanf(line, "%llx-%llx", &start, &end) == 2)
            heap = {std::uintptr_t(start), std::uintptr_t(end)};
    }
    std::fclose(f);
    return heap;
}

// The lowest address and the end of the highest one of the tree's nodes
// and strings below the root, which lies at the start of its first block.
std::pair<std::uintptr_t, std::uintptr_t> treeBounds(const JsonNode* root)
{
    std::uintptr_t lowest = std::uintptr_t(root), highest = std::uintptr_t(root + 1);
    const auto take = [&](const void* p, std::size_t bytes) {
        lowest = std::min(lowest, std::uintptr_t(p));
        highest = std::max(highest, std::uintptr_t(p) + bytes);
    };
    std::vector<const JsonNode*> open{root};
    while (!open.empty()) {
        const JsonNode* node = open.back();
        open.pop_back();
        if (node->kind == JSON_STRING)
            take(node->string, node->count + 1);
        if (node->kind != JSON_ARRAY && node->kind != JSON_OBJECT)
            continue;
        if (node->count)
            take(node->children, node->count * sizeof(JsonNode));
        for (std::uint64_t i = 0; i < node->count; ++i) {
            open.push_back(node->children + i);
            if (node->kind == JSON_OBJECT) {
                take(node->keys + i, sizeof(char*));
                take(node->keys[i], std::strlen(node->keys[i]) + 1);
            }
        }
    }
    return {lowest, highest};
}

QByteArray modJson(qsizetype size)
{
    QByteArray text = "{\"id\": \"big.mod\", \"name\": \"Gros mod\", \"version\": \"1.0\", \"patches\": [\n";
    for (unsigned i = 0; text.size() + 200 < size; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s  {\"address\": \"0x%06X\", \"type\": \"u32\", \"value\": %u, \"if\": {\"equals\": \"0x%08X\"}}",
                      i ? ",\n" : "", (i * 4u) & 0xFFFFFFu, i * 2654435761u, ~i);
        text += line;
    }
    return text + "\n]}";
}

} // namespace

class TestJsonMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The reader's code and the C library's first pages are faulted in
        // before anything is measured.
        JsonNode* root = json_parse("{\"a\":[1,\"b\"]}", 13, nullptr, 0);
        QVERIFY(root);
        json_free(root);
        if (statusBytes("VmRSS") < 0 || statusBytes("VmHWM") < 0)
            QSKIP("/proc/self/status gives no VmRSS or VmHWM");
        if (!resetPeak())
            QSKIP("the kernel does not let the process reset its peak resident size (/proc/self/clear_refs)");
    }

    void withinTheHeaderFigures_data()
    {
        QTest::addColumn<QByteArray>("text");
        const qsizetype mib = 1024 * 1024;
        QTest::newRow("one-digit numbers, the densest") << repeated("[", "1", "]", mib);
        // Element counts just past a power of two leave the stack of
        // elements nearly half empty when the array closes.
        QTest::newRow("one-digit numbers, 2^18 + 1 of them") << "[" + QByteArray("1,").repeated(262144) + "1]";
        QTest::newRow("empty strings") << repeated("[", "\"\"", "]", mib);
        QTest::newRow("one-element arrays") << repeated("[", "[1]", "]", mib);
        QTest::newRow("numbers one level down") << repeated("[[", "1", "]]", mib);
        QTest::newRow("arrays of six numbers") << repeated("[", "[1,1,1,1,1,1]", "]", mib);
        QTest::newRow("one object of short keys") << shortKeys(mib);
        QTest::newRow("objects of seventeen keys")
            << repeated("[", "{\"a\":1,\"b\":1,\"c\":1,\"d\":1,\"e\":1,\"f\":1,\"g\":1,\"h\":1,\"i\":1,\"j\":1,"
                             "\"k\":1,\"l\":1,\"m\":1,\"n\":1,\"o\":1,\"p\":1,\"q\":1}", "]", mib);
        QTest::newRow("mod.json of 1 MiB") << modJson(mib);
        QTest::newRow("mod.json of 4 KiB") << modJson(4096);
        // The largest text, whose tree takes several blocks of the largest size.
        QTest::newRow("mod.json of 16 MiB") << modJson(16 * mib);
    }
    void withinTheHeaderFigures()
    {
        QFETCH(QByteArray, text);
        const long long n = text.size();
        // The figures of json.h.
        const long long peakLimit = 48 * n + 128 * 1024;
        const long long treeLimit = 32 * n + 128 * 1024;

        malloc_trim(0);
        const long long before = statusBytes("VmRSS");
        QVERIFY(resetPeak());
        JsonNode* root = nullptr;
        long long peak = 0, tree = 0, heapPeak = 0, heapTree = 0;
        bool counted = false;
        {
            testsupport::HeapPeak heap;
            char message[200];
            root = json_parse(text.constData(), std::uint64_t(n), message, sizeof message);
            QVERIFY2(root, message);
            peak = statusBytes("VmHWM") - before;
            malloc_trim(0); // the stacks' blocks, freed, go back
            tree = statusBytes("VmRSS") - before;
            counted = heap.recording();
            heapPeak = (long long)heap.bytes();
            heapTree = (long long)heap.held();
        }
        json_free(root);
        malloc_trim(0);
        const long long kept = statusBytes("VmRSS") - before;

        const QString figures = QString("text %1 B: peak %2 B (at most %3), tree %4 B (at most %5), kept %6 B")
                                    .arg(n).arg(peak).arg(peakLimit).arg(tree).arg(treeLimit).arg(kept);
        qInfo("%s", qPrintable(figures));
        QVERIFY2(peak <= peakLimit && tree <= treeLimit, qPrintable(figures));
        if (counted) {
            const QString heapFigures = QString("heap: peak %1 B, tree %2 B").arg(heapPeak).arg(heapTree);
            qInfo("%s", qPrintable(heapFigures));
            QVERIFY2(heapPeak <= peakLimit && heapTree <= treeLimit, qPrintable(heapFigures));
        }
        // Nothing stays but what the allocator keeps of its small blocks.
        QVERIFY2(kept <= 1024 * 1024, qPrintable(figures));
    }

    // The tree of the largest text, parsed after a first one, lies in the C
    // library's heap, where later parses find its room again, and not in
    // mappings of its own whose every page faults in afresh on each parse:
    // where that allocator serves the program, every node and string of the
    // tree is inside the heap; in any build, no block the reader asks for
    // passes the largest mapping threshold the allocator ever sets
    // (mallopt(3): 4 MiB times the size of a long on 64-bit systems, 512 KiB
    // on 32-bit ones).
    void largeTreesLieInTheHeap()
    {
        const QByteArray text = modJson(16 * 1024 * 1024);
        json_free(json_parse(text.constData(), std::uint64_t(text.size()), nullptr, 0)); // the first large parse
        testsupport::LargestAllocation seen;
        JsonNode* root = json_parse(text.constData(), std::uint64_t(text.size()), nullptr, 0);
        QVERIFY(root);
        const std::size_t largest = seen.bytes();
        const auto [lowest, highest] = treeBounds(root);
        const Range heap = heapRange();
        json_free(root);

        if (testsupport::cLibraryAllocator()) {
            QVERIFY2(heap.start < heap.end, "no [heap] in /proc/self/maps");
            QVERIFY2(lowest >= heap.start && highest <= heap.end,
                     qPrintable(QString("tree at %1-%2, heap at %3-%4")
                                    .arg(lowest, 0, 16).arg(highest, 0, 16).arg(heap.start, 0, 16).arg(heap.end, 0, 16)));
        }
        const std::size_t thresholdMax = sizeof(long) >= 8 ? 4 * 1024 * 1024 * sizeof(long) : 512 * 1024;
        if (seen.recording())
            QVERIFY2(largest < thresholdMax, qPrintable(QString("a request of %1 bytes").arg(largest)));
    }
};

QTEST_GUILESS_MAIN(TestJsonMemory)
#include "tst_jsonmemory.moc"
