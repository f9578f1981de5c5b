#ifndef QVRL_RUNTIME_PLACEFILE_H
#define QVRL_RUNTIME_PLACEFILE_H
/* Placing a finished file under its final name without ever replacing what
 * another process put there first (rename(2) alone would replace a file, or
 * an empty folder, standing at that name).
 *
 *     if (place_file_no_replace(tmp, path) != 0)
 *         unlink(tmp);   // errno says why: EEXIST when the name is taken
 *
 * Where the file system lacks the rename that refuses to replace, a hard link
 * refuses an existing name just the same; once that link is made the file is
 * placed, and a first name that then cannot be removed is left to the
 * caller's usual sweep of its staging files. */

#ifdef __cplusplus
extern "C" {
#endif

/* Moves from to the name to while nothing holds that name. 0 when the file is
 * at to; -1 with errno set when it is not, from then left in place. */
int place_file_no_replace(const char* from, const char* to);

#ifdef __cplusplus
}
#endif

#endif
