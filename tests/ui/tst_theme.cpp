// The theme engine: palettes, variable substitution, the user's sheet, colours.
#include "core/logger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void parsesPalettes()
    {
        const auto p = qvrl::Theme::parsePalette(QStringLiteral(
            "/* a\n multi-line comment $hidden: #000; */\n$bg: #111111;\n$bg : #222222 ;\n"
            "$accent-soft:rgba(1,2,3,0.5);\n$9bad: #333;\n"));
        QCOMPARE(p.value("bg"), QString("#222222"));
        QCOMPARE(p.value("accent-soft"), QString("rgba(1,2,3,0.5)"));
        QVERIFY(!p.contains("hidden"));
        QVERIFY(!p.contains("9bad"));
    }

    void substitutesLongestNamesFirst()
    {
        QHash<QString, QString> palette{{"accent", "#ff8b24"}, {"accentAlt", "#ffb36b"}, {"text", "#eeeeee"},
                                        {"textStrong", "#ffffff"}};
        const QString out = qvrl::Theme::substitute(
            "a{color:$accentAlt;} b{color:$accent;} c{color:$textStrong;} d{color:$accentMuted;}", palette);
        QCOMPARE(out, QString("a{color:#ffb36b;} b{color:#ff8b24;} c{color:#ffffff;} d{color:#ff8b24Muted;}"));
    }

    void bothBuiltInPalettesAreComplete_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("dim");
        QTest::newRow("dark") << "dark" << "#747d8d";
        QTest::newRow("light") << "light" << "#7a8292";
        QTest::newRow("Light is not light") << "Light" << "#747d8d";
        QTest::newRow("empty") << "" << "#747d8d";
    }
    void bothBuiltInPalettesAreComplete()
    {
        QFETCH(QString, theme);
        QFETCH(QString, dim);
        qvrl::Theme::apply(*qApp, theme, QString());
        QCOMPARE(qvrl::Theme::colorName("dim"), dim);
        QCOMPARE(qvrl::Theme::colorName("accentSoft"), QString("#888888")); // rgba() is not a colour name
        QCOMPARE(qvrl::Theme::colorName("nothing"), QString("#888888"));
        // Every variable of the sheet is declared by the palette.
        QVERIFY2(!qApp->styleSheet().contains('$'), qPrintable(qApp->styleSheet().left(200)));
        QCOMPARE(qApp->palette().color(QPalette::Window), qvrl::Theme::colors().bg);
    }

    void styleSheetCoversThePaletteAndParses()
    {
        // Every colour of the palette styles something, except the three read only
        // through the colour table or by nothing.
        const QString sheet = qvrl::Theme::readText(":/qvrl/style/launcher.qss");
        QSet<QString> used;
        auto it = QRegularExpression("\\$([A-Za-z_][A-Za-z0-9_-]*)").globalMatch(sheet);
        while (it.hasNext())
            used.insert(it.next().captured(1));
        for (const char* theme : {"palette-dark", "palette-light"}) {
            const auto palette =
                qvrl::Theme::parsePalette(qvrl::Theme::readText(QStringLiteral(":/qvrl/style/%1.qss").arg(theme)));
            QCOMPARE(palette.size(), 43);
            QSet<QString> expected(palette.keyBegin(), palette.keyEnd());
            expected -= QSet<QString>{"onAccent", "info", "coverBg"};
            QCOMPARE(used, expected);
        }

        // The toolkit accepts the whole substituted sheet: a syntax error would drop
        // the application's look without a word.
        QTest::failOnWarning(QRegularExpression("parse", QRegularExpression::CaseInsensitiveOption));
        qvrl::Theme::apply(*qApp, "dark", QString());
        QWidget w;
        auto* list = new QListWidget(&w);
        list->addItem("x");
        auto* box = new QCheckBox("c", &w);
        auto* button = new QPushButton("b", &w);
        button->setObjectName("nav");
        w.show();
        w.ensurePolished();
        list->ensurePolished();
        box->ensurePolished();
        button->ensurePolished();
        QCOMPARE(button->palette().color(QPalette::ButtonText).name(), QString("#929baa")); // nav is muted
    }

    void userSheetIsAppendedAndSubstituted()
    {
        QTemporaryDir dir;
        QVERIFY(qputenv("QVR_UNUSED", "1"));
        qvrl::Logger::instance().open(dir.filePath("logs"), 5 * 1024 * 1024);
        const QString user = dir.filePath("user.qss");
        {
            QFile f(user);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("QLabel#mine { color: $accent; background: $brand; }\n");
        }
        qvrl::Theme::apply(*qApp, "dark", user);
        const QString sheet = qApp->styleSheet();
        QVERIFY(sheet.contains("\n/* user.qss */\n"));
        QVERIFY(sheet.contains("QLabel#mine { color: #ff8b24; background: $brand; }"));
        qvrl::Logger::instance().close();
        QFile log(dir.filePath("logs/launcher.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains("[info] theme: feuille personnelle ajoutée : " + user));
        QVERIFY(text.contains("[warning] theme: variable inconnue $brand"));
    }

    void colourFallbacks()
    {
        qvrl::Theme::apply(*qApp, "dark", QString());
        QCOMPARE(qvrl::Theme::resolveColor("primary", "#00a9f4"), QColor("#00a9f4"));
        QCOMPARE(qvrl::Theme::resolveColor("notInPalette", "#123456"), QColor("#123456"));
        QCOMPARE(qvrl::Theme::resolveColor("accentSoft", "#654321"), QColor("#654321"));
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
