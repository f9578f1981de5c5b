#ifndef QVRL_RUNTIME_MESSAGE_H
#define QVRL_RUNTIME_MESSAGE_H
/* The error and report texts the layer writes into its callers' buffers, and
 * the stand-in tools into theirs: formatted, cut to the buffer's size and
 * NUL-terminated; nothing at all for a null or empty buffer. Internal to the
 * runtime layer and its callers in tools/; not part of any interface. */

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

static inline void put_message_v(char* message, uint64_t size, const char* format, va_list args)
{
    if (!message || size == 0)
        return;
    vsnprintf(message, size > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)size, format, args);
}

static inline void put_message(char* message, uint64_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

static inline void put_message(char* message, uint64_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    put_message_v(message, size, format, args);
    va_end(args);
}

#endif
