/* Stand-in for the VU1 translator.
 *
 *   ps2-vumorvek <disc image> --out <dir>/vu1.c --split <N> --report <vu1.json>
 *
 * Finds the boot executable through SYSTEM.CNF and collects the VU microprograms
 * that its data segments upload with the VIF "MPG" command. Microprogram k goes
 * to unit <dir>/vu1.NN.c with NN = k mod N; the main unit <dir>/vu1.c runs them
 * all. The output depends on the disc's content and the options only.
 * Failure switches: PS2_VUMORVEK_FAIL (see tools/README.md). */
#include "disc.h"
#include "standin.h"
#include "unitwriter.h"

#include <stdlib.h>
#include <string.h>

/* Scans the data segments of a disc's boot program for VU1 microprogram uploads and writes them as
   C units that replay each one through ps2_rt_vu1_block. The programs are kept in the order found,
   and that index names the arrays and deals the programs out to the units. A main unit calls the
   parts in turn, and the report lists addresses and sizes. The order of these option indices must
   match the opts array in main. */
enum { OPT_OUT, OPT_SPLIT, OPT_REPORT, OPT_COUNT };
enum { MAX_PROGRAMS = 4096 };

typedef struct Microprogram {
    uint32_t addr;      /* destination in VU1 micro memory, in 64-bit words */
    uint32_t *words;    /* two 32-bit words per instruction */
    size_t count;
} Microprogram;

/* Items stand in scan order: by segment, then by position. The first count entries own their
   words, and the words field sums their 32-bit words. */
typedef struct Programs {
    Microprogram items[MAX_PROGRAMS];
    int count;
    size_t words;
} Programs;

/* VIFcode MPG: command 0x4a in bits 24-30, instruction count in bits 16-23 (0 is
 * 256), load address in bits 0-15; the instructions follow. */
static int collect_programs(const BootProgram *p, Programs *out)
{
    memset(out, 0, sizeof *out);
    for (int s = 0; s < p->segment_count; ++s) {
        const BootSegment *seg = &p->segments[s];
        /* Executable segments are passed over, so EE instructions are not mistaken for upload
           commands. */
        if (seg->flags & 1)
            continue;
        size_t n = 0;
        /* Each segment is scanned by itself, so a microprogram cannot run on from one into the
           next. */
        uint32_t *w = words_of(seg->data, seg->filesz, &n);
        if (!w)
            return 0;
        size_t i = 0;
        while (i < n && out->count < MAX_PROGRAMS) {
            const uint32_t code = w[i];
            /* The mask drops bit 31, so a top byte of 0xca matches as well as 0x4a. */
            if (((code >> 24) & 0x7fu) != 0x4au) {
                ++i;
                continue;
            }
            size_t num = (code >> 16) & 0xffu;
            if (num == 0)
                num = 256;
            /* The payload must fit in what is left of the segment. With n = 10 and i = 5 four
               words remain, enough for 2 instructions but not for 3. A word that fails is treated
               as plain data and the scan moves on by one. */
            if (n - i - 1 < num * 2) {
                ++i;
                continue;
            }
            Microprogram *m = &out->items[out->count];
            m->words = malloc(num * 2 * sizeof *m->words);
            /* The count has not been raised yet, so free_programs will visit only finished
               entries; the segment's words are local and must be freed here. */
            if (!m->words) {
                free(w);
                return 0;
            }
            memcpy(m->words, w + i + 1, num * 2 * sizeof *m->words);
            m->count = num * 2;
            m->addr = code & 0xffffu;
            out->words += m->count;
            out->count++;
            /* Skips the payload too, so instruction words are not read as commands. For 0x4a020010
               this copies four words for address 0x10 and moves on by five. */
            i += 1 + num * 2;
        }
        free(w);
    }
    return 1;
}

static void free_programs(Programs *ps)
{
    for (int i = 0; i < ps->count; ++i)
        free(ps->items[i].words);
    ps->count = 0;
}

static int write_part(const Translator *t, long i, const void *ctx)
{
    const Programs *ps = ctx;
    const int digits = t->names.digits;
    char what[256];
    snprintf(what, sizeof what, "VU1 microprograms of %s whose index modulo %ld is %ld", t->prog.boot_name, t->parts,
             i);
    OutFile o;
    if (!unit_begin(&o, &t->names, i, what))
        return 0;
    if (i == 0 && standin_has(&t->sw, "bad-unit"))
        unit_break(&o, t->switch_variable);
    out_printf(&o, "uint32_t ps2_vu1_part%0*ld_uploads;\n\n", digits, i);
    /* Stepping by the number of parts deals the programs out in turn: five programs in two parts
       put 0, 2 and 4 in part 0, and 1 and 3 in part 1. Names keep the overall index, so the calls
       below match these arrays. */
    for (long k = i; k < ps->count; k += t->parts) {
        char name[32];
        snprintf(name, sizeof name, "program%ld", k);
        unit_words(&o, name, ps->items[k].words, ps->items[k].count);
    }
    out_printf(&o, "void ps2_vu1_part%0*ld(ps2_rt *rt)\n{\n    ++ps2_vu1_part%0*ld_uploads;\n", digits, i, digits, i);
    for (long k = i; k < ps->count; k += t->parts)
        out_printf(&o, "    ps2_rt_vu1_block(rt, 0x%04xu, program%ld, %zuu);\n", ps->items[k].addr, k,
                   ps->items[k].count);
    /* With more parts than programs a function may make no call, and this line still uses its
       parameter. */
    out_printf(&o, "    (void)rt;\n}\n");
    return out_close(&o);
}

static int write_main_unit(const Translator *t, long i, const void *ctx)
{
    (void)ctx;
    const int digits = t->names.digits;
    char what[256];
    snprintf(what, sizeof what, "VU1 start of %s", t->prog.boot_name);
    OutFile o;
    if (!unit_begin(&o, &t->names, i, what))
        return 0;
    for (long k = 0; k < t->parts; ++k)
        out_printf(&o, "void ps2_vu1_part%0*ld(ps2_rt *rt);\n", digits, k);
    const int unresolved = standin_has(&t->sw, "unresolved");
    if (unresolved)
        out_printf(&o, "void ps2_host_missing_vu1_service(ps2_rt *rt); /* %s=unresolved */\n", t->switch_variable);
    out_printf(&o, "\nvoid ps2_vu1_main(ps2_rt *rt)\n{\n");
    /* Parts run one after another, so five programs in two parts run as 0, 2, 4, 1, 3. The running
       hash depends on that order, and so on the split. */
    for (long k = 0; k < t->parts; ++k)
        out_printf(&o, "    ps2_vu1_part%0*ld(rt);\n", digits, k);
    if (unresolved)
        out_printf(&o, "    ps2_host_missing_vu1_service(rt);\n");
    out_printf(&o, "}\n");
    return out_close(&o);
}

static int write_report(const Translator *t, const Programs *ps)
{
    OutFile o;
    if (!report_begin(&o, t->opts[OPT_REPORT].value, "ps2-vumorvek-report/1", t))
        return 0;
    /* Addresses are written in decimal here but in hex in the units. The word counts are in 32-bit
       words, two for each instruction. */
    out_printf(&o, "  \"microprograms\": [");
    for (int k = 0; k < ps->count; ++k)
        out_printf(&o, "%s\n    {\"address\": %u, \"words\": %zu}", k ? "," : "", ps->items[k].addr,
                   ps->items[k].count);
    out_printf(&o, "\n  ],\n  \"words\": %zu,\n", ps->words);
    return report_end(&o, t);
}

int main(int argc, char **argv)
{
    standin_init("ps2-vumorvek");
    static const char *const allowed[] = {"no-report", "no-units", "bad-unit", "unresolved", NULL};
    Option opts[OPT_COUNT] = {{"--out", NULL}, {"--split", NULL}, {"--report", NULL}};
    static Translator t = {.switch_variable = "PS2_VUMORVEK_FAIL"};
    const int status = translator_begin(&t, argc, argv, "<disc image> --out <vu1.c> --split <N> --report <vu1.json>",
                                        allowed, opts, OPT_COUNT, OPT_OUT, OPT_SPLIT, "PS2_VUMORVEK_DELAY_MS");
    if (status >= 0)
        return status;

    /* Static because the table of 4096 entries would take a large piece of the stack. */
    static Programs programs;
    /* Finding no microprogram is not a failure: the units are still written and the report has an
       empty list. */
    int ok = collect_programs(&t.prog, &programs);
    if (ok)
        standin_say("boot %s, %d microprograms (%zu words) in %ld units", t.prog.boot_name, programs.count,
                    programs.words, t.parts);
    ok = ok && translator_write_units(&t, write_part, write_main_unit, &programs);
    if (ok && !standin_has(&t.sw, "no-report"))
        ok = write_report(&t, &programs);
    /* Also needed after a failed collection, which leaves the programs copied so far in the table. */
    free_programs(&programs);
    return translator_end(&t, ok);
}
