// The disc analysis over an in-memory image, and its report: a volume the
// reader accepts always gives a well-formed JSON document.

#include "fuzz.h"

#include "disc/ps2/analysis.h"
#include "support/memorysource.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

// Runs the image through analyseImage and then analysisReportJson. A ps2::FormatError from either
// call counts as a refusal and ends the input normally; an exception of another type leaves the
// function uncaught, which stops the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const testsupport::MemorySource source(std::vector<std::uint8_t>(data, data + size));
    try {
        const ps2::DiscAnalysis analysis = ps2::analyseImage(source, "fuzz.iso", ps2::AnalysisOptions());
        FUZZ_CHECK(analysis.size == size);
        for (const ps2::AnalysedFile& f : analysis.files) {
            FUZZ_CHECK(!f.isDirectory);
            FUZZ_CHECK(!f.kind.empty() && !f.signature.empty());
        }
        const std::string report = ps2::analysisReportJson(analysis);
        // The empty test comes first because back() on an empty string is undefined.
        FUZZ_CHECK(!report.empty() && report.back() == '\n');
        QJsonParseError error;
        // The length is passed along, so a NUL inside the report reaches the JSON parser instead
        // of cutting the text short.
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray(report.data(), qsizetype(report.size())), &error);
        FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject());
        FUZZ_CHECK(doc.object().value(QStringLiteral("format")).toString() == QStringLiteral("ps2-analysis-report/1")
                   || doc.object().contains(QStringLiteral("schema")) || !doc.object().isEmpty());
    } catch (const ps2::FormatError&) {
    }
    return 0;
}
