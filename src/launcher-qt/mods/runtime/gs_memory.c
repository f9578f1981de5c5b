/* Local memory of the Graphics Synthesizer: pixel placement in the swizzled
 * layout, the page tables that replace the bit arithmetic for the three
 * formats most textures and transfers use, and the image transfers. */

#include "mods/runtime/gs.h"

#include "mods/runtime/byteorder.h"

#include <pthread.h>
#include <string.h>

/* Finds where a pixel of each format sits in the 4 MiB memory and moves pixels in, out and within
   it. A descriptor from format_of feeds place, which does the exact bit arithmetic; the page
   tables are sampled from place, so both routes agree. gs_start_transfer must come first: it
   resets the progress kept in GsState and notifies the renderer callbacks. Then gs_write_transfer
   or gs_read_transfer carries the data in pieces of any size, while a local copy finishes inside
   the start call. Each data call decodes the registers again, and position and pending bits
   survive between calls. */
enum { ARR_CT32, ARR_Z32, ARR_CT16, ARR_CT16S, ARR_Z16, ARR_Z16S };

/* Geometry of one pixel format. The addressing unit can be wider than the pixel: 24-bit pixels and
   the upper-bits formats occupy a slot in a 32-bit unit, and the mask keeps writes off the other
   bits. */
typedef struct Format {
    uint8_t bpp;         /* what gs_bits_per_pixel answers */
    uint8_t unitLog;     /* log2 of the addressing unit in bits: 5, 4, 3, 2 */
    uint8_t pageWLog;    /* log2 of the page size in pixels */
    uint8_t pageHLog;
    uint8_t blockWLog;   /* log2 of the block size in pixels */
    uint8_t blockHLog;
    uint8_t arrangement;
    uint8_t upper;       /* PSMT8H, PSMT4HL, PSMT4HH: PSMCT32 place, fixed shift */
    uint8_t fixedShift;
    uint32_t mask;
} Format;

/* Returns a constant descriptor that stays valid for the whole run, or NULL for a code without a
   layout; callers use that NULL as the test for support. */
static const Format* format_of(uint32_t psm)
{
    static const Format ct32 = {32, 5, 6, 5, 3, 3, ARR_CT32, 0, 0, 0xFFFFFFFFu};
    static const Format ct24 = {24, 5, 6, 5, 3, 3, ARR_CT32, 0, 0, 0x00FFFFFFu};
    static const Format ct16 = {16, 4, 6, 6, 4, 3, ARR_CT16, 0, 0, 0xFFFFu};
    static const Format ct16s = {16, 4, 6, 6, 4, 3, ARR_CT16S, 0, 0, 0xFFFFu};
    /* PSMT8 shares the PSMCT32 block order because both pages are 8 blocks wide and 4 high (128/16
       by 64/16, and 64/8 by 32/8). PSMT4 and PSMCT16 likewise share a 4 by 8 grid. */
    static const Format t8 = {8, 3, 7, 6, 4, 4, ARR_CT32, 0, 0, 0xFFu};
    static const Format t4 = {4, 2, 7, 7, 5, 4, ARR_CT16, 0, 0, 0xFu};
    static const Format t8h = {8, 5, 6, 5, 3, 3, ARR_CT32, 1, 24, 0xFFu};
    static const Format t4hl = {4, 5, 6, 5, 3, 3, ARR_CT32, 1, 24, 0xFu};
    static const Format t4hh = {4, 5, 6, 5, 3, 3, ARR_CT32, 1, 28, 0xFu};
    static const Format z32 = {32, 5, 6, 5, 3, 3, ARR_Z32, 0, 0, 0xFFFFFFFFu};
    static const Format z24 = {24, 5, 6, 5, 3, 3, ARR_Z32, 0, 0, 0x00FFFFFFu};
    static const Format z16 = {16, 4, 6, 6, 4, 3, ARR_Z16, 0, 0, 0xFFFFu};
    static const Format z16s = {16, 4, 6, 6, 4, 3, ARR_Z16S, 0, 0, 0xFFFFu};
    switch (psm) {
    case GS_PSMCT32: return &ct32;
    case GS_PSMCT24: return &ct24;
    case GS_PSMCT16: return &ct16;
    case GS_PSMCT16S: return &ct16s;
    case GS_PSMT8: return &t8;
    case GS_PSMT4: return &t4;
    case GS_PSMT8H: return &t8h;
    case GS_PSMT4HL: return &t4hl;
    case GS_PSMT4HH: return &t4hh;
    case GS_PSMZ32: return &z32;
    case GS_PSMZ24: return &z24;
    case GS_PSMZ16: return &z16;
    case GS_PSMZ16S: return &z16s;
    default: return NULL;
    }
}

#define BIT(v, n) (((v) >> (n)) & 1u)

/* Interleaves the block coordinates into a number from 0 to 31 within the page. For ARR_CT32, bx =
   5 and by = 2 give 1 + 8 + 16 = 25. The depth arrangements flip bits 3 and 4 of the same number,
   so 25 becomes 1 and a page is still covered exactly once. */
static uint32_t block_number(int arrangement, uint32_t bx, uint32_t by)
{
    switch (arrangement) {
    case ARR_CT32:
    case ARR_Z32: {
        const uint32_t n = BIT(bx, 0) | BIT(by, 0) << 1 | BIT(bx, 1) << 2 | BIT(by, 1) << 3 | BIT(bx, 2) << 4;
        return arrangement == ARR_Z32 ? n ^ 24u : n;
    }
    case ARR_CT16:
    case ARR_Z16: {
        const uint32_t n = BIT(by, 0) | BIT(bx, 0) << 1 | BIT(by, 1) << 2 | BIT(bx, 1) << 3 | BIT(by, 2) << 4;
        return arrangement == ARR_Z16 ? n ^ 24u : n;
    }
    /* The two S arrangements differ from ARR_CT16 in where the upper bits go: bx = 1, by = 4 gives
       6 here but 18 there. */
    default: {
        const uint32_t n = BIT(by, 0) | BIT(bx, 0) << 1 | BIT(by, 2) << 2 | BIT(by, 1) << 3 | BIT(bx, 1) << 4;
        return arrangement == ARR_Z16S ? n ^ 24u : n;
    }
    }
}

/* Position in units of pixel (x, y) inside its column. */
static uint32_t column_position(uint32_t unitLog, uint32_t x, uint32_t y)
{
    /* Used by the 8- and 4-bit layouts: s is 1 for rows 2 to 5 of every 8, where the two halves of
       each 8-pixel group trade places. */
    const uint32_t s = BIT(y, 1) ^ BIT(y, 2);
    switch (unitLog) {
    case 5: return BIT(x, 0) + 2 * BIT(y, 0) + 4 * BIT(x, 1) + 8 * BIT(x, 2);
    case 4: return BIT(x, 3) + 2 * BIT(x, 0) + 4 * BIT(y, 0) + 8 * BIT(x, 1) + 16 * BIT(x, 2);
    /* A column here is 16 by 4 pixels, so results run from 0 to 63. Pixel (0, 2) has s = 1 and
       lands at 32 + 1 = 33. */
    case 3: return 4 * BIT(x, 0) + 16 * BIT(x, 1) + 32 * (BIT(x, 2) ^ s) + 2 * BIT(x, 3) + 8 * BIT(y, 0) + BIT(y, 1);
    default:
        return 8 * BIT(x, 0) + 32 * BIT(x, 1) + 64 * (BIT(x, 2) ^ s) + 2 * BIT(x, 3) + 4 * BIT(x, 4) +
               16 * BIT(y, 0) + BIT(y, 1);
    }
}

/* Pages per buffer row: PSMT8 and PSMT4 pages are two width units wide. */
static uint32_t pages_per_row(const Format* f, uint32_t width)
{
    /* The division drops an odd unit: width 11 gives 5 pages, and width 1 gives 0, which puts
       every page row on top of the first. table_row shifts the width the same way. */
    return f->pageWLog == 7 ? width / 2 : width;
}

/* Works down from page to block, column and unit, then turns the unit into a word index and a
   shift. The descriptor must not be NULL. */
static void place(const Format* f, uint32_t base, uint32_t width, uint32_t x, uint32_t y, GsPixelLocation* out)
{
    /* Coordinates wrap at 2048, so a rectangle that crosses the edge continues at 0. table_row and
       the callers of table_position apply the same wrap. */
    x &= 2047u;
    y &= 2047u;
    const uint32_t pageW = 1u << f->pageWLog, pageH = 1u << f->pageHLog;
    const uint32_t page = (x >> f->pageWLog) + (y >> f->pageHLog) * pages_per_row(f, width);
    const uint32_t px = x & (pageW - 1u), py = y & (pageH - 1u);
    const uint64_t block =
        (uint64_t)base + 32u * (uint64_t)page + block_number(f->arrangement, px >> f->blockWLog, py >> f->blockHLog);
    /* units per block: 2048 bits; per column: 512 bits; 4 MiB: 2^25 bits */
    const uint32_t unitsPerBlockLog = 11u - f->unitLog;
    const uint32_t unitsPerColumnLog = 9u - f->unitLog;
    const uint64_t memoryUnitsMask = (1ull << (25u - f->unitLog)) - 1u;
    /* Both heights give four columns per block: 8 rows by 2, or 16 rows by 4. */
    const uint32_t columnH = f->unitLog >= 4 ? 2u : 4u;
    const uint32_t column = (py & ((1u << f->blockHLog) - 1u)) / columnH;
    /* The mask wraps the block's start at the end of memory. Column and position stay below one
       block, so adding them afterwards cannot leave memory. */
    const uint64_t unit = ((block << unitsPerBlockLog) & memoryUnitsMask) + ((uint64_t)column << unitsPerColumnLog) +
                          column_position(f->unitLog, x, y);
    const uint32_t unitsPerWordLog = 5u - f->unitLog;
    out->word = (uint32_t)(unit >> unitsPerWordLog);
    /* With 8-bit units, unit 33 is word 8, shift 8. The upper-bits formats use 32-bit units, for
       which the computed shift would be 0, hence their fixed one. */
    out->shift = f->upper ? f->fixedShift : (uint32_t)(unit & ((1u << unitsPerWordLog) - 1u)) << f->unitLog;
    out->mask = f->mask;
}

/* Returns 0 and leaves *out untouched for an unsupported format. */
int gs_pixel_address(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y, GsPixelLocation* out)
{
    const Format* f = format_of(psm);
    if (!f)
        return 0;
    place(f, base, width, x, y, out);
    return 1;
}

int gs_format_supported(uint32_t psm)
{
    return format_of(psm) != NULL;
}

uint32_t gs_bits_per_pixel(uint32_t psm)
{
    const Format* f = format_of(psm);
    return f ? f->bpp : 0u;
}

/* The 0 returned for an unsupported format is also a valid index; gs_format_supported tells the
   two apart. */
uint32_t gs_word_index(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y)
{
    GsPixelLocation at;
    return gs_pixel_address(psm, base, width, x, y, &at) ? at.word : 0u;
}

/* Unlike place, this keeps 16 bits of each coordinate, so x or y from 2048 on runs into further
   pages instead of wrapping. With base 0 and width 10, pixel (70, 40) is in page 11, block 352 +
   2, word 354 * 64 + 12 = 22668. */
uint32_t gs_address_ct32(uint32_t base, uint32_t width, uint32_t x, uint32_t y)
{
    base &= 0xFFFFu;
    width &= 0xFFFFu;
    x &= 0xFFFFu;
    y &= 0xFFFFu;
    const uint64_t page = (x >> 6) + (uint64_t)(y >> 5) * width;
    const uint64_t block = base + page * 32u + block_number(ARR_CT32, (x & 63u) >> 3, (y & 31u) >> 3);
    const uint64_t word = block * 64u + ((y & 7u) >> 1) * 16u + column_position(5, x, y);
    return (uint32_t)(word & (GS_MEMORY_WORDS - 1u));
}

/* Gives the raw field, right-aligned and not expanded to a colour; 0 for an unsupported format. */
uint32_t gs_read_pixel(const uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y)
{
    GsPixelLocation at;
    if (!gs_pixel_address(psm, base, width, x, y, &at))
        return 0;
    return (memory[at.word] >> at.shift) & at.mask;
}

/* Merges the value into its word, leaving neighbouring bits as they were, and returns the whole
   merged word, not the pixel. An unsupported format writes nothing and returns 0. */
uint32_t gs_write_pixel(uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                        uint32_t value)
{
    GsPixelLocation at;
    if (!gs_pixel_address(psm, base, width, x, y, &at))
        return 0;
    const uint32_t bits = at.mask << at.shift;
    const uint32_t word = (memory[at.word] & ~bits) | ((value & at.mask) << at.shift);
    memory[at.word] = word;
    return word;
}

/* ---- page tables ---- */

static uint16_t g_entriesCt32[64 * 32];
static uint16_t g_entriesT8[128 * 64];
static uint16_t g_entriesT4[128 * 128];
/* In the order PSMCT32, PSMT8, PSMT4, which build_tables and gs_page_table must both follow.
   Filled once under g_tablesOnce and just read afterwards. */
static GsPageTable g_tables[3];
static pthread_once_t g_tablesOnce = PTHREAD_ONCE_INIT;

static void build_table(GsPageTable* t, uint32_t psm, uint32_t width, uint16_t* entries)
{
    const Format* f = format_of(psm);
    t->xShift = f->pageWLog;
    t->yShift = f->pageHLog;
    t->widthShift = f->pageWLog == 7 ? 1u : 0u;
    t->mask = f->mask;
    t->entries = entries;
    const uint32_t pageW = 1u << f->pageWLog, pageH = 1u << f->pageHLog;
    for (uint32_t y = 0; y < pageH; ++y) {
        for (uint32_t x = 0; x < pageW; ++x) {
            GsPixelLocation at;
            place(f, 0, width, x, y, &at);
            /* The position in 4-bit units: 8 to a word, plus the shift counted in nibbles. A page
               is 2048 words, so the largest value is 2047 * 8 + 7 = 16383 and fits 16 bits. */
            entries[y * pageW + x] = (uint16_t)(at.word * 8u + at.shift / 4u);
        }
    }
}

static void build_tables(void)
{
    /* The widths do not affect the entries, as every sampled pixel lies in page 0. */
    build_table(&g_tables[0], GS_PSMCT32, 1, g_entriesCt32);
    build_table(&g_tables[1], GS_PSMT8, 2, g_entriesT8);
    build_table(&g_tables[2], GS_PSMT4, 2, g_entriesT4);
}

/* Returns NULL for formats without a table, which sends gs_read_pixels to place. */
const GsPageTable* gs_page_table(uint32_t psm)
{
    int index;
    switch (psm) {
    case GS_PSMCT32: index = 0; break;
    case GS_PSMT8: index = 1; break;
    case GS_PSMT4: index = 2; break;
    default: return NULL;
    }
    /* The first caller builds all three tables; threads arriving meanwhile wait until they are
       complete. */
    pthread_once(&g_tablesOnce, build_tables);
    return &g_tables[index];
}

/* A row of one buffer placed through a page table: the part of every pixel's
 * position that depends on y and the base only. */
typedef struct TableRow {
    const GsPageTable* table;
    const uint16_t* entries; /* the page row of y */
    uint64_t start;          /* page-row position + base, in 4-bit units */
} TableRow;

static void table_row(TableRow* r, const GsPageTable* t, uint32_t base, uint32_t width, uint32_t y)
{
    y &= 2047u;
    r->table = t;
    r->entries = t->entries + ((y & ((1u << t->yShift) - 1u)) << t->xShift);
    /* A page is 16384 nibbles and a block 512. PSMT8 with width 10, y = 70 and base 2 starts at 5
       * 1 * 16384 + 1024 = 82944. */
    r->start = (uint64_t)(width >> t->widthShift) * (y >> t->yShift) * 16384u + (uint64_t)base * 512u;
}

/* Position in 4-bit units of pixel x (already reduced modulo 2048). */
static inline uint64_t table_position(const TableRow* r, uint32_t x)
{
    const GsPageTable* t = r->table;
    return r->start + (uint64_t)(x >> t->xShift) * 16384u + r->entries[x & ((1u << t->xShift) - 1u)];
}

/* Drops the nibble part and wraps at the end of memory, matching the wrap in place. */
static inline uint32_t position_word(uint64_t position)
{
    return (uint32_t)(position >> 3) & (GS_MEMORY_WORDS - 1u);
}

/* Reads count pixels rightwards along one row, wrapping x at 2048. An unsupported format fills out
   with zeros, so the output is set in every case. */
void gs_read_pixels(const uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                    uint32_t count, uint32_t* out)
{
    const Format* f = format_of(psm);
    if (!f) {
        memset(out, 0, (size_t)count * sizeof *out);
        return;
    }
    const GsPageTable* t = base < GS_MEMORY_BLOCKS ? gs_page_table(psm) : NULL;
    if (!t) {
        for (uint32_t i = 0; i < count; ++i) {
            GsPixelLocation at;
            place(f, base, width, x + i, y, &at);
            out[i] = (memory[at.word] >> at.shift) & at.mask;
        }
        return;
    }
    TableRow row;
    table_row(&row, t, base, width, y);
    /* A PSMCT32 pixel is a whole word, so shift and mask can be skipped. */
    if (psm == GS_PSMCT32) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = memory[position_word(table_position(&row, (x + i) & 2047u))];
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t p = table_position(&row, (x + i) & 2047u);
        /* The low three bits are the nibble within the word: position 806 is word 100, shift 24. */
        out[i] = (memory[position_word(p)] >> ((p & 7u) * 4u)) & t->mask;
    }
}

/* ---- transfers ---- */

#define FIELD(v, lo, bits) ((uint32_t)(((v) >> (lo)) & ((1ull << (bits)) - 1u)))

typedef struct Transfer {
    uint32_t sbp, sbw, spsm, dbp, dbw, dpsm;
    uint32_t ssax, ssay, dsax, dsay, dir;
    uint32_t rrw, rrh;
} Transfer;

/* Unpacks the three transfer registers afresh. Origins have 11 bits but sizes 12, so a rectangle
   can reach beyond the 2048 coordinate space. */
static void transfer_registers(const GsState* s, Transfer* t)
{
    const uint64_t bitbltbuf = s->registers[GS_BITBLTBUF];
    const uint64_t trxpos = s->registers[GS_TRXPOS];
    const uint64_t trxreg = s->registers[GS_TRXREG];
    t->sbp = FIELD(bitbltbuf, 0, 14);
    t->sbw = FIELD(bitbltbuf, 16, 6);
    t->spsm = FIELD(bitbltbuf, 24, 6);
    t->dbp = FIELD(bitbltbuf, 32, 14);
    t->dbw = FIELD(bitbltbuf, 48, 6);
    t->dpsm = FIELD(bitbltbuf, 56, 6);
    t->ssax = FIELD(trxpos, 0, 11);
    t->ssay = FIELD(trxpos, 16, 11);
    t->dsax = FIELD(trxpos, 32, 11);
    t->dsay = FIELD(trxpos, 48, 11);
    t->dir = FIELD(trxpos, 59, 2);
    t->rrw = FIELD(trxreg, 0, 12);
    t->rrh = FIELD(trxreg, 32, 12);
}

/* log2 of the page height the block ranges use: 5 for the 32- and 24-bit
 * layouts (PSMT8H, PSMT4HL and PSMT4HH included, and the unsupported codes),
 * 6 for the 16-bit ones and PSMT8, 7 for PSMT4. */
static uint32_t page_height_log(uint32_t psm)
{
    const Format* f = format_of(psm);
    return f ? f->pageHLog : 5u;
}

/* Gives the half-open block range of the page rows a rectangle touches. With PSMCT32, bp 0, bw 10,
   y0 40 and rrh 30, rows 40 to 69 touch page rows 1 and 2: blocks 320 to 960. The end is not
   reduced to the memory size. */
static void block_range(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t rrw,
                        uint32_t rrh, uint32_t* first, uint32_t* end)
{
    const Format* f = format_of(psm);
    *first = 0;
    *end = GS_MEMORY_BLOCKS;
    if (!f)
        return;
    const uint32_t ppr = pages_per_row(f, bw);
    const uint32_t pageW = 1u << f->pageWLog;
    const uint32_t pageH = 1u << f->pageHLog;
    /* A rectangle wider than the buffer spills into later page rows, and one past 2048 wraps to
       the top, so the simple range would miss blocks; all of memory is reported instead. */
    if (ppr == 0 || rrw == 0 || rrh == 0 || x0 + rrw > ppr * pageW || y0 + rrh > 2048u)
        return;
    *first = bp + (y0 / pageH) * ppr * 32u;
    *end = bp + ((y0 + rrh - 1u) / pageH + 1u) * ppr * 32u;
}

/* Clears the callbacks too, so they must be set afterwards. The memory is neither cleared nor
   copied and must outlive the state. */
void gs_init(GsState* state, uint32_t* memory)
{
    memset(state, 0, sizeof *state);
    state->memory = memory;
    state->registers[GS_PRMODECONT] = 1;
}

/* Copies left to right and top to bottom, so where the rectangles overlap, later reads see pixels
   already written. gs_start_transfer has checked that both formats match, so raw values can move
   unchanged. */
static void local_copy(GsState* s, const Transfer* t)
{
    for (uint32_t row = 0; row < t->rrh; ++row) {
        for (uint32_t col = 0; col < t->rrw; ++col) {
            const uint32_t v = gs_read_pixel(s->memory, t->spsm, t->sbp, t->sbw, t->ssax + col, t->ssay + row);
            gs_write_pixel(s->memory, t->dpsm, t->dbp, t->dbw, t->dsax + col, t->dsay + row, v);
        }
    }
}

/* xdir 0 takes data from the host, 1 gives data to it, 2 copies within local memory and 3 just
   cancels. Callbacks run before the format checks, so even a refused transfer can trigger them. */
void gs_start_transfer(GsState* s, uint32_t xdir)
{
    xdir &= 3u;
    /* Any transfer under way ends here, along with the bits of its unfinished pixel. */
    s->hostToLocalActive = 0;
    s->transferX = 0;
    s->transferY = 0;
    s->transferBits = 0;
    s->transferBitCount = 0;
    s->localToHostActive = 0;
    if (xdir == 3)
        return;
    Transfer t;
    transfer_registers(s, &t);
    uint32_t dstFirst, dstEnd;
    block_range(t.dpsm, t.dbp, t.dbw, t.dsax, t.dsay, t.rrw, t.rrh, &dstFirst, &dstEnd);

    if (s->onFlush) {
        /* These directions read memory, so pending drawing must reach the source range first.
           Without onSync, everything is flushed. */
        if (xdir != 0) {
            if (s->onSync) {
                uint32_t first, end;
                block_range(t.spsm, t.sbp, t.sbw, t.ssax, t.ssay, t.rrw, t.rrh, &first, &end);
                s->onSync(s->user, first, end, page_height_log(t.spsm));
            } else {
                s->onFlush(s->user);
            }
        } else if (s->onSync) {
            /* When a query callback exists, its answer decides whether the destination range needs
               a sync; without one it is always synced. */
            if (!s->onSyncQuery || s->onSyncQuery(s->user, dstFirst, dstEnd, s->onSync))
                s->onSync(s->user, dstFirst, dstEnd, page_height_log(t.dpsm));
        } else if (!s->onSyncQuery || s->onSyncQuery(s->user, dstFirst, dstEnd, NULL)) {
            s->onFlush(s->user);
        }
    }
    if (xdir == 0 && s->onInvalidate) {
        s->onInvalidate(s->user, dstFirst, dstEnd);
    } else if (xdir == 2) {
        /* Without onCopyTarget, a local copy invalidates all of memory rather than the destination
           range. */
        if (s->onCopyTarget)
            s->onCopyTarget(s->user, dstFirst, dstEnd, 1u << page_height_log(t.dpsm));
        else if (s->onInvalidate)
            s->onInvalidate(s->user, 0, GS_MEMORY_BLOCKS);
    }

    if (xdir == 1) {
        if (!gs_format_supported(t.spsm)) {
            s->unsupportedFormats++;
            return;
        }
        /* Counted, not refused: the pixel routines wrap the coordinates. */
        if (t.ssax + t.rrw > 2048u || t.ssay + t.rrh > 2048u)
            s->transfersOutOfRange++;
        /* An empty rectangle stays inactive, so gs_read_transfer returns 0 at once. */
        if (t.rrw > 0 && t.rrh > 0)
            s->localToHostActive = 1;
        return;
    }
    if (!gs_format_supported(t.dpsm) || (xdir == 2 && t.spsm != t.dpsm)) {
        s->unsupportedFormats++;
        return;
    }
    if (t.dsax + t.rrw > 2048u || t.dsay + t.rrh > 2048u ||
        (xdir == 2 && (t.ssax + t.rrw > 2048u || t.ssay + t.rrh > 2048u)))
        s->transfersOutOfRange++;
    if (t.rrw == 0 || t.rrh == 0)
        return;
    if (xdir == 0) {
        s->hostToLocalActive = 1;
        return;
    }
    if (t.dir != 0) {
        s->unsupportedDirections++;
        return;
    }
    local_copy(s, &t);
}

/* Moves to the next pixel of the rectangle; ends the transfer after the last. */
static void advance(GsState* s, uint32_t* active, const Transfer* t)
{
    if (++s->transferX < t->rrw)
        return;
    s->transferX = 0;
    /* Testing with >= also ends the transfer if the height register was lowered between two data
       calls. */
    if (++s->transferY >= t->rrh)
        *active = 0;
}

/* Whole pixels of PSMCT32, PSMT8 or PSMT4 straight from the input through the
 * page table, a row at a time, while no partial pixel is pending. Returns the
 * bytes used; what is left (less than a pixel's bytes) goes bit by bit. */
static uint64_t write_through_table(GsState* s, const Transfer* t, const uint8_t* in, uint64_t length)
{
    const GsPageTable* table = gs_page_table(t->dpsm);
    uint32_t* memory = s->memory;
    uint64_t used = 0;
    while (s->hostToLocalActive && s->transferBitCount == 0) {
        TableRow row;
        table_row(&row, table, t->dbp, t->dbw, t->dsay + s->transferY);
        const uint32_t left = t->rrw - s->transferX;
        const uint32_t x0 = t->dsax + s->transferX;
        if (t->dpsm == GS_PSMCT32) {
            const uint64_t avail = (length - used) / 4u;
            const uint32_t n = avail < left ? (uint32_t)avail : left;
            if (n == 0)
                break;
            const uint8_t* p = in + used;
            for (uint32_t i = 0; i < n; ++i, p += 4)
                memory[position_word(table_position(&row, (x0 + i) & 2047u))] = load_le32(p);
            used += 4u * n;
            /* Stops on the last pixel written and lets advance step over it, so the end of a row
               or of the rectangle is handled in one place. */
            s->transferX += n - 1u;
            advance(s, &s->hostToLocalActive, t);
        } else if (t->dpsm == GS_PSMT8) {
            const uint64_t avail = length - used;
            const uint32_t n = avail < left ? (uint32_t)avail : left;
            if (n == 0)
                break;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t pos = table_position(&row, (x0 + i) & 2047u);
                const uint32_t shift = (uint32_t)(pos & 7u) * 4u;
                uint32_t* w = &memory[position_word(pos)];
                *w = (*w & ~(0xFFu << shift)) | (uint32_t)in[used + i] << shift;
            }
            used += n;
            s->transferX += n - 1u;
            advance(s, &s->hostToLocalActive, t);
        } else {
            /* Two pixels per byte, low nibble first; a byte whose pair would
             * straddle two rows is left to the bit-by-bit path. */
            const uint64_t avail = length - used;
            /* With 5 pixels left and 10 bytes at hand, 2 pairs are written; the fifth pixel shares
               its byte with the next row's first. */
            const uint32_t pairs = (uint32_t)(avail < left / 2u ? avail : left / 2u);
            if (pairs == 0)
                break;
            for (uint32_t i = 0; i < 2u * pairs; ++i) {
                const uint64_t pos = table_position(&row, (x0 + i) & 2047u);
                const uint32_t shift = (uint32_t)(pos & 7u) * 4u;
                const uint32_t v = (in[used + i / 2u] >> ((i & 1u) * 4u)) & 0xFu;
                uint32_t* w = &memory[position_word(pos)];
                *w = (*w & ~(0xFu << shift)) | v << shift;
            }
            used += pairs;
            s->transferX += 2u * pairs - 1u;
            advance(s, &s->hostToLocalActive, t);
            if (2u * pairs < left)
                break;
        }
    }
    return used;
}

/* Returns the bytes consumed, which is less than length when the rectangle fills up first. A call
   with no active transfer takes nothing and counts as one dropped image. */
uint64_t gs_write_transfer(GsState* s, const uint8_t* bytes, uint64_t length)
{
    if (!s->hostToLocalActive) {
        s->droppedImage++;
        return 0;
    }
    Transfer t;
    transfer_registers(s, &t);
    const Format* f = format_of(t.dpsm);
    if (!f) {
        /* BITBLTBUF was rewritten with a format that has no place for pixels. */
        s->hostToLocalActive = 0;
        s->transferBits = 0;
        s->transferBitCount = 0;
        s->droppedImage++;
        return 0;
    }
    const uint32_t bpp = f->bpp;
    const uint32_t mask = f->mask;
    const uint64_t valueMask = (1ull << bpp) - 1u;
    const int tabled = (t.dpsm == GS_PSMCT32 || t.dpsm == GS_PSMT8 || t.dpsm == GS_PSMT4) && t.dbp < GS_MEMORY_BLOCKS;
    uint64_t taken = 0;
    while (taken < length && s->hostToLocalActive) {
        /* Tried again whenever the bit path ends on a pixel boundary, so an odd PSMT4 row costs
           one slow byte before the table resumes. */
        if (tabled && s->transferBitCount == 0) {
            const uint64_t used = write_through_table(s, &t, bytes + taken, length - taken);
            taken += used;
            if (!s->hostToLocalActive || taken == length)
                break;
        }
        /* Bytes enter above the pending bits, lowest first: 11 22 33 in hex become the 24-bit
           value 332211. Fewer than bpp bits are pending here, so 64 bits suffice. */
        s->transferBits |= (uint64_t)bytes[taken++] << s->transferBitCount;
        s->transferBitCount += 8;
        /* The active test matters for 4-bit pixels: the rectangle may end on a byte's low nibble,
           and the high one is then discarded below. */
        while (s->transferBitCount >= bpp && s->hostToLocalActive) {
            const uint32_t value = (uint32_t)(s->transferBits & valueMask) & mask;
            gs_write_pixel(s->memory, t.dpsm, t.dbp, t.dbw, t.dsax + s->transferX, t.dsay + s->transferY, value);
            s->transferBits >>= bpp;
            s->transferBitCount -= bpp;
            advance(s, &s->hostToLocalActive, &t);
        }
    }
    if (!s->hostToLocalActive) {
        s->transferBits = 0;
        s->transferBitCount = 0;
    }
    return taken;
}

/* Both capacity and the result count 16-byte units, so out needs 16 * capacity bytes. */
uint64_t gs_read_transfer(GsState* s, uint8_t* out, uint64_t capacity)
{
    if (!s->localToHostActive || capacity == 0)
        return 0;
    Transfer t;
    transfer_registers(s, &t);
    const uint32_t bpp = gs_bits_per_pixel(t.spsm);
    /* Separate from localToHostActive because the last pixel may be fetched before its bytes have
       all been delivered. A later call then starts with no rows left and still hands out the held
       bits. */
    uint32_t rowsLeft = s->transferY < t.rrh;
    uint64_t written = 0;
    while (written < capacity && s->localToHostActive) {
        uint8_t* q = out + 16u * written;
        int ended = 0;
        for (int b = 0; b < 16; ++b) {
            if (ended) {
                q[b] = 0;
                continue;
            }
            while (s->transferBitCount < 8 && rowsLeft) {
                const uint32_t v =
                    gs_read_pixel(s->memory, t.spsm, t.sbp, t.sbw, t.ssax + s->transferX, t.ssay + s->transferY);
                s->transferBits |= (uint64_t)v << s->transferBitCount;
                s->transferBitCount += bpp;
                s->transferPixels++;
                advance(s, &rowsLeft, &t);
            }
            const uint32_t held = s->transferBitCount;
            q[b] = (uint8_t)s->transferBits;
            s->transferBits >>= 8;
            s->transferBitCount = held >= 8 ? held - 8 : 0;
            /* The byte just stored was the last one. Ending here, not on the next call, avoids an
               extra unit of zeros; the rest of this one is zero-filled. Three 16-bit pixels give 6
               data bytes and 10 zeros. */
            if (!rowsLeft && held <= 8) {
                ended = 1;
                s->localToHostActive = 0;
                s->transferBits = 0;
                s->transferBitCount = 0;
            }
        }
        written++;
    }
    return written;
}
