/* Supplies command-line checks, failures switched on through the environment, and file output.
   Messages start with the name stored by standin_init, which should therefore run first. Switches
   are only recorded when read; they take effect when the caller asks standin_has or reaches
   standin_final_failure. An OutFile remembers its first write error and ignores later writes, so
   callers can write without checking and take the result from out_close. */
#define _POSIX_C_SOURCE 200809L
#include "standin.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static const char *g_name = "stand-in";

/* Keeps the pointer, not a copy, so the string must outlive all messages. Call it before anything
   is printed, because setvbuf must precede other use of stdout. */
void standin_init(const char *program_name)
{
    g_name = program_name;
    /* Output is read by the launcher through a pipe: keep lines in order with stderr. */
    setvbuf(stdout, NULL, _IOLBF, 0);
}

const char *standin_name(void)
{
    return g_name;
}

static void vsay(FILE *stream, const char *fmt, va_list ap)
{
    fprintf(stream, "%s: ", g_name);
    vfprintf(stream, fmt, ap);
    fputc('\n', stream);
    /* Flushing at once gets the line out even if the process is then killed by a signal. */
    fflush(stream);
}

void standin_say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(stdout, fmt, ap);
    va_end(ap);
}

void standin_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(stderr, fmt, ap);
    va_end(ap);
}

int standin_parse_options(int argc, char **argv, int first, Option *opts, int count)
{
    /* NULL marks an option as not seen yet; the duplicate and missing checks below both rely on
       it. */
    for (int i = 0; i < count; ++i)
        opts[i].value = NULL;
    for (int i = first; i < argc; i += 2) {
        int match = -1;
        for (int k = 0; k < count; ++k) {
            if (strcmp(argv[i], opts[k].name) == 0)
                match = k;
        }
        if (match < 0) {
            standin_error("unknown argument '%s'", argv[i]);
            return 0;
        }
        if (opts[match].value) {
            standin_error("option %s given twice", argv[i]);
            return 0;
        }
        /* The next argument is taken as the value whatever it looks like, even another option's
           name; only an absent or empty one is refused. */
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            standin_error("option %s needs a value", argv[i]);
            return 0;
        }
        opts[match].value = argv[i + 1];
    }
    /* Every option in the table is mandatory. */
    for (int k = 0; k < count; ++k) {
        if (!opts[k].value) {
            standin_error("missing option %s", opts[k].name);
            return 0;
        }
    }
    return 1;
}

int standin_parse_int(const char *text, long lo, long hi, long *out)
{
    if (!text || !*text)
        return 0;
    /* strtol would accept leading blanks and a sign. Allowing digits only rules these out, so
       negative numbers never parse. */
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
    }
    /* strtol reports overflow through errno and does not clear it on success, so a stale value
       would reject a good number. */
    errno = 0;
    const long v = strtol(text, NULL, 10);
    if (errno != 0 || v < lo || v > hi)
        return 0;
    *out = v;
    return 1;
}

int standin_read_switches(const char *variable, const char *const *allowed, Switches *out)
{
    memset(out, 0, sizeof *out);
    /* 0 is a valid code for "exit:0", so "not set" needs a value outside 0 to 255. */
    out->exit_code = -1;
    const char *value = getenv(variable);
    if (!value || !*value)
        return 1;
    const char *p = value;
    while (*p) {
        const size_t len = strcspn(p, ",");
        char word[32];
        /* A leading or doubled comma gives an empty word and is an error, while one trailing comma
           is accepted. Words have at most 31 characters, leaving room for the terminator. */
        if (len == 0 || len >= sizeof word) {
            standin_error("bad failure switch in %s='%s'", variable, value);
            return 0;
        }
        memcpy(word, p, len);
        word[len] = '\0';
        long code = 0;
        int known = 0;
        if (strncmp(word, "exit:", 5) == 0) {
            if (!standin_parse_int(word + 5, 0, 255, &code)) {
                standin_error("bad exit code in failure switch %s='%s'", variable, value);
                return 0;
            }
            out->exit_code = (int)code;
            known = 1;
        } else if (strcmp(word, "crash") == 0) {
            out->crash = 1;
            known = 1;
        } else if (strcmp(word, "hang") == 0) {
            out->hang = 1;
            known = 1;
        } else {
            for (const char *const *a = allowed; a && *a; ++a) {
                if (strcmp(word, *a) == 0)
                    known = 1;
            }
        }
        if (!known) {
            standin_error("unknown failure switch '%s' in %s", word, variable);
            return 0;
        }
        /* Built-in words are stored as well, so standin_has can find "crash" or "hang" too. */
        if (out->count < (int)(sizeof out->words / sizeof out->words[0]))
            memcpy(out->words[out->count++], word, len + 1);
        p += len;
        if (*p == ',')
            ++p;
    }
    return 1;
}

int standin_has(const Switches *s, const char *word)
{
    for (int i = 0; i < s->count; ++i) {
        if (strcmp(s->words[i], word) == 0)
            return 1;
    }
    return 0;
}

void standin_delay(const char *variable)
{
    long ms = 0;
    const char *value = getenv(variable);
    /* A value that is malformed or above 600000 (ten minutes) means no delay and gives no message. */
    if (!value || !standin_parse_int(value, 0, 600000, &ms) || ms == 0)
        return;
    /* 1500 ms becomes 1 second and 500000000 nanoseconds. */
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    /* When a signal interrupts the sleep, ts receives the time left, so the next round sleeps only
       the remainder. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void standin_final_failure(const Switches *s)
{
    if (s->hang) {
        standin_say("hanging until killed (failure switch)");
        /* pause returns after a handled signal, so it has to be repeated. */
        for (;;)
            pause();
    }
    if (s->crash) {
        standin_error("crashing (failure switch)");
        const struct rlimit none = {0, 0};
        /* Keeps the deliberate crash from leaving a core file. */
        setrlimit(RLIMIT_CORE, &none);
        /* Restoring the default action makes the signal end the process even if a handler was
           installed; abort covers the case where SIGSEGV is blocked. */
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        abort();
    }
    if (s->exit_code >= 0) {
        standin_error("exiting with code %d (failure switch)", s->exit_code);
        exit(s->exit_code);
    }
}

int out_open(OutFile *o, const char *path)
{
    /* This copy is only for the message in out_close; a path too long for it is cut there, while
       fopen gets the full one. */
    snprintf(o->path, sizeof o->path, "%s", path);
    o->failed = 0;
    o->f = fopen(path, "wb");
    if (!o->f) {
        standin_error("cannot create %s: %s", path, strerror(errno));
        o->failed = 1;
        return 0;
    }
    return 1;
}

void out_printf(OutFile *o, const char *fmt, ...)
{
    if (!o->f || o->failed)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (vfprintf(o->f, fmt, ap) < 0)
        o->failed = 1;
    va_end(ap);
}

void out_bytes(OutFile *o, const void *data, size_t size)
{
    if (!o->f || o->failed || size == 0)
        return;
    if (fwrite(data, 1, size, o->f) != size)
        o->failed = 1;
}

/* Shifts fix the byte order whatever the host uses: 0x01020304 is written as 04 03 02 01. */
void out_u32(OutFile *o, uint32_t v)
{
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    out_bytes(o, b, sizeof b);
}

void out_json_string(OutFile *o, const char *text)
{
    out_bytes(o, "\"", 1);
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (*p == '"' || *p == '\\')
            out_printf(o, "\\%c", *p);
        else if (*p < 0x20 || *p >= 0x7f)
            out_printf(o, "\\u%04x", *p);
        else
            out_bytes(o, p, 1);
    }
    out_bytes(o, "\"", 1);
}

int out_close(OutFile *o)
{
    /* After a failed out_open this returns 0 without a second message. */
    if (!o->f)
        return 0;
    /* Buffered data may reach the disk only here, so a full disk can first show up as an fclose
       error. */
    if (fclose(o->f) != 0)
        o->failed = 1;
    o->f = NULL;
    if (o->failed)
        standin_error("cannot write %s", o->path);
    return !o->failed;
}

int path_beside(const char *base, const char *name, char *out, size_t out_size)
{
    const char *slash = strrchr(base, '/');
    /* The slash is kept: base "out/a.bin" with name "b.txt" gives "out/b.txt". Without a slash the
       result is the name alone. */
    const int dir_len = slash ? (int)(slash - base + 1) : 0;
    const int n = snprintf(out, out_size, "%.*s%s", dir_len, base, name);
    return n >= 0 && (size_t)n < out_size;
}

/* Passing one call's result as the next h hashes the pieces as if they were joined. The product
   wraps modulo 2^32 by design of the hash. */
uint32_t standin_fnv(uint32_t h, const void *data, size_t size)
{
    const uint8_t *p = data;
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}
