#ifndef QVRL_RUNTIME_JSONKEYS_H
#define QVRL_RUNTIME_JSONKEYS_H
/* What the JSON reader's tests see of its check for repeated keys, beyond
 * json.h. Internal to the runtime layer and its tests; not part of any
 * interface.
 *
 * Past its first 16 members, an object's keys go into a hash table whose
 * hash (SipHash-1-3) takes a 128-bit key of the parse's own: json_parse
 * draws one from the system's random source the first time a parse needs
 * it, so a text cannot be written to make its keys share slots, and the
 * check stays linear in the number of keys whatever they are. */

#include "mods/runtime/json.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonHashKey {
    uint64_t k0;
    uint64_t k1;
} JsonHashKey;

/* The hash of length bytes of text under key; the table uses its low bits. */
uint64_t json_key_hash(const JsonHashKey* key, const char* text, uint32_t length);

/* json_parse with the hash key given (null: drawn, as json_parse does), and
 * the number of key comparisons it made added to *comparisons when that is
 * not null: every earlier key of the object that a new key is compared with,
 * and every occupied slot the table steps over. */
JsonNode* json_parse_keyed(const char* text, uint64_t length, char* message, uint64_t messageSize,
                           const JsonHashKey* hashKey, uint64_t* comparisons);

#ifdef __cplusplus
}
#endif

#endif
