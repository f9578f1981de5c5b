#pragma once
// Finds the images the interface shows (covers, logos, banners, the window icon)
// by fixed names in a fixed order of folders and extensions; the user's covers in
// Library/covers win over the images shipped with the launcher.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qvrl {

struct Project;

class CoverStore {
public:
    explicit CoverStore(QString root);

    void setExtraDirs(const QStringList& dirs) { extraDirs = dirs; }
    const QStringList& assetDirs() const { return extraDirs; }

    QString resolveImage(const QStringList& names) const;
    QString coverPathFor(const QString& id, const QString& serial, const QString& gameId) const;
    QString coverPath(const Project& project) const;
    // coverPath of every project by id, each folder read once instead of a
    // look-up for every candidate name: the same answers for a whole library.
    QHash<QString, QString> coverPaths(const QList<Project>& projects) const;
    QString logoPath(const QString& gameId) const;
    QString bannerPath(const QString& gameId) const;
    static QStringList imageExtensions();

    bool setCover(const Project& project, const QString& sourcePath, QString* error) const;

private:
    QStringList coverNames(const QString& id, const QString& serial, const QString& gameId) const;
    QString resolveWith(const QStringList& names, const std::function<bool(const QString& folder, const QString& file)>& exists) const;

    QString root;
    QStringList extraDirs;
};

} // namespace qvrl
