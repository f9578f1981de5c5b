#ifndef QVRL_CORE_C_CMDLINE_H
#define QVRL_CORE_C_CMDLINE_H
/* Compiler and linker command lines, the processor signature recorded with every
 * build, launcher.ini and the entry point of the translation report.
 *
 * Conventions: NUL-terminated byte strings (UTF-8 for paths); records owned by the
 * caller; 1 for success and 0 for failure (or a count, 0 meaning failure); nothing
 * allocates, nothing logs. The command-line builders store pointers only: to the
 * caller's strings, to constant strings of this module and to the caller's include
 * buffer. A too-small output is reported by returning 0 without writing to it. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out[0..1] = the compiler program and its leading argument: [zig, "cc"] when zig
 * is given and not empty, else [cc or "cc", NULL]. The value of CC is one program
 * name, never split at blanks. Returns the number of elements stored (1 or 2). */
int cc_command(const char *zig, const char *cc, const char *out[2]);

/* prefix..., "-std=c11", "-O2", "-w", <architecture flag>, "-ffp-contract=off",
 * [-fPIC on this platform,] "-I"include, "-c", source, "-o", object, NULL.
 * includeBuf receives "-I"include; when that does not fit in includeBufSize bytes
 * (NUL included) the result is 0 and out is untouched. out must hold
 * prefixCount + CC_COMPILE_EXTRA + 1 entries. Returns the number of elements
 * before the final NULL. */
int cc_compile_argv(const char *const *prefix, int prefixCount, const char *include,
                    const char *source, const char *object, char *includeBuf,
                    size_t includeBufSize, const char **out);

/* Elements cc_compile_argv adds after the prefix (final NULL not counted). */
#define CC_COMPILE_EXTRA 11

/* prefix..., "-shared", objects..., [importLib], "-o", output, NULL.
 * 0 and out untouched when capacity (entries, final NULL included) is too small.
 * Returns the number of elements before the final NULL. */
int cc_link_argv(const char *const *prefix, int prefixCount, const char *const *objects,
                 int objectCount, const char *importLib, const char *output,
                 const char **out, int capacity);

/* The architecture flag of every later compile command line: "-march=native"
 * from the start. Process-wide and unlocked; the launcher only reads it. */
const char *cc_arch_flag(void);
/* Replaces that flag for every later compile command line; the text must live
 * as long as the process (a string literal). NULL restores "-march=native". */
void cc_set_arch_flag(const char *flag);

/* Processor signature: brand string (leading spaces skipped, "x86" when empty),
 * ECX of CPUID leaf 1 and EBX of leaf 7 sub-leaf 0, as "%s %08x %08x" with line
 * feeds, carriage returns and "=" turned to spaces. Cut to size - 1 bytes and
 * NUL-terminated; nothing written when size is 0. */
void cpu_signature(char *buf, size_t size);

/* The formatting half of cpu_signature, for given CPUID values (brand may be
 * NULL). */
void cpu_signature_format(const char *brand, uint32_t leaf1Ecx, uint32_t leaf7Ebx,
                          char *buf, size_t size);

/* launcher.ini, read by the launcher and never written by it. */
typedef struct LauncherIni {
    char iso[1024];
    char folder[1024];
    char pad[64];
    char pad_name[128];
    char pack[256];
    int32_t export_textures;
} LauncherIni;

/* Zeroes ini, then fills each field from the first line of text that begins with
 * its key immediately followed by "=" (case-sensitive, no blanks); the value runs
 * to CR, LF or the end. text may be NULL. A "pack" value that is not a plain file
 * name (it holds "/", "\" or "..") is dropped, so it can never name a path
 * outside the mods folder. */
void launcher_ini_parse(LauncherIni *ini, const char *text);

/* Writes the six keys as "key=value\n" lines; returns what snprintf returns (a
 * result of size or more means the text was cut). */
int launcher_ini_format(const LauncherIni *ini, char *buf, size_t size);

/* Finds "entry" in the text and copies its value, exactly 8 hexadecimal digits in
 * double quotes, with a NUL into out (at least 9 bytes). Returns 1 when found; 0
 * leaves out untouched. */
int recomp_entry_parse(const char *text, char *out);

#ifdef __cplusplus
}
#endif

#endif
