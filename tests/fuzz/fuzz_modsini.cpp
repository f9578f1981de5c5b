// mods.ini reading and writing: for any text, each mod's state and rank agree
// with one another, sorting keeps every record, and a written state reads
// back the same.

#include "fuzz.h"

#include "mods/runtime/modsini.h"

#include <algorithm>
#include <vector>

// Queries six distinct ids against the text, checks the sorted order by those same queries, then
// writes records out and queries the result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const ids[] = {"a", "b", "mod.one", "x_y-z", "a=1", ""};
    const std::string text = fuzz::cstring(std::string_view(reinterpret_cast<const char*>(data), size));
    // An upper bound for ranks, which count from 0: "a\nb" has two lines, so no rank may exceed 1.
    const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;

    std::vector<ModRecord> mods(6);
    for (std::size_t i = 0; i < mods.size(); ++i) {
        std::memset(&mods[i], 0, sizeof mods[i]);
        std::snprintf(mods[i].id, sizeof mods[i].id, "%s", ids[i]);
        mods[i].enabled = std::uint32_t(i & 1);
        // 7 is the fallback, distinct from off and on, so it reveals an id the text does not set.
        // Such an id must also have rank -1.
        const int on = mods_ini_enabled(text.c_str(), ids[i], 7);
        const int rank = mods_ini_rank(text.c_str(), ids[i]);
        FUZZ_CHECK(on == 0 || on == 1 || on == 7);
        FUZZ_CHECK((on == 7) == (rank == -1));
        FUZZ_CHECK(rank >= -1 && std::size_t(rank + 1) <= lines);
    }

    std::vector<ModRecord> sorted = mods;
    mods_sort_by_ini(sorted.data(), std::uint32_t(sorted.size()), text.c_str());
    // Ranked records must come first in non-decreasing order; once an unranked one is seen, no
    // ranked one may follow.
    int lastRank = 0;
    bool unranked = false;
    for (const ModRecord& m : sorted) {
        const int rank = mods_ini_rank(text.c_str(), m.id);
        if (rank < 0) {
            unranked = true;
        } else {
            FUZZ_CHECK(!unranked && rank >= lastRank);
            lastRank = rank;
        }
    }
    // The ids differ, so a count of exactly one shows that sorting neither dropped nor duplicated
    // a record.
    for (const ModRecord& m : mods)
        FUZZ_CHECK(std::count_if(sorted.begin(), sorted.end(),
                                 [&](const ModRecord& s) { return std::strcmp(s.id, m.id) == 0; })
                   == 1);

    // The four ids that are valid write; an invalid id refuses the whole file.
    static char out[4096];
    FUZZ_CHECK(mods_ini_write(sorted.data(), std::uint32_t(sorted.size()), out, sizeof out) == 0);
    std::vector<ModRecord> valid(mods.begin(), mods.begin() + 4);
    // The low bits of the first four text bytes choose the states, with 0 where the text is too
    // short: "ab" (0x61, 0x62) gives 1, 0, 0, 0.
    for (std::size_t i = 0; i < valid.size(); ++i)
        valid[i].enabled = text.size() > i ? (std::uint8_t(text[i]) & 1) : 0;
    const std::uint64_t n = mods_ini_write(valid.data(), std::uint32_t(valid.size()), out, sizeof out);
    FUZZ_CHECK(n > 0 && n == std::strlen(out));
    for (std::size_t i = 0; i < valid.size(); ++i) {
        FUZZ_CHECK(mods_ini_enabled(out, valid[i].id, 7) == int(valid[i].enabled));
        // Records are written in array order, so the rank read back is the index.
        FUZZ_CHECK(mods_ini_rank(out, valid[i].id) == int(i));
    }
    return 0;
}
