#ifndef PS2_STANDIN_H
#define PS2_STANDIN_H
/* What the stand-in programs share: messages, strict option parsing, the failure
 * switches read from the environment, and checked file writing. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Exit codes of every stand-in; the game runner's own codes
 * (mods/runtime/runnerexit.h) are left to the game's meanings. */
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_MISMATCH = 3 };

void standin_init(const char *program_name);
const char *standin_name(void);
void standin_say(const char *fmt, ...);   /* "<name>: ..." on stdout */
void standin_error(const char *fmt, ...); /* "<name>: ..." on stderr */

/* Options of the form "--name value". Values are matched by name, each option
 * at most once; anything else is a usage error. */
typedef struct Option {
    const char *name;
    const char *value; /* filled by standin_parse_options */
} Option;

/* argv[first..argc) holds only options. Returns 1, or 0 after a usage message. */
int standin_parse_options(int argc, char **argv, int first, Option *opts, int count);

/* Parses a decimal integer in [lo, hi]. */
int standin_parse_int(const char *text, long lo, long hi, long *out);

/* The failure switches: a comma-separated list of words in the environment
 * variable given to standin_read_switches. Allowed words are given by the tool;
 * "exit:N", "crash" and "hang" are always allowed. Returns 0 after a message
 * when the list holds an unknown word. */
typedef struct Switches {
    char words[16][32];
    int count;
    int exit_code; /* -1 when no "exit:N" */
    int crash;
    int hang;
} Switches;

int standin_read_switches(const char *variable, const char *const *allowed, Switches *out);
int standin_has(const Switches *s, const char *word);

/* Sleeps for the milliseconds named by the variable, when set. */
void standin_delay(const char *variable);

/* Applies "hang", "crash" and "exit:N" in that order; returns only when none is set. */
void standin_final_failure(const Switches *s);

/* A file being written: every write is checked, errors are reported once. */
typedef struct OutFile {
    FILE *f;
    char path[4400];
    int failed;
} OutFile;

int out_open(OutFile *o, const char *path);
void out_printf(OutFile *o, const char *fmt, ...);
void out_bytes(OutFile *o, const void *data, size_t size);
void out_u32(OutFile *o, uint32_t v); /* little-endian */
int out_close(OutFile *o);            /* 1 when everything was written */
/* text as a JSON string, quotes included: names that come from a disc may hold
 * quotes or control bytes (bytes from 0x80 are written as \u00XX). */
void out_json_string(OutFile *o, const char *text);

/* A path made of the folder of base and a new file name; 0 when it does not fit. */
int path_beside(const char *base, const char *name, char *out, size_t out_size);

/* FNV-1a over bytes, continuing from h (start with 2166136261). */
uint32_t standin_fnv(uint32_t h, const void *data, size_t size);

#endif
