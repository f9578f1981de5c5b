#ifndef QVRL_RUNTIME_TEXPACKS_H
#define QVRL_RUNTIME_TEXPACKS_H
/* An index of up to 128 texture packs, each a .zip archive (optionally one
 * folder inside it) or a folder given as a list of relative file names. A
 * replacement texture is a PNG file found under a 64-bit texture hash (in its
 * file name or in the pack's textures.txt) or under the name of an archive
 * entry of the disc. One sorted index of hashes serves every pack; for a hash
 * held by several packs the pack added first wins.
 *
 * Functions return a count, 1 or 0. Messages are English, written into the
 * caller's buffer (at most msg_size bytes, always terminated; msg may be null
 * when msg_size is 0). Remarks about a pack's contents (ignored textures.txt
 * lines, an unreadable textures.txt) go to the standard error stream.
 *
 * Files of a pack are numbered. For a .zip pack the number is the index in
 * zip.entries, counting every entry, also directories and entries outside
 * prefix; the pack's own files are the entries that are not directories and
 * start with prefix + "/" (every non-directory entry without a prefix), named
 * without that beginning. For a folder pack the number is the index in files.
 *
 * textures.txt (at the pack's root; the highest-numbered one when several
 * files have that name) is read whole, up to 4 MiB. Per line (ending at a
 * line feed, numbered from 1, only its first 599 bytes looked at): a comment
 * runs from "#"; leading blanks and trailing blanks and CRs go; an empty line
 * is skipped; otherwise the line must be 16 hex digits, then " ", tab or "="
 * directly, optional blanks, "=", optional blanks, and the name of a file of
 * the pack ending in ".png" (any case), which may hold spaces and "/"; the
 * lowest-numbered file of that name is taken. Other lines are ignored; the
 * first 8 of a pack are reported as
 *   "texture pack %s: textures.txt line %u ignored\n"
 * and a textures.txt that cannot be read (or is over 4 MiB) as
 *   "texture pack %s: textures.txt unreadable\n".
 *
 * A hash-named file has a base name of 16 hex digits then ".png", or of 16
 * hex digits, one of " -._" and anything ending in ".png" (20 bytes or more).
 * Any other file named like "e12_0x3f80_t0.png" (each number 1 to 9 digits,
 * then one of " -._", ending in ".png") is an archive-entry texture of the
 * folder it lies in (at the pack's root: the last component of prefix or of
 * the folder path; a .zip pack without a prefix has none and the file is
 * passed over); the folder name is 1 to 31 bytes. Every other file is passed
 * over silently.
 *
 * A set is built by one thread at a time; once complete it is only read,
 * apart from the atomic load_failures, and may be read from several threads. */

#include "mods/runtime/zipreader.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
typedef std::atomic<uint32_t> TexpacksCounter;
#else
#include <stdatomic.h>
typedef _Atomic uint32_t TexpacksCounter;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TEXPACKS_MAX_PACKS 128u
/* Largest textures.txt read, in bytes. */
#define TEXPACKS_LIST_MAX 0x400000u
/* Bytes of a textures.txt line looked at; the rest of the line is ignored. */
#define TEXPACKS_LINE_MAX 599u
/* Ignored textures.txt lines reported per pack; later ones are only counted. */
#define TEXPACKS_REPORTED_LINES 8u
/* Room for a folder pack's joined path, terminator included. A longer path
 * is refused, never cut. */
#define TEXPACKS_PATH_MAX 2400u
#define TEXPACKS_FOLDER_NAME_MAX 32u

enum {
    TEXPACKS_KIND_LIST = 0,   /* a textures.txt line */
    TEXPACKS_KIND_NAMED = 1,  /* a hash-named file */
    TEXPACKS_KIND_ENTRY = 2   /* an archive-entry texture resolved at run time */
};

typedef struct TexturePack {
    ZipReader zip;          /* open archive of a .zip pack; all zero for a folder pack */
    uint64_t prefix_length; /* 0: the whole archive */
    char* prefix;           /* folder inside the archive, no trailing "/"; null when none */
    char* folder;           /* a folder pack's path; null for a .zip pack */
    char** files;           /* a folder pack's relative file names */
    uint32_t file_count;
} TexturePack;

typedef struct TextureIndexEntry {
    uint64_t hash;
    uint32_t pack; /* slot number */
    uint32_t file; /* file number in that pack */
    uint64_t kind; /* TEXPACKS_KIND_* */
} TextureIndexEntry;

typedef struct EntryTexture {
    uint32_t pack;
    uint32_t file;
    char folder[TEXPACKS_FOLDER_NAME_MAX]; /* 1 to 31 bytes, NUL-terminated */
    uint32_t entry;
    uint32_t hex_value; /* low 32 bits of the hexadecimal value */
    uint32_t index;
} EntryTexture;

/* The name fields of an EntryTexture, as texpacks_entry_texture_at hands
 * them out. */
typedef struct EntryTextureName {
    char folder[TEXPACKS_FOLDER_NAME_MAX];
    uint32_t entry;
    uint32_t hex_value;
    uint32_t index;
} EntryTextureName;

/* Four values chosen by whoever resolves archive-entry textures; the set
 * only stores them. */
typedef struct ResolvedPair {
    uint32_t values[4];
} ResolvedPair;

typedef struct TexturePackSet {
    TexturePack packs[TEXPACKS_MAX_PACKS]; /* filled in order */
    uint32_t pack_count;
    TextureIndexEntry* index; /* ascending (hash, pack, kind, file), one entry per hash */
    uint32_t index_count, index_capacity;
    EntryTexture* entry_textures; /* in discovery order */
    uint32_t entry_texture_count, entry_texture_capacity;
    ResolvedPair* resolved;
    uint32_t resolved_count;
    TexpacksCounter load_failures; /* textures that failed to load */
} TexturePackSet;

/* A zeroed set on the heap, or null. */
TexturePackSet* texpacks_create(void);

/* Adds the archive at zip_path (UTF-8) as the next pack, limited to the
 * archive's folder `folder` when that is neither null nor empty (trailing
 * "/" removed, a "\" kept). Returns the number of textures found (> 0), or
 * 0 with one of these messages:
 *   "%s: too many packs" (128 packs already; nothing changed)
 *   "%s: not a readable .zip (or larger than 4 GiB)" (slot left zeroed and unused)
 *   "out of memory" (slot left zeroed and unused)
 *   "%s: no texture (<16 hex digits>.png, or textures.txt)" (the slot stays
 *   used, its archive open, until the set is destroyed)
 * with zip_path for %s. */
uint32_t texpacks_add_zip(TexturePackSet* set, const char* zip_path, const char* folder, char* msg,
                          size_t msg_size);

/* Adds the folder folder_path, holding the count relative file names of
 * names (copied; names may be null when count is 0), as the next pack.
 * Returns the number of textures found (> 0), or 0 with "%s: too many
 * packs", "out of memory" (slot left zeroed and unused) or "%s: no texture
 * (<16 hex digits>.png, or textures.txt)" (slot stays used), with
 * folder_path for %s. Nothing on the disk is read but textures.txt. */
uint32_t texpacks_add_folder(TexturePackSet* set, const char* folder_path, const char* const* names,
                             uint32_t count, char* msg, size_t msg_size);

/* Indexes the used slot `pack`: its textures.txt, then its files in number
 * order, then re-sorts the whole index keeping the first entry per hash.
 * Returns the index entries this pack added before duplicates were dropped
 * (duplicates of other packs' hashes included) plus the archive-entry
 * textures it added; pack_name names the pack in stderr remarks. A failed
 * growth of an array drops the rest of textures.txt or ends the file walk;
 * the sort always runs. */
uint32_t texpacks_index_pack(TexturePackSet* set, uint32_t pack, const char* pack_name);

/* Closes every archive and frees every copy and array, then the set. Null
 * is allowed. */
void texpacks_destroy(TexturePackSet* set);

/* Distinct hashes in the index; 0 for null. */
uint32_t texpacks_count(const TexturePackSet* set);

/* The i-th distinct hash in ascending order; 0 for null or i out of range. */
uint64_t texpacks_hash_at(const TexturePackSet* set, uint32_t i);

/* Archive-entry textures found so far; 0 for null. */
uint32_t texpacks_entry_texture_count(const TexturePackSet* set);

/* 1 and the name fields of record i in *out, or 0 (null set or out, i out
 * of range; *out untouched). */
int texpacks_entry_texture_at(const TexturePackSet* set, uint32_t i, EntryTextureName* out);

/* The whole file `file` of the pack in a malloc'ed buffer of at least one
 * byte, released by the caller with free, and its size in *out_size (may be
 * null); null when it cannot be read within max_size bytes. A .zip entry is
 * extracted and checked by the ZIP reader. A folder pack's file is
 * folder + "/" + name: a joined path that does not fit in TEXPACKS_PATH_MAX
 * bytes, anything but a regular file, and a file over 2^31 - 1 bytes give
 * null. */
void* texpacks_read_file(const TexturePack* pack, uint32_t file, uint64_t max_size, uint64_t* out_size);

/* The name of file `file` inside the pack, as the index and the pack's
 * textures.txt see it: a folder pack's relative name, or a .zip entry's name
 * without the pack's folder; null for a directory entry, an entry outside
 * that folder, a number out of range or a null pack. */
const char* texpacks_file_name(const TexturePack* pack, uint32_t file);

/* ---- run time: the game runner's look-ups and loads ----
 *
 * Once a set is complete, texpacks_contains, texpacks_resolved_pairs and
 * texpacks_load may run on any number of threads at once (a .zip pack is
 * reopened for each load). texpacks_resolve_entries needs the set to itself. */

/* Largest pack file texpacks_load reads, in bytes (256 MiB). */
#define TEXPACKS_LOAD_MAX 268435456u
/* Failed loads reported per set; later ones are only counted. */
#define TEXPACKS_REPORTED_FAILURES 8u

/* A new set holding the one archive at zip_path (UTF-8, the whole archive,
 * named by zip_path in remarks), released with texpacks_destroy; or null with
 * one of these messages, nothing left allocated:
 *   "out of memory"
 *   "%s: not a readable .zip (or larger than 4 GiB)"
 *   "%s: no texture (<16 hex digits>.png, or textures.txt)"
 * with zip_path for %s. */
TexturePackSet* texpacks_open_zip(const char* zip_path, char* msg, size_t msg_size);

/* 1 when the index holds hash, else 0 (also for a null set). A binary search. */
int texpacks_contains(const TexturePackSet* set, uint64_t hash);

/* Gives hashes to the archive-entry textures found so far. hashes and pairs
 * are parallel to the records (texpacks_entry_texture_count elements, in the
 * order of texpacks_entry_texture_at); a hash of 0 leaves its record
 * unresolved. Each resolved record becomes an index entry of kind
 * TEXPACKS_KIND_ENTRY, which never displaces a hash that an earlier pack
 * holds, nor, in its own pack, a textures.txt line or a hash-named file; its
 * pair is kept all the same. The pairs are stored sorted ascending by their
 * four values in order, without exact duplicates. The records are then
 * released (count 0), so a second call returns 0.
 *
 * Returns the hashes appended to the index (duplicates included). 0 and
 * nothing changed for a null set, null arrays, no records, or when room for
 * the pairs cannot be had; a failed growth of the index ends the walk early
 * (the hashes appended so far stay). */
uint32_t texpacks_resolve_entries(TexturePackSet* set, const uint64_t* hashes, const ResolvedPair* pairs);

/* The set's stored pairs and their number in *count (may be null): null and 0
 * for a null set; null when none are stored. Owned by the set. */
const ResolvedPair* texpacks_resolved_pairs(const TexturePackSet* set, uint32_t* count);

/* The replacement picture of hash as RGBA8 rows (pngcodec.h), with each
 * alpha halved to the Graphics Synthesizer's scale ((a + 1) / 2: 255 gives
 * 128, 1 stays 1, 0 stays 0), in a malloc'ed buffer the caller frees, and
 * its size in *width and *height (each may be null; 0 until success).
 *
 * Null, silently, for a null set or a hash the index does not hold. Null
 * when the file cannot be read within TEXPACKS_LOAD_MAX bytes or is no
 * decodable PNG: that counts one in load_failures (atomically) and, for the
 * first TEXPACKS_REPORTED_FAILURES of the set, writes
 *   "texture pack: %s unreadable (kept the original)\n"
 * to the standard error stream, with the file's name in its pack
 * (texpacks_file_name) or "?". */
uint8_t* texpacks_load(TexturePackSet* set, uint64_t hash, uint32_t* width, uint32_t* height);

#ifdef __cplusplus
}
#endif

#endif
