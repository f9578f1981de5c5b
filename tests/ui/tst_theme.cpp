// The theme engine: palettes, variable substitution, the user's sheet, colours.
#include "core/logger.h"
#include "support/uikit.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

// Checks the Theme functions from text to drawn pixels: a palette is parsed, its values are put
// into a sheet, the result is applied to the application, and grabbed pictures of widgets are
// measured for their colours. Slots ending in _data supply the rows that the test of the same name
// fetches. The tests share qApp, which keeps the sheet and palette of the last apply, so a test
// that depends on a theme sets one itself, and the pixel tests end by going back to dark.
// initTestCase runs before them and prepares the interface and the folder for saved pictures.
class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        testsupport::prepareInterface();
        // QImage::save makes no folders and the tests below don't look at its result, so without
        // this step the pictures would be lost with no failure.
        QVERIFY(QDir().mkpath(testsupport::testArtefactsDir()));
    }

    void parsesPalettes()
    {
        // One text holds the awkward cases: a declaration inside a comment that spans lines, a
        // name declared twice, spaces around the colon and the semicolon, a hyphen in a name,
        // commas in a value, and a name that starts with a digit.
        const auto p = qvrl::Theme::parsePalette(QStringLiteral(
            "/* a\n multi-line comment $hidden: #000; */\n$bg: #111111;\n$bg : #222222 ;\n"
            "$accent-soft:rgba(1,2,3,0.5);\n$9bad: #333;\n"));
        // The later declaration wins, #222222 over #111111, and the spaces around it are trimmed.
        QCOMPARE(p.value("bg"), QString("#222222"));
        QCOMPARE(p.value("accent-soft"), QString("rgba(1,2,3,0.5)"));
        QVERIFY(!p.contains("hidden"));
        QVERIFY(!p.contains("9bad"));
    }

    void substitutesLongestNamesFirst()
    {
        // A QHash keeps no order, so the longest-first rule has to come from substitute itself. If
        // accent went before accentAlt, $accentAlt would turn into #ff8b24Alt.
        QHash<QString, QString> palette{{"accent", "#ff8b24"}, {"accentAlt", "#ffb36b"}, {"text", "#eeeeee"},
                                        {"textStrong", "#ffffff"}};
        const QString out = qvrl::Theme::substitute(
            "a{color:$accentAlt;} b{color:$accent;} c{color:$textStrong;} d{color:$accentMuted;}", palette);
        // $accentMuted has no entry of its own, so its prefix $accent is replaced and the rest
        // stays: #ff8b24Muted. A misspelt variable can thus end up as a broken value with no $
        // left in it.
        QCOMPARE(out, QString("a{color:#ffb36b;} b{color:#ff8b24;} c{color:#ffffff;} d{color:#ff8b24Muted;}"));
    }

    // The two palettes give dim different values, so that colour tells which palette was really
    // loaded.
    void bothBuiltInPalettesAreComplete_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("dim");
        QTest::newRow("dark") << "dark" << "#747d8d";
        QTest::newRow("light") << "light" << "#7a8292";
        // The theme's name is matched with its case: Light gets the dim of the dark palette, as
        // the empty name does.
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
        // A name that the palette lacks gives the same grey as a value that can't be read as a
        // colour, so a caller can't tell the two apart.
        QCOMPARE(qvrl::Theme::colorName("nothing"), QString("#888888"));
        // Every variable of the sheet is declared by the palette.
        QVERIFY2(!qApp->styleSheet().contains('$'), qPrintable(qApp->styleSheet().left(200)));
        // apply sets the toolkit's palette as well as the sheet, so what is drawn from QPalette
        // has the same background.
        QCOMPARE(qApp->palette().color(QPalette::Window), qvrl::Theme::colors().bg);
    }

    void styleSheetCoversThePaletteAndParses()
    {
        // Every colour of the palette styles something, except the three read only
        // through the colour table or by nothing.
        const QString sheet = qvrl::Theme::readText(":/qvrl/style/launcher.qss");
        QSet<QString> used;
        // Names are read from the raw sheet, before substitution, and must start with a letter or
        // an underscore, the rule that parsesPalettes checks with $9bad.
        auto it = QRegularExpression("\\$([A-Za-z_][A-Za-z0-9_-]*)").globalMatch(sheet);
        while (it.hasNext())
            used.insert(it.next().captured(1));
        for (const char* theme : {"palette-dark", "palette-light"}) {
            const auto palette =
                qvrl::Theme::parsePalette(qvrl::Theme::readText(QStringLiteral(":/qvrl/style/%1.qss").arg(theme)));
            // The count is fixed on purpose for both palettes: a variable added to one must be
            // added to the other, and this number changed with them.
            QCOMPARE(palette.size(), 43);
            QSet<QString> expected(palette.keyBegin(), palette.keyEnd());
            expected -= QSet<QString>{"onAccent", "info", "coverBg"};
            // Sets are compared, so it fails both ways: for a variable used but not declared, and
            // for one declared but not used. With 43 declared and 3 set aside, the sheet must use
            // exactly 40.
            QCOMPARE(used, expected);
        }

        // The toolkit accepts the whole substituted sheet: a syntax error would drop
        // the application's look without a word.
        QTest::failOnWarning(QRegularExpression("parse", QRegularExpression::CaseInsensitiveOption));
        // Applied after failOnWarning is set, as a warning printed earlier would not be counted.
        qvrl::Theme::apply(*qApp, "dark", QString());
        QWidget w;
        auto* list = new QListWidget(&w);
        list->addItem("x");
        auto* box = new QCheckBox("c", &w);
        auto* button = new QPushButton("b", &w);
        // The sheet selects the kind of button by object name, so the name is given before the
        // widget is shown and polished.
        button->setObjectName("nav");
        w.show();
        w.ensurePolished();
        list->ensurePolished();
        box->ensurePolished();
        button->ensurePolished();
        QCOMPARE(button->palette().color(QPalette::ButtonText).name(), QString("#929baa")); // nav is muted
    }

    // A disabled button's text takes the disabled colour whatever its kind: the
    // kinds' own colours must not outweigh it. Read from the drawn pixels.
    void disabledButtonsLookDisabled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("disabledInk"); // the palette variable
        // The kind doubles as the object name. The empty one is a button without a kind, and its
        // row is called plain so that it can be read in the results.
        for (const char* kind : {"", "secondary", "selectIso", "danger", "nav", "arrow"})
            QTest::newRow(*kind ? kind : "plain") << kind << "dim";
        QTest::newRow("primary") << "primary" << "disabledText";
        QTest::newRow("installLaunch") << "installLaunch" << "disabledText";
    }
    void disabledButtonsLookDisabled()
    {
        QFETCH(QString, kind);
        QFETCH(QString, disabledInk);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("RETIRER LE MOD"), &window);
        button->setObjectName(kind);
        // A focused button has an accent border. Without focus, the enabled and the disabled
        // picture differ by the state alone.
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
        QVERIFY(testsupport::showAndActivate(&window));
        for (const char* theme : {"light", "dark"}) {
            // Draws the button in one state and returns the colour of its text. The text is looked
            // for in a band 10 px high around the middle, 12 px in from each side, and the pixel
            // at x = 7 gives the fill to tell it from. In a picture of 200 by 40 the band covers x
            // 12 to 187 and y 15 to 24.
            auto inkOf = [&](bool enabled) {
                button->setEnabled(enabled);
                const QImage image = testsupport::grabInTheme(&window, QLatin1String(theme))
                                         .copy(button->geometry());
                const int mid = image.height() / 2;
                return testsupport::inkColour(image, QRect(12, mid - 5, image.width() - 24, 10),
                                              image.pixelColor(7, mid));
            };
            const QColor enabled = inkOf(true);
            const QColor disabled = inkOf(false);
            // Looked up after the grabs, since colorName answers for the theme applied last, which
            // has to be the one in the picture.
            const QColor expected(qvrl::Theme::colorName(qPrintable(disabledInk)));
            const QString where = QStringLiteral("%1: enabled %2, disabled %3, expected %4")
                                      .arg(QLatin1String(theme), enabled.name(), disabled.name(), expected.name());
            // Two checks are needed: the text must be near the palette's disabled colour, with
            // room for smoothed glyph edges, and must also stand apart from the enabled text, or a
            // kind whose two colours are alike would pass.
            QVERIFY2(testsupport::colourDistance(disabled, expected) <= 24, qPrintable(where));
            QVERIFY2(testsupport::colourDistance(disabled, enabled) > 16, qPrintable(where));
        }
        qvrl::Theme::apply(*qApp, "dark", QString());
    }

    // A focused button shows one focus mark, its 2 px accent border: between
    // that border and its text nothing else is drawn.
    void oneFocusMarkOnButtons_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"", "secondary", "danger", "primary", "nav"})
            QTest::newRow(*kind ? kind : "plain") << kind;
    }
    void oneFocusMarkOnButtons()
    {
        QFETCH(QString, kind);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        // Made before the tested button because Tab follows the order in which the widgets were
        // created.
        auto* before = new QPushButton(QStringLiteral("Avant"), &window);
        auto* button = new QPushButton(QStringLiteral("Ouvrir"), &window);
        button->setObjectName(kind);
        layout->addWidget(before);
        layout->addWidget(button);
        QVERIFY(testsupport::showAndActivate(&window));
        // Reached by Tab, as the style draws its own focus rectangle only once
        // the keyboard has moved the focus.
        before->setFocus(Qt::OtherFocusReason);
        QVERIFY(testsupport::pressKey(Qt::Key_Tab));
        QTRY_VERIFY(button->hasFocus());
        for (const char* theme : {"light", "dark"}) {
            const QImage image = testsupport::grabInTheme(&window, QLatin1String(theme)).copy(button->geometry());
            image.save(testsupport::testArtefactsDir() + QStringLiteral("/focused-%1-%2.png")
                                                             .arg(kind.isEmpty() ? "plain" : kind, theme));
            const QColor accent(qvrl::Theme::colorName("accent"));
            const int mid = image.height() / 2;
            QVERIFY2(testsupport::colourDistance(image.pixelColor(0, mid), accent) <= 24, theme);
            // At x = 4 the pixel lies just inside the 2 px border, so it gives the fill that the
            // scans compare with.
            const QColor fill = image.pixelColor(4, mid);
            // From inside the border to where the text starts, along the middle
            // row, and down the middle column to above the text.
            int textLeft = 4;
            while (textLeft < image.width() / 2 && testsupport::colourDistance(image.pixelColor(textLeft, mid), fill) <= 24)
                ++textLeft;
            // The scan stops at the first pixel that isn't fill, or at the middle. A focus
            // rectangle drawn 6 px in would stop it at 6 and fail, while the text's own padding
            // lets it reach 12.
            QVERIFY2(textLeft >= 12, qPrintable(QStringLiteral("%1: a mark %2 px in from the left")
                                                     .arg(QLatin1String(theme)).arg(textLeft)));
            // For a button 40 px high, mid is 20 and the strip is 11 px high, from y 3 to 13,
            // which ends above the text.
            const QRect above(image.width() / 2, 3, 1, mid - 9);
            QCOMPARE(testsupport::pixelsNear(image, above, fill, 24), above.height());
        }
        qvrl::Theme::apply(*qApp, "dark", QString());
    }

    // A focused list shows it once, on its border: inside its current item
    // nothing changes with the focus.
    void oneFocusMarkOnLists()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("Avant"), &window);
        auto* list = new QListWidget(&window);
        list->addItems({QStringLiteral("Général"), QStringLiteral("Jeux")});
        // The toolkit draws its item focus mark on the current item, so without one there would be
        // nothing to compare.
        list->setCurrentRow(0);
        layout->addWidget(before);
        layout->addWidget(list);
        QVERIFY(testsupport::showAndActivate(&window));
        for (const char* theme : {"light", "dark"}) {
            before->setFocus(Qt::OtherFocusReason);
            QVERIFY(testsupport::pressKey(Qt::Key_Tab)); // the keyboard moves it: the style's own mark would show
            QTRY_VERIFY(list->hasFocus());
            const QImage focused = testsupport::grabInTheme(list, QLatin1String(theme));
            before->setFocus(Qt::OtherFocusReason);
            // Grabbed without setting the theme again, so that the focus is the one thing that
            // changed between the two pictures.
            const QImage unfocused = list->grab().toImage();
            // visualItemRect counts from the viewport while the picture counts from the list's own
            // corner, hence the shift by the viewport's position. The 3 px taken off each side
            // keep the item's edge out of the comparison.
            const QRect item = list->visualItemRect(list->item(0))
                                   .translated(list->viewport()->geometry().topLeft())
                                   .adjusted(3, 3, -3, -3);
            // Without this check a list that showed no focus at all would pass the next one.
            QVERIFY2(focused != unfocused, theme);
            QVERIFY2(focused.copy(item) == unfocused.copy(item), theme);
        }
        qvrl::Theme::apply(*qApp, "dark", QString());
    }

    // A combo box or a spin box is drawn whole: its buttons keep the rounded
    // corners and draw no line of their own across the field; their arrows are
    // there.
    void fieldsWithButtonsAreDrawnWhole_data()
    {
        QTest::addColumn<bool>("spin");
        QTest::newRow("combo") << false;
        QTest::newRow("spin box") << true;
    }
    void fieldsWithButtonsAreDrawnWhole()
    {
        QFETCH(bool, spin);
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        QWidget* field = nullptr;
        if (spin) {
            auto* box = new QSpinBox(&window);
            // A spin box shows this text while it is at its minimum, and a new one starts there,
            // at 0 with a range from 0.
            box->setSpecialValueText(QStringLiteral("Automatique (14)"));
            field = box;
        } else {
            auto* combo = new QComboBox(&window);
            combo->addItems({QStringLiteral("Quorvane — Europe (SLES-53120)"), QStringLiteral("Autre")});
            field = combo;
        }
        field->setMinimumWidth(320);
        layout->addWidget(field);
        QVERIFY(testsupport::showAndActivate(&window));
        for (const char* theme : {"light", "dark"}) {
            const QImage whole = testsupport::grabInTheme(&window, QLatin1String(theme));
            whole.save(testsupport::testArtefactsDir() +
                       QStringLiteral("/%1-%2.png").arg(spin ? "spinbox" : "combo", theme));
            const QImage image = whole.copy(field->geometry());
            const QColor fill(qvrl::Theme::colorName("field"));
            // Taken 2 px up and left of the field, in the layout's margin, to know what the
            // rounded corners should let through.
            const QColor outside = whole.pixelColor(field->geometry().topLeft() - QPoint(2, 2));
            const int w = image.width();
            const int h = image.height();
            // The four corners show what lies behind the field.
            for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
                QVERIFY2(testsupport::colourDistance(image.pixelColor(corner), outside) <= 24,
                         qPrintable(QStringLiteral("%1: corner at %2, %3 is %4")
                                        .arg(QLatin1String(theme))
                                        .arg(corner.x())
                                        .arg(corner.y())
                                        .arg(image.pixelColor(corner).name())));
            // Across the top and the bottom of the field, inside its border,
            // only the field.
            for (const int y : {3, h - 4}) {
                // The row runs from x = 10 to 10 px before the right end, so it crosses the
                // buttons' area too: an edge or a dividing line of a button there would make the
                // count fall short of the row's width.
                const QRect row(10, y, w - 20, 1);
                QVERIFY2(testsupport::pixelsNear(image, row, fill, 12) == row.width(),
                         qPrintable(QStringLiteral("%1: row %2").arg(QLatin1String(theme)).arg(y)));
            }
            // The arrows, at the right end.
            QVERIFY2(testsupport::pixelsNear(image, QRect(w - 28, 4, 26, h - 8), QColor(0x80, 0x88, 0x9a), 12) >=
                         (spin ? 16 : 8),
                     theme);
        }
        qvrl::Theme::apply(*qApp, "dark", QString());
    }

    void userSheetIsAppendedAndSubstituted()
    {
        QTemporaryDir dir;
        QVERIFY(qputenv("QVR_UNUSED", "1"));
        // Opened before apply, because the messages checked at the end are written while the sheet
        // is being applied.
        qvrl::Logger::instance().open(dir.filePath("logs"), 5 * 1024 * 1024);
        const QString user = dir.filePath("user.qss");
        {
            // The block closes the file, which writes out its contents before apply reads it.
            QFile f(user);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("QLabel#mine { color: $accent; background: $brand; }\n");
        }
        qvrl::Theme::apply(*qApp, "dark", user);
        const QString sheet = qApp->styleSheet();
        QVERIFY(sheet.contains("\n/* user.qss */\n"));
        // A known variable is replaced in the user's sheet as in the built-in one; an unknown one
        // stays as typed and is reported in the log.
        QVERIFY(sheet.contains("QLabel#mine { color: #ff8b24; background: $brand; }"));
        // Closed before the log is read back, so that its lines are in the file.
        qvrl::Logger::instance().close();
        QFile log(dir.filePath("logs/launcher.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains("[info] theme: feuille personnelle ajoutée : " + user));
        QVERIFY(text.contains("[warning] theme: variable inconnue $brand"));
    }

    void colourFallbacks()
    {
        // Also takes off the user's sheet that the test before left on the application.
        qvrl::Theme::apply(*qApp, "dark", QString());
        QCOMPARE(qvrl::Theme::resolveColor("primary", "#00a9f4"), QColor("#00a9f4"));
        // resolveColor returns the caller's own fallback where colorName would give the fixed
        // grey, both for a missing name and for accentSoft, whose rgba() value isn't read as a
        // colour.
        QCOMPARE(qvrl::Theme::resolveColor("notInPalette", "#123456"), QColor("#123456"));
        QCOMPARE(qvrl::Theme::resolveColor("accentSoft", "#654321"), QColor("#654321"));
    }
};

// Creates the application object behind qApp before the first slot runs, then calls the slots in
// the order they are declared.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
