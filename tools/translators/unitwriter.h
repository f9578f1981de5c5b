#ifndef PS2_STANDIN_UNITWRITER_H
#define PS2_STANDIN_UNITWRITER_H
/* Writing the C units and reports of the two translator stand-ins. */

#include "disc.h"
#include "standin.h"

#include <stddef.h>
#include <stdint.h>

/* "<folder>/<stem>.c" given with --out: where the units go and how they are named. */
typedef struct UnitNames {
    char folder[4096]; /* with its trailing "/", or empty */
    char stem[256];    /* file name without ".c" */
    int digits;        /* width of the part number */
} UnitNames;

/* Checks that out ends in ".c" and that the names fit; 0 after a message. */
int unit_names_init(UnitNames *n, const char *out, long parts);
/* The file name (no folder) of part i, or of the main unit when i < 0. */
void unit_file_name(const UnitNames *n, long i, char *buf, size_t size);
/* The full path of that file. */
void unit_file_path(const UnitNames *n, long i, char *buf, size_t size);

/* Opens a unit and writes its opening comment and the engine include. */
int unit_begin(OutFile *o, const UnitNames *n, long i, const char *what);
/* A "static const uint32_t <name>[]" array of the words (at least one element). */
void unit_words(OutFile *o, const char *name, const uint32_t *words, size_t count);
/* The line that makes a unit fail to compile. */
void unit_break(OutFile *o, const char *variable);

/* One run of a translator: its failure switches, options, unit names and the
 * disc's boot program. */
typedef struct Translator {
    const char *switch_variable;
    Switches sw;
    Option *opts;
    long parts;
    UnitNames names;
    BootProgram prog;
} Translator;

/* Reads the failure switches, checks the command line (the disc image, then
 * the options; out_option and split_option index the options --out and
 * --split), waits for the delay variable and loads the disc's boot program.
 * Returns -1 to go on, or the exit code to end with. */
int translator_begin(Translator *t, int argc, char **argv, const char *usage, const char *const *allowed,
                     Option *opts, int count, int out_option, int split_option, const char *delay_variable);

/* Writes the N parts (write_part for 0 .. N-1), then the main unit, unless the
 * "no-units" switch is set. Returns 1 when everything was written. */
typedef int (*UnitWriter)(const Translator *t, long i, const void *ctx);
int translator_write_units(const Translator *t, UnitWriter write_part, UnitWriter write_main, const void *ctx);

/* Opens the report and writes its first members. */
int report_begin(OutFile *o, const char *path, const char *format, const Translator *t);
/* Writes the unit list and the closing members, then closes the report. */
int report_end(OutFile *o, const Translator *t);

/* Frees the boot program; on success applies the final failure switches.
 * Returns the exit code. */
int translator_end(Translator *t, int ok);

/* Little-endian 32-bit words of bytes, the last one padded with zeros. */
uint32_t *words_of(const uint8_t *data, size_t size, size_t *count);

#endif
