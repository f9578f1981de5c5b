#pragma once
// Texts as long as the formats allow, with blanks or as one word, for the
// tests of how the interface shows names, ids and paths from outside.
//
//     const QString name = testsupport::ofBytes(QStringLiteral("Caméra libre"), 127);        // "Caméra libre Caméra…"
//     const QString word = testsupport::ofBytes(QStringLiteral("Caméra libre"), 127, false); // "CaméralibreCaméra…"
//     const QString image = testsupport::folderFor(root, 212, 570, true) + '/' + name212;    // 570 characters
//
// The words are repeated character by character (a blank between two
// repetitions when they have blanks) until one more would pass the size; a
// blank never ends the text, and "x" fills what is left, so the size is exact
// and no character is ever cut in half.

#include <QString>

namespace testsupport {

namespace longtexts_detail {

inline QString filledText(const QString& words, int size, bool spaces, qsizetype (*length)(const QString&))
{
    QString source = words;
    if (!spaces)
        source.remove(QLatin1Char(' '));
    else if (source.contains(QLatin1Char(' ')) && !source.endsWith(QLatin1Char(' ')))
        source += QLatin1Char(' ');
    QString out;
    for (qsizetype i = 0;; ++i) {
        const QChar next = source.at(i % source.size());
        if (length(out + next) > size)
            break;
        out += next;
    }
    if (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    while (length(out) < size)
        out += QLatin1Char('x');
    return out;
}

inline qsizetype utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

inline qsizetype characters(const QString& text)
{
    return text.size();
}

} // namespace longtexts_detail

// The words to exactly `bytes` bytes of UTF-8 (a mod.json field, an archive's
// name); with spaces false, run together into one word.
inline QString ofBytes(const QString& words, int bytes, bool spaces = true)
{
    return longtexts_detail::filledText(words, bytes, spaces, longtexts_detail::utf8Bytes);
}

// The words to exactly `count` characters (a file's name, a path).
inline QString ofCharacters(const QString& words, int count, bool spaces = true)
{
    return longtexts_detail::filledText(words, count, spaces, longtexts_detail::characters);
}

// A folder under `root` whose path, with a file name of `nameLength`
// characters after it and a "/" between, is `pathLength` characters long; its
// folders' names, of 120 characters at the most, have blanks or none.
inline QString folderFor(const QString& root, int nameLength, int pathLength, bool spaces)
{
    QString folder = root;
    const int wanted = pathLength - nameLength - 1;
    for (int level = 1; folder.size() < wanted; ++level) {
        const int room = wanted - int(folder.size()) - 1;
        folder += QLatin1Char('/') + ofCharacters(QStringLiteral("Jeux de la console niveau %1").arg(level),
                                                  qMin(room, 120), spaces);
    }
    return folder;
}

} // namespace testsupport
