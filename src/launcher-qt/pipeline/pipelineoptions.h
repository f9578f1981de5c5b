#pragma once
// The user's performance and verification settings for one rebuild run, read
// once when the run starts; a change of settings takes effect at the next run.

#include <QtGlobal>

namespace qvrl {

class SettingsManager;

struct PipelineOptions {
    int jobs = 1;                       // compiler processes running at once
    bool lowPriority = true;            // lower the priority of the tools started
    bool reverifyExtracted = false;     // resumed extraction also checks digests
    qint64 readChunkBytes = 4194304;    // each read from the disc image
    bool cacheEnabled = true;           // verification may use the digest cache
    int eeSplitParts = 16;              // "--split" of the EE translator
    int vuSplitParts = 12;              // "--split" of the VU1 translator

    // Never writes the settings, never fails.
    static PipelineOptions fromSettings(const SettingsManager& settings);
};

} // namespace qvrl
