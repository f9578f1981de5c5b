/*
 * Fills arrays and buffers supplied by the caller: argument lists for compiling and linking, a
 * processor signature, and values picked out of small texts. The one or two elements from
 * cc_command can serve as the prefix that both argv builders copy first. Those lists hold borrowed
 * pointers, so the strings and the include buffer must stay unchanged while a list is in use. The
 * architecture flag is the only state shared between calls, and a change reaches only lists built
 * afterwards.
 */
#include "core/c/cmdline.h"

#include <stdio.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QVRL_HAVE_CPUID 1
#endif

static const char kNativeMarch[] = "-march=native";
static const char *g_archFlag = kNativeMarch;

const char *cc_arch_flag(void)
{
    return g_archFlag;
}

void cc_set_arch_flag(const char *flag)
{
    g_archFlag = flag ? flag : kNativeMarch;
}

int cc_command(const char *zig, const char *cc, const char *out[2])
{
    if (zig && zig[0]) {
        out[0] = zig;
        out[1] = "cc";
        return 2;
    }
    out[0] = (cc && cc[0]) ? cc : "cc";
    /* The count of 1 leaves this slot out, so a prefix copied by count never carries a NULL into
       the middle of an argument list. */
    out[1] = NULL;
    return 1;
}

int cc_compile_argv(const char *const *prefix, int prefixCount, const char *include,
                    const char *source, const char *object, char *includeBuf,
                    size_t includeBufSize, const char **out)
{
    /* Formatted before anything goes into out, so failure leaves no half-built list. For "inc" the
       text is 5 characters and needs 6 bytes; a 5-byte buffer gives n = 5 and is refused. */
    const int n = snprintf(includeBuf, includeBufSize, "-I%s", include);
    if (n < 0 || (size_t)n >= includeBufSize)
        return 0;

    int k = 0;
    for (int i = 0; i < prefixCount; ++i)
        out[k++] = prefix[i];
    out[k++] = "-std=c11";
    out[k++] = "-O2";
    out[k++] = "-w";
    out[k++] = g_archFlag;
    /* Stops the compiler fusing a multiply and an add into one instruction that rounds once, which
       would make floating-point results depend on the processor chosen by the architecture flag. */
    out[k++] = "-ffp-contract=off";
    /* A Linux shared library needs position-independent objects: the system
     * compiler defaults to PIE, and units with global data then fail to link
     * with -shared. */
    out[k++] = "-fPIC";
    out[k++] = includeBuf;
    out[k++] = "-c";
    out[k++] = source;
    out[k++] = "-o";
    out[k++] = object;
    out[k] = NULL;
    return k;
}

int cc_link_argv(const char *const *prefix, int prefixCount, const char *const *objects,
                 int objectCount, const char *importLib, const char *output,
                 const char **out, int capacity)
{
    if (prefixCount < 0)
        prefixCount = 0;
    if (objectCount < 0)
        objectCount = 0;
    /* The 4 covers "-shared", "-o", output and the final NULL. Two prefix elements, three objects
       and an import library need 2 + 3 + 4 + 1 = 10 entries, and the call returns 9. The sum is
       taken in long long so large counts cannot overflow int. */
    const long long needed = (long long)prefixCount + objectCount + 4 + (importLib ? 1 : 0);
    if ((long long)capacity < needed)
        return 0;

    int k = 0;
    for (int i = 0; i < prefixCount; ++i)
        out[k++] = prefix[i];
    out[k++] = "-shared";
    for (int i = 0; i < objectCount; ++i)
        out[k++] = objects[i];
    /* Placed after the objects because linkers may resolve static libraries from left to right. */
    if (importLib)
        out[k++] = importLib;
    out[k++] = "-o";
    out[k++] = output;
    out[k] = NULL;
    return k;
}

void cpu_signature_format(const char *brand, uint32_t leaf1Ecx, uint32_t leaf7Ebx,
                          char *buf, size_t size)
{
    if (!brand)
        brand = "";
    while (*brand == ' ')
        ++brand;
    if (!*brand)
        brand = "x86";

    /* A 48-character brand, two spaces and sixteen hexadecimal digits make 66 characters, which
       fits. */
    char work[96];
    snprintf(work, sizeof work, "%s %08x %08x", brand, (unsigned)leaf1Ecx, (unsigned)leaf7Ebx);
    for (char *p = work; *p; ++p) {
        if (*p == '\n' || *p == '\r' || *p == '=')
            *p = ' ';
    }
    /* Must come before size - 1, which would wrap round to a huge value for 0. */
    if (size == 0)
        return;
    size_t len = strlen(work);
    if (len > size - 1)
        len = size - 1;
    memcpy(buf, work, len);
    buf[len] = '\0';
}

void cpu_signature(char *buf, size_t size)
{
    char brand[49] = {0};
    uint32_t leaf1Ecx = 0;
    uint32_t leaf7Ebx = 0;
#ifdef QVRL_HAVE_CPUID
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned maxExt = __get_cpuid_max(0x80000000u, NULL);
    /* The brand string spans three extended leaves, so it is read only when the last is supported;
       otherwise brand stays empty and the formatter substitutes its default. */
    if (maxExt >= 0x80000004u) {
        unsigned regs[12];
        for (unsigned i = 0; i < 3; ++i) {
            __cpuid(0x80000002u + i, a, b, c, d);
            regs[i * 4 + 0] = a;
            regs[i * 4 + 1] = b;
            regs[i * 4 + 2] = c;
            regs[i * 4 + 3] = d;
        }
        memcpy(brand, regs, 48);
        brand[48] = '\0';
    }
    const unsigned maxStd = __get_cpuid_max(0, NULL);
    if (maxStd >= 1) {
        __cpuid(1, a, b, c, d);
        leaf1Ecx = c;
    }
    if (maxStd >= 7) {
        /* Leaf 7 is divided into sub-leaves selected through ECX, hence the variant that sets it. */
        __cpuid_count(7, 0, a, b, c, d);
        leaf7Ebx = b;
    }
#endif
    cpu_signature_format(brand, leaf1Ecx, leaf7Ebx, buf, size);
}

/* Value of the first line that begins with key + "="; NULL when none. *len gets
 * the value's length up to CR, LF or the end. */
static const char *find_strict_value(const char *text, const char *key, size_t *len)
{
    const size_t keyLen = strlen(key);
    const char *line = text;
    while (*line) {
        /* Requiring "=" right after the key keeps "pad" from matching a "pad_name=" line. */
        if (strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
            const char *value = line + keyLen + 1;
            *len = strcspn(value, "\r\n");
            return value;
        }
        const char *lf = strchr(line, '\n');
        if (!lf)
            break;
        line = lf + 1;
    }
    return NULL;
}

static void copy_value(const char *text, const char *key, char *field, size_t fieldSize)
{
    size_t len = 0;
    const char *value = find_strict_value(text, key, &len);
    /* A missing key leaves the field as it was, so callers zero it first. */
    if (!value)
        return;
    if (len > fieldSize - 1)
        len = fieldSize - 1;
    memcpy(field, value, len);
    field[len] = '\0';
}

static int is_plain_name(const char *name)
{
    return strchr(name, '/') == NULL && strchr(name, '\\') == NULL && strstr(name, "..") == NULL;
}

void launcher_ini_parse(LauncherIni *ini, const char *text)
{
    memset(ini, 0, sizeof *ini);
    if (!text)
        return;
    copy_value(text, "iso", ini->iso, sizeof ini->iso);
    copy_value(text, "folder", ini->folder, sizeof ini->folder);
    copy_value(text, "pad", ini->pad, sizeof ini->pad);
    copy_value(text, "pad_name", ini->pad_name, sizeof ini->pad_name);
    copy_value(text, "pack", ini->pack, sizeof ini->pack);
    char flag[16] = {0};
    copy_value(text, "export_textures", flag, sizeof flag);
    /* Only the first character counts: "1" and "10" both give 1, "true" gives 0. */
    ini->export_textures = flag[0] == '1' ? 1 : 0;

    if (!is_plain_name(ini->pack))
        ini->pack[0] = '\0';
}

int launcher_ini_format(const LauncherIni *ini, char *buf, size_t size)
{
    return snprintf(buf, size, "iso=%s\nfolder=%s\npad=%s\npad_name=%s\npack=%s\nexport_textures=%d\n",
                    ini->iso, ini->folder, ini->pad, ini->pad_name, ini->pack,
                    ini->export_textures ? 1 : 0);
}

static int is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int recomp_entry_parse(const char *text, char *out)
{
    const char *key = strstr(text, "\"entry\"");
    if (!key)
        return 0;
    /* Skips the 7 characters of the quoted key, then takes the next quote as the start of the
       value. */
    const char *quote = strchr(key + 7, '"');
    if (!quote)
        return 0;
    const char *digits = quote + 1;
    for (int i = 0; i < 8; ++i) {
        /* The terminating NUL is no hexadecimal digit, so a short text stops here before being
           read past its end. */
        if (!is_hex_digit(digits[i]))
            return 0;
    }
    if (digits[8] != '"')
        return 0;
    memcpy(out, digits, 8);
    out[8] = '\0';
    return 1;
}
