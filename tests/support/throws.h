#pragma once
// The message of whatever a piece of code throws, so that a test can compare
// the exact text of a refusal in one line.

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
