#include "texturepacks.h"

#include "standin.h"

#include <stdlib.h>

/* Adds one .zip pack (limited to its folder `folder` when not null) and says
 * what came of it. */
static void add_zip_pack(TexturePackSet *set, const char *path, const char *folder)
{
    char msg[1200];
    const uint32_t found = texpacks_add_zip(set, path, folder, msg, sizeof msg);
    if (found)
        standin_say("texture pack %s: %u textures", path, found);
    else
        standin_say("texture pack left out: %s", msg);
}

TexturePackSet *texturepacks_start(void)
{
    TexturePackSet *set = texpacks_create();
    if (!set) {
        standin_error("no memory for the texture packs");
        return NULL;
    }
    const char *launcher_pack = getenv("PS2_RUNNER_TEXTURE_PACK");
    if (launcher_pack && *launcher_pack)
        add_zip_pack(set, launcher_pack, NULL);
    standin_say("texture index: %u hashes, %u archive-entry textures", texpacks_count(set),
                texpacks_entry_texture_count(set));
    return set;
}
