#ifndef QVRL_RUNTIME_GS_H
#define QVRL_RUNTIME_GS_H
/* A software model of the Graphics Synthesizer working on 4 MiB of local
 * memory that the caller owns: pixel storage formats and the swizzled memory
 * layout, image transfers between the host and local memory, GIF packets,
 * the general and privileged registers, primitive assembly, the CLUT and the
 * read-back of the displayed image.
 *
 * Memory: 1048576 32-bit words supplied by the caller, never allocated or
 * cleared by the model. Every address wraps inside the 4 MiB and pixel
 * coordinates are taken modulo 2048, so no input reaches outside it. Base
 * pointers count 256-byte blocks (0 to 16383) unless said otherwise; buffer
 * widths count 64-pixel units. Block ranges handed to callbacks are half-open
 * [first, end) in blocks; 0 to 16384 means the whole memory (a range computed
 * from a high base may run past 16384: the blocks wrap like the addresses).
 *
 * Nothing fails loudly: refused work and stray data are counted in the
 * state's counters and the model carries on. A GsState and its memory belong
 * to one thread at a time; callbacks run on that thread, inside the call that
 * triggers them. The page tables are process-wide, built once on first use
 * (safe from any number of threads) and only read afterwards. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GS_MEMORY_WORDS 1048576u
#define GS_MEMORY_BLOCKS 16384u

/* Pixel storage formats; every other code is unsupported (no address, 0 bits). */
enum {
    GS_PSMCT32 = 0x00,
    GS_PSMCT24 = 0x01,
    GS_PSMCT16 = 0x02,
    GS_PSMCT16S = 0x0A,
    GS_PSMT8 = 0x13,
    GS_PSMT4 = 0x14,
    GS_PSMT8H = 0x1B, /* bits 24-31 of a PSMCT32 word */
    GS_PSMT4HL = 0x24, /* bits 24-27 of a PSMCT32 word */
    GS_PSMT4HH = 0x2C, /* bits 28-31 of a PSMCT32 word */
    GS_PSMZ32 = 0x30,
    GS_PSMZ24 = 0x31,
    GS_PSMZ16 = 0x32,
    GS_PSMZ16S = 0x3A
};

/* General register addresses that the model acts on (others are stored only). */
enum {
    GS_PRIM = 0x00,
    GS_RGBAQ = 0x01,
    GS_ST = 0x02,
    GS_UV = 0x03,
    GS_XYZF2 = 0x04,
    GS_XYZ2 = 0x05,
    GS_TEX0_1 = 0x06,
    GS_TEX0_2 = 0x07,
    GS_CLAMP_1 = 0x08,
    GS_CLAMP_2 = 0x09,
    GS_FOG = 0x0A,
    GS_XYZF3 = 0x0C,
    GS_XYZ3 = 0x0D,
    GS_TEX1_1 = 0x14,
    GS_TEX1_2 = 0x15,
    GS_TEX2_1 = 0x16,
    GS_TEX2_2 = 0x17,
    GS_XYOFFSET_1 = 0x18,
    GS_XYOFFSET_2 = 0x19,
    GS_PRMODECONT = 0x1A,
    GS_PRMODE = 0x1B,
    GS_TEXCLUT = 0x1C,
    GS_SCANMSK = 0x22,
    GS_TEXA = 0x3B,
    GS_FOGCOL = 0x3D,
    GS_TEXFLUSH = 0x3F,
    GS_SCISSOR_1 = 0x40,
    GS_SCISSOR_2 = 0x41,
    GS_ALPHA_1 = 0x42,
    GS_ALPHA_2 = 0x43,
    GS_DIMX = 0x44,
    GS_DTHE = 0x45,
    GS_COLCLAMP = 0x46,
    GS_TEST_1 = 0x47,
    GS_TEST_2 = 0x48,
    GS_PABE = 0x49,
    GS_FBA_1 = 0x4A,
    GS_FBA_2 = 0x4B,
    GS_FRAME_1 = 0x4C,
    GS_FRAME_2 = 0x4D,
    GS_ZBUF_1 = 0x4E,
    GS_ZBUF_2 = 0x4F,
    GS_BITBLTBUF = 0x50,
    GS_TRXPOS = 0x51,
    GS_TRXREG = 0x52,
    GS_TRXDIR = 0x53,
    GS_HWREG = 0x54,
    GS_SIGNAL = 0x60,
    GS_FINISH = 0x61,
    GS_LABEL = 0x62,
    GS_REGISTER_COUNT = 0x63
};

/* Privileged register offsets (stored at privileged[offset / 16]). */
enum {
    GS_PMODE = 0x0000,
    GS_SMODE1 = 0x0010,
    GS_SMODE2 = 0x0020,
    GS_SRFSH = 0x0030,
    GS_SYNCH1 = 0x0040,
    GS_SYNCH2 = 0x0050,
    GS_SYNCV = 0x0060,
    GS_DISPFB1 = 0x0070,
    GS_DISPLAY1 = 0x0080,
    GS_DISPFB2 = 0x0090,
    GS_DISPLAY2 = 0x00A0,
    GS_EXTBUF = 0x00B0,
    GS_EXTDATA = 0x00C0,
    GS_EXTWRITE = 0x00D0,
    GS_BGCOLOR = 0x00E0,
    GS_CSR = 0x1000,
    GS_IMR = 0x1010,
    GS_BUSDIR = 0x1040,
    GS_SIGLBLID = 0x1080,
    GS_PRIVILEGED_COUNT = 272
};

/* The place of one pixel: value = (memory[word] >> shift) & mask. */
typedef struct GsPixelLocation {
    uint32_t word;  /* 0 to 1048575 */
    uint32_t shift; /* bit position of the value in the word */
    uint32_t mask;  /* the value's bits once shifted down */
} GsPixelLocation;

/* Process-wide placement table of one page of PSMCT32, PSMT8 or PSMT4. The
 * entry of pixel (x, y) of a page, at index y * page width + x, is its place
 * from the start of the page in 4-bit units (word * 8 + shift / 4). For base
 * b (blocks) and width w the pixel lies at
 *   page = (x >> xShift) + (w >> widthShift) * (y >> yShift),
 *   position = page * 16384 + b * 512 + entry  (4-bit units),
 *   word = (position >> 3) mod 1048576, shift = (entry mod 8) * 4. */
typedef struct GsPageTable {
    uint32_t xShift;     /* log2 of the page width: 6, 7, 7 */
    uint32_t yShift;     /* log2 of the page height: 5, 6, 7 */
    uint32_t widthShift; /* pages per row = buffer width >> widthShift: 0, 1, 1 */
    uint32_t mask;       /* 0xFFFFFFFF, 0xFF, 0xF */
    const uint16_t* entries; /* 2048, 8192 or 16384 entries, row by row */
} GsPageTable;

/* The coordinates of a vertex kick (12.4 fixed point for x and y) with the
 * attributes current at that moment. */
typedef struct GsVertex {
    uint32_t x;
    uint32_t y;
    uint32_t z;
    uint32_t fog;
    uint64_t rgbaq;
    uint64_t st;
    uint32_t uv;
} GsVertex;

/* One completed primitive with the drawing context it needs. */
typedef struct GsDrawCall {
    uint32_t kind;        /* 0 point, 1 line, 3 triangle, 6 sprite */
    uint32_t attributes;  /* IIP, TME, FGE, ABE, AA1, FST, CTXT, FIX in their PRIM bits 3-10 */
    uint32_t vertexCount; /* 1, 2 or 3 */
    GsVertex vertices[3]; /* in order; unused ones zero */
    uint64_t frame, zbuf, test, alpha, tex0, tex1, clamp, scissor; /* of the primitive's context */
    uint64_t xyoffset;    /* of the context, bit 35 cleared in interlaced frame mode (see gs_draw) */
    uint64_t texa, fogcol, dthe, colclamp, pabe;
    uint64_t fba;         /* of the context */
    uint64_t texclut, dimx;
} GsDrawCall;

/* What the display shows, handed to onCapture. */
typedef struct GsDisplayRequest {
    uint32_t psm;
    uint32_t fbp; /* pages */
    uint32_t fbw; /* 64-pixel units */
    uint32_t dbx;
    uint32_t dby;
    uint32_t width;
    uint32_t height;
    uint32_t interlacedFrame; /* 1 in interlaced frame mode */
    uint32_t field;           /* 0 or 1 */
} GsDisplayRequest;

/* Callbacks; each may be null and each receives GsState.user first. */
typedef void (*GsDrawFn)(uint64_t user, const GsDrawCall* call);
/* Local memory is about to be read or rewritten and no more precise callback
 * applies: bring all of it up to date. */
typedef void (*GsFlushFn)(uint64_t user);
/* Local memory in [first, end) is about to be read or partly rewritten. extra
 * is the log2 of the page height (5, 6 or 7) of the transfer's source format
 * for local-to-host and local-to-local transfers, of the destination format
 * for host-to-local transfers, and 5 for the display read-back. */
typedef void (*GsSyncFn)(uint64_t user, uint32_t first, uint32_t end, uint32_t extra);
/* Asked before a CLUT load reads [first, end): nonzero to flush. */
typedef int (*GsFlushQueryFn)(uint64_t user, uint32_t first, uint32_t end);
/* Asked before a host-to-local transfer into [first, end): nonzero to sync.
 * onSync is the state's onSync pointer (may be null). */
typedef int (*GsSyncQueryFn)(uint64_t user, uint32_t first, uint32_t end, GsSyncFn onSync);
/* A transfer is about to overwrite [first, end). */
typedef void (*GsInvalidateFn)(uint64_t user, uint32_t first, uint32_t end);
/* Destination of a local-to-local copy, with its page height in pixels. */
typedef void (*GsCopyTargetFn)(uint64_t user, uint32_t first, uint32_t end, uint32_t pageHeight);
/* Display read-back: nonzero when it produced the image itself (then it sets
 * *width and *height); it may change the display registers and return 0. */
typedef int (*GsCaptureFn)(uint64_t user, const GsDisplayRequest* request, uint8_t* out, uint64_t capacity,
                           uint32_t* width, uint32_t* height);

/* The whole model; the caller allocates it and attaches memory with gs_init.
 * The embedding program sets the callbacks, user, keepFieldOffset and, over
 * time, fieldFlag and csrStatus; the model never sets those. */
typedef struct GsState {
    uint32_t* memory;                         /* 1048576 words */
    uint64_t registers[GS_REGISTER_COUNT];    /* general registers by address, as last written */
    uint64_t privileged[GS_PRIVILEGED_COUNT]; /* by offset / 16; CSR is computed, not kept */
    uint32_t csrEvents;                       /* bit 0 SIGNAL, bit 1 FINISH */
    uint32_t csrStatus;                       /* further CSR bits; a CSR write clears bits 0-4 of them */
    uint32_t fieldFlag;                       /* bit 0: the current display field */
    uint8_t frameFields[512];                 /* by FBP: bit 1 drawn into, bit 0 half-pixel offset of the last draw */
    uint32_t keepFieldOffset;
    GsVertex vertices[3]; /* the vertex queue */
    uint32_t vertexCount;
    uint32_t fog;
    uint64_t rgbaq;
    uint64_t st;
    uint32_t uv;
    uint32_t hostToLocalActive;
    uint32_t transferX;        /* column inside the transfer rectangle */
    uint32_t transferY;        /* row inside the transfer rectangle */
    uint64_t transferBits;     /* bits received or read but not yet used, least significant first */
    uint32_t transferBitCount;
    uint32_t localToHostActive;
    uint64_t transferPixels;   /* pixels read by local-to-host transfers, never reset */
    uint32_t lastQ;            /* Q of the last PACKED ST */
    uint16_t clut[512];        /* 16-bit entry n at n; 32-bit entry n low half at n, high half at n + 256 */
    uint32_t cbp0, cbp1;       /* CLUT base pointers remembered for CLD 2 to 5 */
    uint64_t clutLoads;
    uint32_t gifActive, gifFlg, gifNreg;
    uint64_t gifRegs;
    uint32_t gifLoops, gifRegIndex, gifRegsLeft, gifEop;
    GsDrawFn onDraw;
    GsFlushFn onFlush;
    GsSyncFn onSync;
    GsFlushQueryFn onFlushQuery;
    GsSyncQueryFn onSyncQuery;
    GsInvalidateFn onInvalidate;
    GsCopyTargetFn onCopyTarget;
    GsCaptureFn onCapture;
    uint64_t user;
    /* Counters, never reset by the model. */
    uint64_t draws;                 /* primitives handed to gs_draw */
    uint64_t registerWrites;        /* accepted general register writes */
    uint64_t imageQwords;           /* IMAGE qwords received */
    uint64_t packets;               /* GIF packets ended by EOP */
    uint64_t unsupportedFormats;    /* transfers, CLUT loads, read-backs refused for their format */
    uint64_t unsupportedDirections; /* local-to-local copies with a non-zero DIR */
    uint64_t transfersOutOfRange;   /* transfers whose rectangle passes coordinate 2048 */
    uint64_t badPrimitives;         /* vertices sent while PRIM holds type 7 */
    uint64_t badRegisters;          /* writes to an address that is not a register */
    uint64_t bothCircuits;          /* read-backs with both read circuits enabled */
    uint64_t droppedImage;          /* image data without an active host-to-local transfer */
    uint64_t clutCsm2;              /* CLUT loads asking for the CSM2 layout */
    uint64_t badClutLoads;          /* CLUT loads with CLD 6 or 7 */
} GsState;

/* Attaches memory and zeroes every other field (callbacks and counters
 * included), then sets PRMODECONT to 1. The memory's content is untouched. */
void gs_init(GsState* state, uint32_t* memory);

/* 1 and the pixel's place for (x mod 2048, y mod 2048) of a buffer at base
 * (blocks) and width (64-pixel units; PSMT8 and PSMT4 pages are two units
 * wide, so width 1 gives them no pages per row); 0 for an unsupported format,
 * with out untouched. */
int gs_pixel_address(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y, GsPixelLocation* out);

/* 1 when gs_pixel_address knows the format, else 0. */
int gs_format_supported(uint32_t psm);

/* 32, 24, 16, 8 or 4; 8 and 4 also for PSMT8H, PSMT4HL and PSMT4HH, which
 * live in the upper bits of 32-bit words. 0 for unsupported formats. */
uint32_t gs_bits_per_pixel(uint32_t psm);

/* The pixel's word index; 0 for an unsupported format. */
uint32_t gs_word_index(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y);

/* The PSMCT32 word index computed directly; only the low 16 bits of each
 * argument count and x, y are not reduced modulo 2048 first. The result is
 * reduced modulo 1048576. */
uint32_t gs_address_ct32(uint32_t base, uint32_t width, uint32_t x, uint32_t y);

/* The pixel's value; 0 for an unsupported format. */
uint32_t gs_read_pixel(const uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y);

/* Stores value & mask at the pixel's place, keeping the word's other bits;
 * returns the new word. 0 for an unsupported format, nothing written. */
uint32_t gs_write_pixel(uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                        uint32_t value);

/* out[i] = value of pixel ((x + i) mod 2048, y mod 2048) for i < count; all 0
 * for an unsupported format. PSMCT32, PSMT8 and PSMT4 below base 16384 go
 * through the page tables. This is the texture decoders' row reader. */
void gs_read_pixels(const uint32_t* memory, uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                    uint32_t count, uint32_t* out);

/* The table of PSMCT32, PSMT8 or PSMT4; null for every other code. */
const GsPageTable* gs_page_table(uint32_t psm);

/* What a TRXDIR write does with its XDIR (0 host to local, 1 local to host,
 * 2 local to local, 3 none), from BITBLTBUF, TRXPOS and TRXREG as they stand
 * in state->registers: it ends any transfer in progress, tells the callbacks
 * which blocks are concerned, and starts the new transfer or refuses it. A
 * local-to-local copy completes inside the call. */
void gs_start_transfer(GsState* state, uint32_t xdir);

/* Feeds host-to-local data: pixels packed without gaps, least significant
 * bit first; a pixel split across calls is completed by the next one. Returns
 * the bytes taken: input stops being taken when the rectangle is full, and
 * bits left over then are dropped. Without an active host-to-local transfer
 * it counts droppedImage once and returns 0. */
uint64_t gs_write_transfer(GsState* state, const uint8_t* bytes, uint64_t length);

/* Reads out a local-to-host transfer into out, 16 bytes (one qword) at a
 * time, pixels packed as gs_write_transfer takes them. The qword in which the
 * rectangle ends is padded with zero bytes and ends the transfer. Returns the
 * qwords written, at most capacity; 0 when no such transfer is active. */
uint64_t gs_read_transfer(GsState* state, uint8_t* out, uint64_t capacity);

/* ---- GIF packets, general registers and drawing ----
 *
 * GIF data is given as qwords: 16 bytes each, little-endian, the low 64 bits
 * first. A GIF tag holds NLOOP in bits 0-14, EOP bit 15, PRE bit 46, PRIM
 * bits 47-57, FLG bits 58-59 (0 PACKED, 1 REGLIST, 2 IMAGE, 3 read as
 * IMAGE), NREG bits 60-63 (0 means 16) and sixteen 4-bit register
 * descriptors in bits 64-127, the first lowest. */

/* State of gs_scan_gif; zero it before the first packet. */
typedef struct GifScanner {
    uint32_t active;      /* a tag is in progress */
    uint32_t endOfPacket; /* EOP of the current tag */
    uint32_t flg;
    uint32_t nreg;
    uint32_t loops;
    uint32_t regIndex;
    uint32_t regsLeft;
    uint64_t regs;
    uint32_t flags; /* bit 0 a SIGNAL write seen, bit 1 a FINISH write seen; never cleared here */
} GifScanner;

/* Feeds GIF data in order, in pieces of any size: a tag in progress carries
 * over to the next call. Returns the qwords consumed: count, or fewer when a
 * packet ended (a completed tag with EOP), the rest being left for the next
 * call. Register writes, transfers, CLUT loads and draws happen inside. */
uint64_t gs_process_gif(GsState* state, const uint8_t* qwords, uint64_t count);

/* 1 when no GIF tag is in progress, else 0. */
int gs_gif_idle(const GsState* state);

/* One general register write, with its effect (vertex kicks, CLUT loads,
 * transfers, SIGNAL, FINISH, LABEL). An address that is not a register only
 * counts badRegisters. SIGNAL and LABEL update SIGLBLID in privileged[]. */
void gs_write_register(GsState* state, uint32_t address, uint64_t value);

/* Queues a vertex with the current attributes and, on a drawing kick,
 * hands each completed primitive of PRIM's type (bits 0-2) to gs_draw; type
 * 7 only counts badPrimitives. */
void gs_vertex_kick(GsState* state, uint32_t x, uint32_t y, uint32_t z, int drawingKick);

/* Counts the draw, records frameFields for the context's frame buffer and
 * hands a GsDrawCall to onDraw. In interlaced frame mode (SMODE2 INT and
 * FFMD) without keepFieldOffset the half-pixel step of OFY (XYOFFSET bit 35)
 * is dropped. At most 3 vertices are taken. */
void gs_draw(GsState* state, uint32_t kind, const GsVertex* vertices, uint32_t vertexCount);

/* The two triangles, one pixel wide, that cover a line: 1 and out[0],
 * out[1] filled, or 0 for a line of zero length (out untouched). Coordinates
 * are moved by half a pixel (8 in 12.4 fixed point) across the line, in
 * unsigned 32-bit arithmetic. */
int gs_line_to_triangles(const GsDrawCall* line, GsDrawCall out[2]);

/* Loads the CLUT buffer as the CLD field of a TEX0 value asks (called by
 * TEX0 and TEX2 writes): 256 entries for PSMT8 and PSMT8H, 16 for the 4-bit
 * formats, from the CLUT image at CBP (width 1) in CPSM PSMCT32, PSMCT16 or
 * PSMCT16S, placed by CSA. CSM2, CLD 6 and 7 and other CPSM are counted and
 * load nothing. */
void gs_load_clut(GsState* state, uint64_t tex0);

/* The colour of a palette index as TEX0's CPSM and CSA place it: a 16-bit
 * entry, or for CPSM PSMCT32 the 32-bit entry made of both halves. */
uint32_t gs_clut_lookup(const GsState* state, uint64_t tex0, uint32_t index);

/* Follows the tag rules of gs_process_gif without touching any GS state.
 * Returns the qwords up to and including the one that ends a packet, or
 * count when none does. */
uint64_t gs_scan_gif(GifScanner* scanner, const uint8_t* qwords, uint64_t count);

/* ---- privileged registers and display read-back ---- */

/* 1 for the offsets of the privileged registers (PMODE to BGCOLOR, CSR,
 * IMR, BUSDIR, SIGLBLID), else 0. */
int gs_priv_valid(uint32_t offset);

/* Stores a privileged register. A CSR write (0x1000) goes to gs_write_csr
 * and also clears the written event bits (0-4) in csrStatus. Offsets that
 * are not registers, or not multiples of 16, are ignored. */
void gs_write_priv(GsState* state, uint32_t offset, uint64_t value);

/* The register's value: CSR is made by gs_csr_value from csrEvents,
 * csrStatus and fieldFlag. 0 for any other offset. */
uint64_t gs_read_priv(const GsState* state, uint32_t offset);

/* Acknowledges the events whose bits (0-4) are set in value. RESET (bit 9)
 * also abandons the GIF tag in progress, ends both transfer directions and
 * empties the vertex queue. csrStatus is left alone. */
void gs_write_csr(GsState* state, uint64_t value);

/* events | status | FIELD (bit 0 of field, at bit 13) | FIFO empty (0x4000). */
uint64_t gs_csr_value(uint32_t events, uint32_t status, uint32_t field);

/* gs_read_display_field with the state's fieldFlag as the field parity. */
int gs_read_display(GsState* state, uint8_t* out, uint64_t capacity, uint32_t* width, uint32_t* height);

/* The image that the display shows, as RGBA8 pixels (A always 255), rows top
 * first, from the read circuit PMODE enables (circuit 1 when both are, which
 * counts bothCircuits): width = (DW + 1) / (MAGH + 1), height = (DH + 1) /
 * (MAGV + 1). In interlaced frame mode each memory row fills two output
 * rows; with keepFieldOffset the pairs start one row later for field 1, the
 * field being taken from the last draw into the frame buffer, else from the
 * parity. Frame buffers in PSMCT32, PSMCT24, PSMCT16 and PSMCT16S.
 *
 * *width and *height are 0, then the size once it is known. onCapture may
 * supply the image instead (1); when it declines, the display registers
 * are read again. Before reading, onSync gets the frame buffer's blocks, or
 * onFlush is called when they do not form one range.
 *
 * 1: the image is in out, or out is null and only the size was asked, or
 * the size is 0. 0: no circuit enabled (after onFlush), a frame-buffer format
 * that cannot be shown (counted in unsupportedFormats), or capacity (in
 * pixels) below width * height (the size is stored all the same). */
int gs_read_display_field(GsState* state, uint8_t* out, uint64_t capacity, uint32_t* width, uint32_t* height,
                          uint32_t fieldParity);

#ifdef __cplusplus
}
#endif

#endif
