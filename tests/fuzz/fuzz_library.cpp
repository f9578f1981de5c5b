// library.json through Library::load: whatever the index holds, every project
// kept has a valid id naming a folder directly inside the games folder, no id
// appears twice, and an unreadable index is kept aside, never lost.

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(index);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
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
    if (!QFile::exists(index))
        FUZZ_CHECK(QFile::exists(index + QStringLiteral(".bad")));
    if (QFile::exists(index + QStringLiteral(".bad"))) {
        QFile kept(index + QStringLiteral(".bad"));
        FUZZ_CHECK(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
    }
    return 0;
}
