// library.json and metadata.json through Library::load: whatever the index
// holds, every project kept has a valid id naming a folder directly inside the
// games folder, no id appears twice, and an unreadable index is kept aside,
// never lost. With the first byte odd there is no index and the input is the
// metadata.json of one workspace, read when the list is rebuilt.

#include "fuzz.h"

#include "core/library.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::clearScratch();
    const QString root = QString::fromStdString(fuzz::scratchDir()) + QStringLiteral("/data");
    const QString index = qvrl::paths::libraryIndexPath(root);
    std::filesystem::create_directories(QFileInfo(index).absolutePath().toStdString());
    fuzz::Input in(data, size);
    const bool metadata = in.byte() & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(in.data()), qsizetype(in.size()));
    const QString workspace = qvrl::paths::gamesDir(root) + QStringLiteral("/SLUS-21187_0123456789ab");
    const QString file = metadata ? qvrl::paths::metadataPath(workspace) : index;
    std::filesystem::create_directories(QFileInfo(file).absolutePath().toStdString());
    {
        QFile out(file);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }

    qvrl::Library library(root);
    QString error;
    library.load(&error);
    const QString games = QDir(qvrl::paths::gamesDir(root)).absolutePath();
    QSet<QString> ids;
    for (const qvrl::Project& p : library.projects()) {
        FUZZ_CHECK(qvrl::isValidProjectId(p.id));
        FUZZ_CHECK(!ids.contains(p.id));
        ids.insert(p.id);
        FUZZ_CHECK(QFileInfo(p.workspace).absolutePath() == games);
        FUZZ_CHECK(qvrl::isValidSha256(p.sha256));
    }
    if (metadata) {
        // The one workspace is taken only as the project its folder names.
        FUZZ_CHECK(library.projects().size() <= 1);
        if (!library.projects().isEmpty())
            FUZZ_CHECK(library.projects()[0].id == QStringLiteral("SLUS-21187_0123456789ab"));
        QFile kept(file);
        FUZZ_CHECK(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
        return 0;
    }
    if (!QFile::exists(index))
        FUZZ_CHECK(QFile::exists(index + QStringLiteral(".bad")));
    if (QFile::exists(index + QStringLiteral(".bad"))) {
        QFile kept(index + QStringLiteral(".bad"));
        FUZZ_CHECK(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
    }
    return 0;
}
