// Memory patches at run time: priority, bounds, little-endian values and
// conditions, "once" patches and their re-arming.
#include "mods/runtime/patches.h"

#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Zeroing leaves has_if and applied at 0, so the patch starts unconditional and armed.
ModPatch patch(std::uint32_t address, std::uint32_t value, std::uint32_t size = 4, bool once = false)
{
    ModPatch p;
    std::memset(&p, 0, sizeof p);
    p.address = address;
    p.value = value;
    p.size = size;
    p.once = once ? 1 : 0;
    return p;
}

// Works on its own copy and returns it, so it can wrap a patch() call directly inside a list.
ModPatch conditional(ModPatch p, std::uint32_t address, std::uint32_t equals, std::uint32_t size)
{
    p.has_if = 1;
    p.if_address = address;
    p.if_equals = equals;
    p.if_size = size;
    return p;
}

// Records that own vectors of patches, in priority order.
struct Mods {
    // Entry i here backs records[i], whose pointer leads into it. A copied Mods would still point
    // into the original's patches, so use it in place.
    std::vector<std::vector<ModPatch>> patches;
    std::vector<ModRecord> records;
    // Appends at the end, which makes the new mod the lowest in priority so far.
    void add(std::vector<ModPatch> list, bool enabled = true)
    {
        patches.push_back(std::move(list));
        ModRecord r;
        std::memset(&r, 0, sizeof r);
        r.enabled = enabled ? 1 : 0;
        records.push_back(r);
        // Links the earlier records anew too, so no pointer depends on what growth of the outer
        // vector did to its elements. An empty list gives a null pointer with count 0.
        for (std::size_t i = 0; i < records.size(); ++i) {
            records[i].patches = patches[i].empty() ? nullptr : patches[i].data();
            records[i].patch_count = std::uint32_t(patches[i].size());
        }
    }
    // Returns the number of writes made. The applied flags land in the vectors owned here, so they
    // last from one call to the next.
    std::uint32_t apply(std::vector<std::uint8_t>& memory)
    {
        return mods_apply_patches(records.data(), std::uint32_t(records.size()), memory.data(),
                                  std::uint32_t(memory.size()));
    }
};

} // namespace

class TestPatches : public QObject {
    Q_OBJECT

private slots:
    // The first mod in priority order writes last, so its value stays; every
    // write counts, overwritten ones included.
    void priorityWins()
    {
        // Records are walked from last to first: the second mod writes 2 at address 8 and its word
        // at 12, then the first mod replaces the 2 with 1. That makes three writes for two
        // surviving values.
        Mods mods;
        mods.add({patch(8, 1)});
        mods.add({patch(8, 2), patch(12, 0xAABBCCDD)});
        mods.add({patch(8, 3)}, false); // switched off: never written
        // The nonzero fill shows that the three zero bytes after the 1 were really written.
        std::vector<std::uint8_t> memory(32, 0xEE);
        QCOMPARE(mods.apply(memory), 3u);
        QCOMPARE(std::vector<std::uint8_t>(memory.begin() + 8, memory.begin() + 16),
                 (std::vector<std::uint8_t>{1, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
    }

    // Memory is 32 bytes, and a write fits when address + size is at most 32: 30 + 2 passes, 31 +
    // 2 does not.
    void bounds_data()
    {
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("size");
        QTest::addColumn<bool>("written");
        QTest::newRow("u16 at size - 2") << 30u << 2u << true;
        QTest::newRow("u16 at size - 1") << 31u << 2u << false;
        QTest::newRow("u32 at size - 4") << 28u << 4u << true;
        QTest::newRow("u32 at size - 3") << 29u << 4u << false;
        QTest::newRow("u8 at the last byte") << 31u << 1u << true;
        QTest::newRow("u8 at the size") << 32u << 1u << false;
        QTest::newRow("far beyond") << 0x1FFFFFFCu << 4u << false;
    }
    void bounds()
    {
        QFETCH(uint, address);
        QFETCH(uint, size);
        QFETCH(bool, written);
        Mods mods;
        // The value's bytes are 1, 2, 3, 4 from the low end, so a size of 2 must leave 1, 2 and
        // touch nothing further.
        mods.add({patch(address, 0x04030201u, size)});
        std::vector<std::uint8_t> memory(32, 0);
        QCOMPARE(mods.apply(memory), written ? 1u : 0u);
        std::vector<std::uint8_t> expected(32, 0);
        // When the write is refused the loop doesn't run and expected stays zero, so even a partly
        // written value would fail the comparison.
        for (std::uint32_t i = 0; written && i < size; ++i)
            expected[address + i] = std::uint8_t(i + 1); // the low-order bytes, least significant first
        QCOMPARE(memory, expected);
    }

    void conditions_data()
    {
        QTest::addColumn<std::uint32_t>("equals");
        QTest::addColumn<std::uint32_t>("size");
        QTest::addColumn<std::uint32_t>("at");
        QTest::addColumn<bool>("written");
        // Memory holds 11 22 33 44 at 0.
        QTest::newRow("4 bytes read least significant first") << 0x44332211u << 4u << 0u << true;
        QTest::newRow("4 bytes read the other way") << 0x11223344u << 4u << 0u << false;
        // Bytes 1 and 2 hold 22 33, which read as 0x3322; the odd address shows that conditions
        // need no alignment.
        QTest::newRow("2 bytes") << 0x3322u << 2u << 1u << true;
        QTest::newRow("1 byte differs") << 0x12u << 1u << 0u << false;
        // 30 + 4 passes the end at 32. The bytes that do exist there are zero and equal the wanted
        // 0, so only the bounds rule makes this condition fail.
        QTest::newRow("condition outside the memory") << 0u << 4u << 30u << false;
    }
    void conditions()
    {
        QFETCH(std::uint32_t, equals);
        QFETCH(std::uint32_t, size);
        QFETCH(std::uint32_t, at);
        QFETCH(bool, written);
        Mods mods;
        // The target at 16 lies apart from the bytes that conditions read, so the write can't
        // disturb them.
        mods.add({conditional(patch(16, 0x99, 1), at, equals, size)});
        std::vector<std::uint8_t> memory(32, 0);
        memory[0] = 0x11;
        memory[1] = 0x22;
        memory[2] = 0x33;
        memory[3] = 0x44;
        QCOMPARE(mods.apply(memory), written ? 1u : 0u);
        QCOMPARE(memory[16], std::uint8_t(written ? 0x99 : 0));
    }

    // A condition is read when its patch comes up: it sees what lower
    // priorities wrote earlier in the same call.
    void conditionSeesLowerPriorityWrites()
    {
        Mods mods;
        // Address 0 starts at 0 and becomes 5 only through the second mod, which runs first. In
        // the opposite order this condition would fail and the count would be 1.
        mods.add({conditional(patch(4, 7), 0, 5, 4)});
        mods.add({patch(0, 5)});
        std::vector<std::uint8_t> memory(8, 0);
        QCOMPARE(mods.apply(memory), 2u);
        QCOMPARE(memory[4], std::uint8_t(7));
    }

    void onceAndRearm()
    {
        Mods mods;
        // The first patch is "once" and the second is not, so the counts below tell them apart: 2
        // while the first is armed, 1 while it rests.
        mods.add({patch(0, 1, 1, true), patch(1, 2, 1)});
        std::vector<std::uint8_t> memory(4, 0);
        QCOMPARE(mods.apply(memory), 2u);
        QCOMPARE(int(mods.records[0].patches[0].applied), 1);
        QCOMPARE(int(mods.records[0].patches[1].applied), 0); // "always" patches never rest
        // Clearing memory doesn't re-arm a "once" patch, because its state lives in the applied
        // flag: byte 0 stays 0 while byte 1 is written again.
        memory.assign(4, 0);
        QCOMPARE(mods.apply(memory), 1u);
        QCOMPARE(memory, (std::vector<std::uint8_t>{0, 2, 0, 0}));
        // Resetting clears the applied flag, so the next call writes both patches and the one
        // after it only the second.
        mods_reset_patches(&mods.records[0]);
        QCOMPARE(mods.apply(memory), 2u);
        QCOMPARE(memory[0], std::uint8_t(1));
        QCOMPARE(mods.apply(memory), 1u);
        mods_reset_patches(nullptr);
    }

    // A "once" patch whose condition does not hold yet stays armed.
    void onceWaitsForItsCondition()
    {
        Mods mods;
        mods.add({conditional(patch(4, 9, 1, true), 0, 1, 1)});
        std::vector<std::uint8_t> memory(8, 0);
        QCOMPARE(mods.apply(memory), 0u);
        // The flag is set by an actual write, not by an attempt; otherwise the patch would be
        // spent before its condition ever held.
        QCOMPARE(int(mods.records[0].patches[0].applied), 0);
        memory[0] = 1;
        QCOMPARE(mods.apply(memory), 1u);
        // The condition still holds here, so the 0 comes from the applied flag alone.
        QCOMPARE(mods.apply(memory), 0u);
    }

    void nothingToDo()
    {
        std::vector<std::uint8_t> memory(8, 0);
        QCOMPARE(mods_apply_patches(nullptr, 0, memory.data(), 8), 0u);
        // Unlike the null array above, these are enabled records with null patch pointers and a
        // count of 0, which the walk must pass over without reading.
        Mods empty;
        empty.add({});
        empty.add({});
        QCOMPARE(empty.apply(memory), 0u);
        QCOMPARE(memory, std::vector<std::uint8_t>(8, 0));
    }
};

QTEST_GUILESS_MAIN(TestPatches)
#include "tst_patches.moc"
