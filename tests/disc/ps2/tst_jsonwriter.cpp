// The call-ordered JSON writer: layout, and quoting of arbitrary disc bytes.
#include "disc/ps2/jsonwriter.h"

#include <QJsonDocument>
#include <QtTest>

#include <string>

namespace {
// A fresh writer per call, so the result is the quoted text alone, with no comma or indentation
// left over from earlier output.
std::string quoted(const std::string& text)
{
    ps2::JsonWriter w;
    w.writeQuoted(text);
    return w.text();
}
} // namespace

// The layout tests compare the whole text after a chain of calls. The table tests run in pairs: Qt
// Test calls the _data slot first, then the slot of the same name once per row, so the column
// names and types there must match the QFETCH lines.
class TestJsonWriter : public QObject {
    Q_OBJECT
private slots:
    // The first member gets a line break but no comma, the second gets both. An array closed
    // without elements stays on one line as [], and nothing follows the last brace.
    void firstMemberAndEmptyArrayLayout()
    {
        ps2::JsonWriter w;
        w.beginObject();
        w.key("format");
        w.stringValue("x");
        w.key("files");
        w.beginArray();
        w.endArray();
        w.endObject();
        QCOMPARE(w.text(), std::string("{\n  \"format\": \"x\",\n  \"files\": []\n}"));
    }

    void nestedIndentation()
    {
        ps2::JsonWriter w;
        w.beginObject();
        w.key("a");
        w.beginArray();
        // Two elements are the fewest that show the comma between siblings, and i == 0 yields true
        // and then false, so both spellings appear.
        for (int i = 0; i < 2; ++i) {
            w.beginObject();
            w.key("n");
            w.uintValue(std::uint64_t(i));
            w.key("ok");
            w.boolValue(i == 0);
            w.endObject();
        }
        w.endArray();
        w.key("e");
        // An empty object after a filled array also shows that the indentation is back at two
        // spaces once the array has closed.
        w.beginObject();
        w.endObject();
        w.key("z");
        w.nullValue();
        w.endObject();
        const std::string expected = "{\n"
                                     "  \"a\": [\n"
                                     "    {\n"
                                     "      \"n\": 0,\n"
                                     "      \"ok\": true\n"
                                     "    },\n"
                                     "    {\n"
                                     "      \"n\": 1,\n"
                                     "      \"ok\": false\n"
                                     "    }\n"
                                     "  ],\n"
                                     "  \"e\": {},\n"
                                     "  \"z\": null\n"
                                     "}";
        QCOMPARE(w.text(), expected);
        // Parsing is a second opinion: the comparison above would also pass if the expected text
        // itself were not valid JSON.
        QJsonParseError err;
        QJsonDocument::fromJson(QByteArray::fromStdString(w.text()), &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
    }

    void topLevelScalarsAndNumbers()
    {
        ps2::JsonWriter u;
        // The largest 64-bit value, 2^64 - 1, would print as -1 if it went through a signed type.
        u.uintValue(18446744073709551615ull);
        QCOMPARE(u.text(), std::string("18446744073709551615"));
        ps2::JsonWriter i;
        i.beginArray();
        // The minimum is spelled as a subtraction because 9223372036854775808 does not fit a long
        // long before the minus sign applies.
        i.intValue(-9223372036854775807ll - 1);
        i.intValue(42);
        i.endArray();
        QCOMPARE(i.text(), std::string("[\n  -9223372036854775808,\n  42\n]"));
    }

    void quoting_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("plain and slash") << QByteArray("a/b") << QByteArray("\"a/b\"");
        QTest::newRow("short escapes") << QByteArray("\t\n\r\"\\") << QByteArray("\"\\t\\n\\r\\\"\\\\\"");
        // JSON has short forms for backspace and form feed, but the long form is expected here,
        // and DEL is escaped although JSON does not ask for it.
        QTest::newRow("other controls") << QByteArray("\x08\x0c\x1b\x7f") << QByteArray("\"\\u0008\\u000c\\u001b\\u007f\"");
        // The explicit length is needed, as QByteArray would otherwise stop at the NUL.
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("\"a\\u0000b\"");
        QTest::newRow("valid utf-8 kept") << QByteArray("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae")
                                          << QByteArray("\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae\"");
        QTest::newRow("latin-1 byte") << QByteArray("\xe9") << QByteArray("\"\\u00e9\"");
        QTest::newRow("one stray byte escapes all")
            << QByteArray("\xc3\xa9\xff") << QByteArray("\"\\u00c3\\u00a9\\u00ff\"");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray("\"\\u00c0\\u00af\"");
        // These bytes would decode to U+D800, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\"\\u00ed\\u00a0\\u0080\"");
        QTest::newRow("cut short") << QByteArray("a\xe6\x97") << QByteArray("\"a\\u00e6\\u0097\"");
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\"\\u00f4\\u0090\\u0080\\u0080\"");
        QTest::newRow("lone continuation") << QByteArray("\x80") << QByteArray("\"\\u0080\"");
        QTest::newRow("empty") << QByteArray() << QByteArray("\"\"");
    }
    void quoting()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QCOMPARE(QByteArray::fromStdString(quoted(input.toStdString())), output);
    }

    void keysAreQuotedLikeValues()
    {
        ps2::JsonWriter w;
        w.beginObject();
        w.key("\xe9\"");
        w.stringValue("v");
        w.endObject();
        QCOMPARE(w.text(), std::string("{\n  \"\\u00e9\\\"\": \"v\"\n}"));
    }

    // Rows sit on both sides of the range limits: E0 9F BF would decode to U+07FF, which fits two
    // bytes, and F0 8F BF BF to U+FFFF, which fits three, so both are overlong.
    void utf8Boundaries_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("valid");
        QTest::newRow("U+0080") << QByteArray("\xc2\x80") << true;
        QTest::newRow("U+07FF") << QByteArray("\xdf\xbf") << true;
        QTest::newRow("overlong 3") << QByteArray("\xe0\x9f\xbf") << false;
        QTest::newRow("U+D7FF") << QByteArray("\xed\x9f\xbf") << true;
        QTest::newRow("U+E000") << QByteArray("\xee\x80\x80") << true;
        QTest::newRow("overlong 4") << QByteArray("\xf0\x8f\xbf\xbf") << false;
        QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("F8 lead") << QByteArray("\xf8\x88\x80\x80\x80") << false;
        QTest::newRow("bad continuation") << QByteArray("\xc3\x28") << false;
    }
    void utf8Boundaries()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, valid);
        QCOMPARE(ps2::isValidUtf8(input.toStdString()), valid);
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_jsonwriter.moc"
