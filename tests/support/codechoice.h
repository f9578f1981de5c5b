#pragma once
// The code a codec of ours should run, for the tests that ask it which one
// it chose: the portable code where the codec's switch is set (the
// `_portable` runs of the codecs' tests set every switch), else `fastest`,
// what this processor's own instructions allow.
//
//   QCOMPARE(QByteArray(crc32_code()),
//            testsupport::expectedCode("PS2_CRC32_PORTABLE", pclmul ? "pclmul" : "portable"));

#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

inline QByteArray expectedCode(const char* variable, const char* fastest)
{
    return QByteArray(qEnvironmentVariableIsSet(variable) ? "portable" : fastest);
}

} // namespace testsupport
