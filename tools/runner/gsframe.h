#ifndef PS2_KINDRA_GSFRAME_H
#define PS2_KINDRA_GSFRAME_H
/* The runner's frame path: the frames the game presents go as GIF packets
 * into a Graphics Synthesizer model, and what is written out as the last
 * frame is what the model's display shows. */

#include <stdint.h>

/* Takes one presented RGB frame (3 bytes per pixel, rows top first). A frame
 * that does not fit in local memory is ignored: the previous one stays. */
void gsframe_present(const uint8_t *rgb, int width, int height);

/* The displayed frame, read back from the model's display circuit, as a
 * malloc'ed RGB buffer that the caller frees, with its size; null when no
 * frame was presented (or memory ran out). */
uint8_t *gsframe_read(int *width, int *height);

/* Reports what the model counted, the callback calls and the digest of the
 * last frame presented, and releases the model. */
void gsframe_end(void);

#endif
