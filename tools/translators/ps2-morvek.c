/* Stand-in for the EE translator.
 *
 *   ps2-morvek <disc image> --select all --out <dir>/module.c --split <N>
 *              --image-out <image.bin> --report <recomp.json>
 *
 * Finds the boot executable through SYSTEM.CNF, splits the code of its
 * executable segments into N units <dir>/module.NN.c plus the main unit
 * <dir>/module.c, writes the translated image and the report. The output
 * depends on the disc's content and the options only (no time, no path).
 * Failure switches: PS2_MORVEK_FAIL (see tools/README.md). */
#include "disc.h"
#include "standin.h"
#include "unitwriter.h"

#include <stdlib.h>
#include <string.h>

/* Turns the executable segments of a disc's boot program into C units that store the code words as
   arrays and pass them to ps2_rt_ee_block when run. The words of all these segments are treated as
   one sequence, which write_part cuts into nearly equal parts, while write_main_unit emits the
   function that calls the parts in order. The image and the report follow, each step running only
   if the ones before it succeeded. The order of these option indices must match the opts array in
   main. */
enum { OPT_SELECT, OPT_OUT, OPT_SPLIT, OPT_IMAGE, OPT_REPORT, OPT_COUNT };

/* Slots are packed: slot k is the k-th segment that has code, not segment k of the boot program.
   The word arrays belong to this struct until free_code. */
typedef struct Code {
    uint32_t *words[32]; /* words of each executable segment */
    size_t counts[32];
    uint32_t vaddrs[32];
    int segments;
    size_t total;
} Code;

/* Returns 0 when a segment's words cannot be had. What was gathered until then stays in c, so the
   caller runs free_code in either case. */
static int collect_code(const BootProgram *p, Code *c)
{
    memset(c, 0, sizeof *c);
    for (int i = 0; i < p->segment_count; ++i) {
        const BootSegment *s = &p->segments[i];
        /* Bit 0 of the flags is the execute permission. A segment without file bytes has no words
           to translate and takes no slot. */
        if (!(s->flags & 1) || s->filesz == 0)
            continue;
        /* The slot is counted before its pointer is checked. After a failure free_code therefore
           meets a null pointer there, which free ignores. */
        const int k = c->segments++;
        c->words[k] = words_of(s->data, s->filesz, &c->counts[k]);
        if (!c->words[k])
            return 0;
        c->vaddrs[k] = s->vaddr;
        c->total += c->counts[k];
    }
    return 1;
}

static void free_code(Code *c)
{
    for (int i = 0; i < c->segments; ++i)
        free(c->words[i]);
}

/* Part i holds the code words [i * total / parts, (i + 1) * total / parts);
 * pass 0 writes their arrays, pass 1 the calls that run them. */
static void write_blocks(OutFile *o, const Code *c, size_t begin, size_t end, int pass)
{
    /* Position of the current segment's first word in the joined sequence. With segments of 100
       and 50 words, the part [75, 150) gives block0 with the last 25 words of the first segment
       and block1 with all 50 of the second. */
    size_t base = 0;
    int blocks = 0;
    for (int s = 0; s < c->segments; ++s) {
        const size_t lo = begin > base ? begin : base;
        const size_t hi = end < base + c->counts[s] ? end : base + c->counts[s];
        if (lo < hi) {
            char name[32];
            /* The number rises only for a non-empty overlap, and both passes take the same path,
               so a call in pass 1 names the array that pass 0 wrote for the same words. */
            snprintf(name, sizeof name, "block%d", blocks++);
            if (pass == 0)
                unit_words(o, name, c->words[s] + (lo - base), hi - lo);
            else
                out_printf(o, "    ps2_rt_ee_block(rt, 0x%08xu, %s, %zuu);\n",
                           (unsigned)(c->vaddrs[s] + 4u * (uint32_t)(lo - base)), name, hi - lo);
        }
        base += c->counts[s];
    }
}

static int write_part(const Translator *t, long i, const void *ctx)
{
    const Code *c = ctx;
    const unsigned long long total = c->total, parts = (unsigned long long)t->parts;
    /* A part's end uses the same formula as the next part's begin, so no word is lost or written
       twice: 10 words in 3 parts give [0, 3), [3, 6) and [6, 10). With more parts than words some
       ranges are empty, and such a unit has only its counter and a function that raises it. */
    const size_t begin = (size_t)(total * (unsigned long long)i / parts);
    const size_t end = (size_t)(total * (unsigned long long)(i + 1) / parts);
    const int digits = t->names.digits;
    char what[256];
    snprintf(what, sizeof what, "EE code of %s, words %zu to %zu of %zu", t->prog.boot_name, begin, end, c->total);
    OutFile o;
    if (!unit_begin(&o, &t->names, i, what))
        return 0;
    if (i == 0 && standin_has(&t->sw, "bad-unit"))
        unit_break(&o, t->switch_variable);
    /* Every unit has data of its own: the game library must be position-independent. */
    out_printf(&o, "uint32_t ps2_ee_part%0*ld_visits;\n\n", digits, i);
    /* The arrays must precede the function, since its body refers to them by name. */
    write_blocks(&o, c, begin, end, 0);
    out_printf(&o, "void ps2_ee_part%0*ld(ps2_rt *rt)\n{\n    ++ps2_ee_part%0*ld_visits;\n", digits, i, digits, i);
    write_blocks(&o, c, begin, end, 1);
    out_printf(&o, "}\n");
    return out_close(&o);
}

static int write_main_unit(const Translator *t, long i, const void *ctx)
{
    (void)ctx;
    const uint32_t entry = t->prog.entry;
    const int digits = t->names.digits;
    char what[256];
    snprintf(what, sizeof what, "entry of %s", t->prog.boot_name);
    OutFile o;
    if (!unit_begin(&o, &t->names, i, what))
        return 0;
    /* Nine characters hold the eight hex digits of the entry and the terminating null. */
    out_printf(&o, "const uint32_t ps2_game_abi = PS2_RUNTIME_ABI;\nconst char ps2_game_entry[9] = \"%08x\";\n\n",
               entry);
    for (long k = 0; k < t->parts; ++k)
        out_printf(&o, "void ps2_ee_part%0*ld(ps2_rt *rt);\n", digits, k);
    const int unresolved = standin_has(&t->sw, "unresolved");
    /* Under this switch the unit declares, and further down calls, a function that none of the
       units written here defines. */
    if (unresolved)
        out_printf(&o, "void ps2_host_missing_service(ps2_rt *rt); /* %s=unresolved */\n", t->switch_variable);
    /* The generated main does nothing unless the runtime was given the same entry address as the
       one translated. */
    out_printf(&o, "\nvoid ps2_game_main(ps2_rt *rt)\n{\n    if (rt->entry != 0x%08xu)\n        return;\n", entry);
    for (long k = 0; k < t->parts; ++k)
        out_printf(&o, "    ps2_ee_part%0*ld(rt);\n", digits, k);
    if (unresolved)
        out_printf(&o, "    ps2_host_missing_service(rt);\n");
    /* Presenting comes last so that the frame covers the EE blocks of all parts and the VU1
       blocks. */
    out_printf(&o, "    ps2_vu1_main(rt);\n    ps2_rt_present(rt);\n}\n");
    return out_close(&o);
}

/* image.bin: "QVRIMG1\0", entry, segment count, then for each loadable segment
 * its address, memory size, file size, flags and bytes. */
static int write_image(const char *path, const BootProgram *p)
{
    OutFile o;
    if (!out_open(&o, path))
        return 0;
    /* The length 8 takes in the literal's own terminating null, which is the last byte of the
       signature. */
    out_bytes(&o, "QVRIMG1", 8);
    out_u32(&o, p->entry);
    out_u32(&o, (uint32_t)p->segment_count);
    for (int i = 0; i < p->segment_count; ++i) {
        const BootSegment *s = &p->segments[i];
        out_u32(&o, s->vaddr);
        out_u32(&o, s->memsz);
        out_u32(&o, s->filesz);
        out_u32(&o, s->flags);
        /* Only the file bytes are written. Where memsz is larger, the remainder is known from the
           size field alone. */
        out_bytes(&o, s->data, s->filesz);
    }
    return out_close(&o);
}

static int write_report(const Translator *t, const Code *c)
{
    const BootProgram *p = &t->prog;
    OutFile o;
    if (!report_begin(&o, t->opts[OPT_REPORT].value, "ps2-morvek-report/1", t))
        return 0;
    /* The switch changes the form of the entry as well as its width: 00100008 becomes 0x100008,
       with the top eight bits dropped. */
    if (standin_has(&t->sw, "bad-entry"))
        out_printf(&o, "  \"entry\": \"0x%06x\",\n", p->entry & 0xffffffu);
    else
        out_printf(&o, "  \"entry\": \"%08x\",\n", p->entry);
    out_printf(&o, "  \"select\": \"all\",\n  \"codeWords\": %zu,\n  \"segments\": [", c->total);
    /* Lists data segments and empty ones too, whereas codeWords counts just the words gathered
       from executable segments. */
    for (int i = 0; i < p->segment_count; ++i) {
        const BootSegment *s = &p->segments[i];
        out_printf(&o, "%s\n    {\"vaddr\": \"%08x\", \"memSize\": %u, \"fileSize\": %u, \"executable\": %s}",
                   i ? "," : "", s->vaddr, s->memsz, s->filesz, (s->flags & 1) ? "true" : "false");
    }
    out_printf(&o, "\n  ],\n");
    return report_end(&o, t);
}

int main(int argc, char **argv)
{
    standin_init("ps2-morvek");
    static const char *const allowed[] = {"no-image", "no-report", "no-units", "bad-unit", "unresolved",
                                          "bad-entry", NULL};
    Option opts[OPT_COUNT] = {{"--select", NULL}, {"--out", NULL}, {"--split", NULL}, {"--image-out", NULL},
                              {"--report", NULL}};
    /* Static storage keeps this large struct, with its path buffers, off the stack and starts its
       other fields at zero. */
    static Translator t = {.switch_variable = "PS2_MORVEK_FAIL"};
    const int status = translator_begin(&t, argc, argv,
                                        "<disc image> --select all --out <module.c> --split <N> "
                                        "--image-out <image.bin> --report <recomp.json>",
                                        allowed, opts, OPT_COUNT, OPT_OUT, OPT_SPLIT, "PS2_MORVEK_DELAY_MS");
    if (status >= 0)
        return status;
    /* From here on the boot program is loaded, so even this early exit goes through translator_end
       to free it. */
    if (strcmp(opts[OPT_SELECT].value, "all") != 0) {
        standin_error("--select supports only 'all', not '%s'", opts[OPT_SELECT].value);
        translator_end(&t, 0);
        return EXIT_USAGE;
    }

    Code code;
    int ok = collect_code(&t.prog, &code);
    /* A program without code words is an error, reported before any output is written. */
    if (ok && code.total == 0) {
        standin_error("boot executable %s has no code", t.prog.boot_name);
        ok = 0;
    }
    if (ok)
        standin_say("boot %s, entry %08x, %zu code words in %ld units", t.prog.boot_name, t.prog.entry, code.total,
                    t.parts);
    ok = ok && translator_write_units(&t, write_part, write_main_unit, &code);
    if (ok && !standin_has(&t.sw, "no-image"))
        ok = write_image(opts[OPT_IMAGE].value, &t.prog);
    if (ok && !standin_has(&t.sw, "no-report"))
        ok = write_report(&t, &code);
    /* Runs after a failed collection as well, which works because collect_code clears the struct
       first. */
    free_code(&code);
    return translator_end(&t, ok);
}
