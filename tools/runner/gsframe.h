#ifndef PS2_KINDRA_GSFRAME_H
#define PS2_KINDRA_GSFRAME_H
/* The runner's frame path: the frames the game presents go into the local
 * memory of a Graphics Synthesizer model, and what is written out as the
 * last frame is read back from there, as a console would show it. */

#include <stdint.h>

/* Takes one presented RGB frame (3 bytes per pixel, rows top first). A frame
 * that does not fit in local memory is ignored: the previous one stays. */
void gsframe_present(const uint8_t *rgb, int width, int height);

/* The last presented frame read back from local memory, as a malloc'ed RGB
 * buffer that the caller frees, with its size; null when no frame was
 * presented (or memory ran out). */
uint8_t *gsframe_read(int *width, int *height);

/* Reports what the model counted and releases it. */
void gsframe_end(void);

#endif
