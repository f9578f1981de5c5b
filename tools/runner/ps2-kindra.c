/* Stand-in for the game runner.
 *
 *   ps2-kindra --check-lib
 *       loads the library named by PS2_RUNNER_GAMELIB with every symbol bound
 *       at once and accepts it (exit 0) only when it loads and defines what a
 *       game library must define.
 *   ps2-kindra <image.bin> <entry> <last.ppm>
 *       checks its arguments and its PS2_RUNNER_ variables, reports them, loads
 *       the game library, runs the game's entry and writes its frame to last.ppm.
 *
 * Failure switches: PS2_KINDRA_CHECK_FAIL for the check, PS2_KINDRA_FAIL for a
 * game start (see tools/README.md). */
#define _POSIX_C_SOURCE 200809L
#include "discmods.h"
#include "frametextures.h"
#include "gsframe.h"
#include "mods.h"
#include "mods/runtime/byteorder.h"
#include "mods/runtime/runnerexit.h"
#include "runtime/ps2_runtime.h"
#include "standin.h"
#include "texturepacks.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Equals 65536 doubled 13 times, so the growing buffer in read_image can reach this size exactly. */
#define MAX_IMAGE_SIZE (512u * 1024u * 1024u)

/* The launcher reads the runner's own codes as the game's ends, not as
 * failures: the stand-in's failure codes stay below them. */
_Static_assert((int)EXIT_MISMATCH < (int)RUNNER_EXIT_QUIT && (int)RUNNER_EXIT_QUIT < (int)RUNNER_EXIT_ALREADY_RUNNING,
               "a stand-in failure would read as one of the game's own ends");

/* Variables echoed at every game start, set or not. Being listed here does not make one mandatory;
   kRequired does that. Both lists end with NULL, which stops the loops in run_game. */
static const char *const kVariables[] = {
    "PS2_RUNNER_ISO",       "PS2_RUNNER_GAMELIB",  "PS2_RUNNER_MC_DIR",       "PS2_RUNNER_DISPLAY",
    "PS2_RUNNER_TEXTURE_USAGE", "PS2_RUNNER_TITLE", "PS2_RUNNER_THREADS",     "PS2_VK_HARDWARE",
    "PS2_RUNNER_HOLD",      "PS2_RUNNER_PAD_DB",   "PS2_RUNNER_PAD_DB_USER",  "PS2_RUNNER_PAD",
    "PS2_RUNNER_TEXTURE_PACK", "PS2_RUNNER_MODS_DIR", "PS2_RUNNER_MODS_STATE", "PS2_RUNNER_GAME_ID",
    "PS2_RUNNER_TEXTURE_EXPORT", NULL};

/* Set by every game start; the launcher always provides them. */
static const char *const kRequired[] = {"PS2_RUNNER_ISO", "PS2_RUNNER_GAMELIB", "PS2_RUNNER_MC_DIR",
                                        "PS2_RUNNER_DISPLAY", "PS2_RUNNER_TEXTURE_USAGE", NULL};

void ps2_host_log(const char *text)
{
    standin_say("game: %s", text);
}

/* Called by the game library during its entry. gsframe_present copies the pixels into its own
   packet, so the caller may reuse rgb as soon as this returns. */
void ps2_host_frame(const uint8_t *rgb, int width, int height)
{
    gsframe_present(rgb, width, height);
}

/* Accepts exactly eight hex digits of either case. This keeps out the signs, blanks and "0x"
   prefix that strtoul would take, and makes the value fit 32 bits. */
static int is_entry_text(const char *s)
{
    if (strlen(s) != 8)
        return 0;
    for (int i = 0; i < 8; ++i) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return 0;
    }
    return 1;
}

/* abi, entry and game_main point into the loaded library, so they are valid only until
   unload_game_library. */
typedef struct GameLib {
    void *handle;
    const uint32_t *abi;
    const char *entry;
    void (*game_main)(ps2_rt *);
} GameLib;

/* Loads and checks a game library; 0 after a message. */
static int load_game_library(const char *path, GameLib *g)
{
    /* Clears handle too, so the caller can pass g to unload_game_library after any outcome. A
       failure past dlopen leaves the library open for the caller to unload. */
    memset(g, 0, sizeof *g);
    /* A bare name would be searched on the library path instead of being the file named. */
    char local[4200];
    if (!strchr(path, '/')) {
        snprintf(local, sizeof local, "./%s", path);
        path = local;
    }
    /* Drops any older error text, so the message below belongs to this dlopen. */
    dlerror();
    /* RTLD_NOW binds every function at load time, so an unresolved one fails here and not in the
       middle of the game. */
    g->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!g->handle) {
        const char *why = dlerror();
        standin_error("cannot load game library: %s", why ? why : path);
        return 0;
    }
    /* The order fixes the indices used below: 0 is the interface number, 1 the entry text, 2 the
       game's main. ps2_vu1_main is only required to exist; its address is not kept. */
    static const char *const symbols[] = {"ps2_game_abi", "ps2_game_entry", "ps2_game_main", "ps2_vu1_main"};
    void *found[4];
    for (int i = 0; i < 4; ++i) {
        found[i] = dlsym(g->handle, symbols[i]);
        if (!found[i]) {
            standin_error("game library %s does not define %s", path, symbols[i]);
            return 0;
        }
    }
    g->abi = found[0];
    g->entry = found[1];
    *(void **)&g->game_main = found[2];
    if (*g->abi != PS2_RUNTIME_ABI) {
        standin_error("game library %s was built for engine interface %u, this runner has %u", path, *g->abi,
                      PS2_RUNTIME_ABI);
        return 0;
    }
    /* The first NUL must be at index 8 of the 9-byte array. This is tested first because
       is_entry_text calls strlen, which needs a terminated string. */
    if (memchr(g->entry, '\0', 9) != g->entry + 8 || !is_entry_text(g->entry)) {
        standin_error("game library %s has a malformed entry point", path);
        return 0;
    }
    return 1;
}

static void unload_game_library(GameLib *g)
{
    if (g->handle)
        dlclose(g->handle);
    g->handle = NULL;
}

/* A bad switch or missing path gives EXIT_USAGE, a library that does not load or match gives
   EXIT_FAILED. The library is unloaded again without its game code being called. */
static int check_library(void)
{
    Switches sw;
    if (!standin_read_switches("PS2_KINDRA_CHECK_FAIL", NULL, &sw))
        return EXIT_USAGE;
    standin_delay("PS2_KINDRA_DELAY_MS");
    const char *path = getenv("PS2_RUNNER_GAMELIB");
    if (!path || !*path) {
        standin_error("--check-lib needs PS2_RUNNER_GAMELIB");
        return EXIT_USAGE;
    }
    standin_say("checking %s", path);
    standin_final_failure(&sw);
    GameLib g;
    const int ok = load_game_library(path, &g);
    if (ok)
        standin_say("game library accepted: every symbol resolved, entry %s", g.entry);
    unload_game_library(&g);
    return ok ? EXIT_OK : EXIT_FAILED;
}

/* Returns a malloc'ed buffer that the caller frees. An empty file still gives a buffer, with size
   0, which run_game then rejects by its length check. */
static uint8_t *read_image(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        standin_error("cannot open image %s", path);
        return NULL;
    }
    uint8_t *buf = NULL;
    size_t len = 0, cap = 0;
    for (;;) {
        if (len == cap) {
            cap = cap ? cap * 2 : 65536;
            /* The buffer doubles from 64 KiB and the end is only seen by a read that returns
               nothing. A file of exactly 512 MiB therefore fills the buffer, asks for 1 GiB and is
               refused. */
            if (cap > MAX_IMAGE_SIZE) {
                standin_error("image %s is too large", path);
                free(buf);
                fclose(f);
                return NULL;
            }
            uint8_t *grown = realloc(buf, cap);
            if (!grown) {
                free(buf);
                fclose(f);
                return NULL;
            }
            buf = grown;
        }
        const size_t n = fread(buf + len, 1, cap - len, f);
        len += n;
        if (n == 0)
            break;
    }
    /* fread returns 0 both at the end and on an error, so ferror has to tell them apart before the
       stream is closed. */
    const int bad = ferror(f);
    fclose(f);
    if (bad) {
        standin_error("cannot read image %s", path);
        free(buf);
        return NULL;
    }
    *size = len;
    return buf;
}

/* Binary PPM: a text header, then three bytes per pixel with the top row first, the layout
   gsframe_read returns. */
static int write_ppm(const char *path, const uint8_t *rgb, int width, int height)
{
    OutFile o;
    if (!out_open(&o, path))
        return 0;
    out_printf(&o, "P6\n%d %d\n255\n", width, height);
    out_bytes(&o, rgb, (size_t)width * (size_t)height * 3);
    return out_close(&o);
}

static int is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static int run_game(const char *image_path, const char *entry_text, const char *ppm_path)
{
    /* With no-ppm the game must still present a frame; only the writing of the file is skipped. */
    static const char *const allowed[] = {"no-ppm", NULL};
    Switches sw;
    if (!standin_read_switches("PS2_KINDRA_FAIL", allowed, &sw))
        return EXIT_USAGE;
    if (!is_entry_text(entry_text)) {
        standin_error("entry point '%s' is not 8 hexadecimal digits", entry_text);
        return EXIT_USAGE;
    }
    standin_say("image %s", image_path);
    standin_say("entry %s", entry_text);
    standin_say("last.ppm %s", ppm_path);
    for (const char *const *v = kVariables; *v; ++v) {
        const char *value = getenv(*v);
        if (value)
            standin_say("%s=%s", *v, value);
        else
            standin_say("%s (unset)", *v);
    }
    /* Comes after the report, so the output already lists every variable when one is missing. An
       empty value counts as missing. */
    for (const char *const *v = kRequired; *v; ++v) {
        const char *value = getenv(*v);
        if (!value || !*value) {
            standin_error("%s is not set", *v);
            return EXIT_USAGE;
        }
    }
    if (!is_regular_file(getenv("PS2_RUNNER_ISO"))) {
        standin_error("disc image %s not found", getenv("PS2_RUNNER_ISO"));
        return EXIT_FAILED;
    }
    standin_delay("PS2_KINDRA_DELAY_MS");

    size_t image_size = 0;
    uint8_t *image = read_image(image_path, &image_size);
    if (!image)
        return EXIT_FAILED;
    /* Compares eight bytes, the seven letters and their NUL. The 16-byte minimum also keeps the
       read of the entry word at offset 8 inside the buffer. */
    if (image_size < 16 || memcmp(image, "QVRIMG1", 8) != 0) {
        standin_error("%s is not a translated image", image_path);
        free(image);
        return EXIT_FAILED;
    }
    const uint32_t entry = (uint32_t)strtoul(entry_text, NULL, 16);
    /* Numbers are compared, not text, so letter case does not matter: bytes 08 00 10 00 match the
       argument 00100008. */
    if (load_le32(image + 8) != entry) {
        standin_error("entry point %s does not match the image's %08x", entry_text, load_le32(image + 8));
        free(image);
        return EXIT_MISMATCH;
    }

    GameLib g;
    if (!load_game_library(getenv("PS2_RUNNER_GAMELIB"), &g)) {
        unload_game_library(&g);
        free(image);
        return EXIT_FAILED;
    }
    if ((uint32_t)strtoul(g.entry, NULL, 16) != entry) {
        standin_error("entry point %s does not match the game library's %s", entry_text, g.entry);
        unload_game_library(&g);
        free(image);
        return EXIT_MISMATCH;
    }

    /* image is only lent to the game through rt, so it is freed after the game's main has returned
       and the library is unloaded. */
    static ps2_rt rt;
    memset(&rt, 0, sizeof rt);
    rt.abi = PS2_RUNTIME_ABI;
    rt.entry = entry;
    rt.image = image;
    rt.image_size = image_size;
    rt.hash = 2166136261u;
    const RunnerMods *mods = runner_mods_start();
    const int disc_ok = discmods_apply(getenv("PS2_RUNNER_ISO"), mods->records, mods->count);
    /* Zeroed memory for the mods' patches alone; rt carries no pointer to it. If it cannot be
       allocated, both patch passes are skipped and the game still runs. */
    uint8_t *main_memory = calloc(RUNNER_MAIN_MEMORY_SIZE, 1);
    if (main_memory)
        runner_mods_apply(main_memory, RUNNER_MAIN_MEMORY_SIZE, "before the entry");
    TexturePackSet *packs = texturepacks_start();
    frametextures_attach(packs);
    /* After a disc error the entry is not called, so no frame is presented and the read-back below
       turns the run into EXIT_FAILED. */
    if (disc_ok) {
        standin_say("starting the game at %08x", entry);
        g.game_main(&rt);
    }
    /* Works on the same buffer, with the first pass's writes still in it, and must precede
       runner_mods_end, which empties the list. */
    if (main_memory)
        runner_mods_apply(main_memory, RUNNER_MAIN_MEMORY_SIZE, "after the entry");
    free(main_memory);
    runner_mods_end();
    unload_game_library(&g);
    free(image);
    frametextures_attach(NULL);
    texpacks_destroy(packs);

    int status = EXIT_OK;
    int frame_w = 0, frame_h = 0;
    /* The frame lives in the runner's own model, so it outlasts the unloaded library, but it must
       be read before gsframe_end frees that memory. */
    uint8_t *frame = gsframe_read(&frame_w, &frame_h);
    if (!frame) {
        standin_error("the game presented no frame");
        status = EXIT_FAILED;
    } else if (!standin_has(&sw, "no-ppm")) {
        if (write_ppm(ppm_path, frame, frame_w, frame_h))
            standin_say("frame %dx%d written to %s", frame_w, frame_h, ppm_path);
        else
            status = EXIT_FAILED;
    }
    free(frame);
    gsframe_end();
    /* Reached only by a good run, so a real failure keeps its own code. */
    if (status == EXIT_OK)
        standin_final_failure(&sw);
    standin_say("game ended with code %d", status);
    return status;
}

int main(int argc, char **argv)
{
    standin_init("ps2-kindra");
    if (argc == 2 && strcmp(argv[1], "--check-lib") == 0)
        return check_library();
    /* A first argument starting with "--" is taken as an unknown option, not an image. An empty
       entry passes here and is refused in run_game with a clearer message. */
    if (argc == 4 && strncmp(argv[1], "--", 2) != 0 && argv[1][0] && argv[3][0])
        return run_game(argv[1], argv[2], argv[3]);
    standin_error("usage: ps2-kindra --check-lib | ps2-kindra <image.bin> <entry> <last.ppm>");
    return EXIT_USAGE;
}
