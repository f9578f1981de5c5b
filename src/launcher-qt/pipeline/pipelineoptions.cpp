#include "pipeline/pipelineoptions.h"

#include "core/jsonfile.h"
#include "core/settings.h"

#include <algorithm>

namespace qvrl {

namespace {

constexpr int kMiBPerJob = 600;
constexpr qint64 kMinChunk = 1048576;
constexpr qint64 kMaxChunk = 4194304;
constexpr qint64 kChunkPerMiB = 65536;

// Only a JSON boolean counts; anything else reads as false.
bool flag(const SettingsManager& settings, QLatin1String key)
{
    const QJsonValue value = settings.value(key);
    return value.isBool() && value.toBool();
}

} // namespace

PipelineOptions PipelineOptions::fromSettings(const SettingsManager& settings)
{
    PipelineOptions options;
    options.jobs = settings.threadCount();

    const int limitMiB = jsonToInt32(settings.value(settingkeys::memoryLimitMiB), 0);
    if (limitMiB > 0) {
        options.jobs = std::max(1, std::min(options.jobs, limitMiB / kMiBPerJob));
        // In 64 bits: a large limit times 64 KiB wraps a 32-bit product, and a
        // block of 0 bytes would never finish an extraction.
        const qint64 chunk = qint64(limitMiB) * kChunkPerMiB;
        options.readChunkBytes = std::clamp(chunk, kMinChunk, kMaxChunk);
    }

    options.lowPriority = flag(settings, settingkeys::lowPriority);
    options.cacheEnabled = flag(settings, settingkeys::cacheEnabled);
    options.reverifyExtracted = flag(settings, settingkeys::reverifyExtracted);
    return options;
}

} // namespace qvrl
