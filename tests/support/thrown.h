#pragma once
// The message of the exception a call throws, for comparing refusal texts.

#include <QString>

#include <exception>

namespace testsupport {

template <typename F>
QString thrownMessage(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("<no exception>");
}

} // namespace testsupport
