#pragma once
// The fixed-size text fields of the C layers' records (a mod's id and path,
// launcher.ini's values): their bytes up to the first NUL, or the whole field
// when it holds none.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstring>

namespace qvrl {

template <std::size_t N>
QByteArray fieldBytes(const char (&field)[N])
{
    return QByteArray(field, static_cast<qsizetype>(strnlen(field, N)));
}

// The field as UTF-8 text.
template <std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(fieldBytes(field));
}

} // namespace qvrl
