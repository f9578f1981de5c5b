// The one-line label for paths and digests: elision to its width, plain text,
// and a tooltip that always shows the whole text as it is.
#include "support/uikit.h"
#include "ui/elidedlabel.h"
#include "ui/theme.h"

#include <QtTest>

using qvrl::ui::ElidedLabel;

namespace {

// Checks what the one-line label displays against what it holds. Each test gives a label its full
// text and a width, then reads back the displayed text, its format and the tooltip. The displayed
// text may be shortened, but it is worked out anew from the full text at each resize, and the
// tooltip stays whole. The digest has no blanks, so where it is cut depends on the letters' widths
// alone.
const QString kDigest = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

} // namespace

class TestElidedLabel : public QObject {
    Q_OBJECT
    QWidget* window = nullptr;

private slots:
    // A new window for each test, wide enough for the widest label used. Labels made with it as
    // parent are deleted with it in cleanup.
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        window = new QWidget;
        window->resize(900, 100);
        QVERIFY(testsupport::showAndActivate(window));
    }
    void cleanup() { delete window; }

    void elidesToItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("mode");
        QTest::newRow("5 px still elides to 10") << 5 << int(Qt::ElideMiddle);
        QTest::newRow("12 px") << 12 << int(Qt::ElideRight);
        QTest::newRow("80 px, middle") << 80 << int(Qt::ElideMiddle);
        QTest::newRow("80 px, left") << 80 << int(Qt::ElideLeft);
        QTest::newRow("80 px, right") << 80 << int(Qt::ElideRight);
        QTest::newRow("wide enough") << 880 << int(Qt::ElideMiddle);
    }
    void elidesToItsWidth()
    {
        QFETCH(int, width);
        QFETCH(int, mode);
        auto* label = new ElidedLabel(window, Qt::TextElideMode(mode));
        label->show();
        label->setFullText(kDigest);
        label->resize(width, 24);
        const QFontMetrics fm(label->font());
        // Two pixels are kept free, and widths under 12 count as 12: 5 and 12 both leave 10, 80
        // leaves 78 and 880 leaves 878.
        const int available = std::max(width, 12) - 2;
        QCOMPARE(label->text(), fm.elidedText(kDigest, Qt::TextElideMode(mode), available));
        QVERIFY(fm.horizontalAdvance(label->text()) <= available);
        // Shortened exactly when it has to be: the text is whole if and only if the digest fits
        // the space.
        QCOMPARE(label->text() == kDigest, fm.horizontalAdvance(kDigest) <= available);
        // What is kept comes from the end the mode keeps.
        const QStringList parts = label->text().split(QChar(0x2026));
        // A whole text has no ellipsis and is a single part, both first and last. If only the
        // ellipsis fits, both parts are empty, which passes as well.
        QVERIFY(kDigest.startsWith(parts.first()) && kDigest.endsWith(parts.last()));
        if (parts.size() == 2 && mode == Qt::ElideLeft)
            QVERIFY(parts.first().isEmpty());
        if (parts.size() == 2 && mode == Qt::ElideRight)
            QVERIFY(parts.last().isEmpty());
        QCOMPARE(testsupport::toolTipShownText(label->toolTip()), kDigest);
    }

    void resizingShowsMoreOrLess()
    {
        auto* label = new ElidedLabel(window, Qt::ElideMiddle);
        label->show();
        label->setFullText(kDigest);
        QList<int> shown;
        // Growing from 60 to 200 shows that the letters cut earlier come back; ending on 120 shows
        // that the label also shrinks again after having been whole.
        for (int width : {60, 200, 880, 120}) {
            label->resize(width, 24);
            shown.append(int(label->text().size()));
            QCOMPARE(testsupport::toolTipShownText(label->toolTip()), kDigest);
        }
        QVERIFY(shown[0] < shown[1]);
        QVERIFY(shown[1] < shown[2]);
        QVERIFY(shown[3] < shown[2]);
        // The smallest width does not depend on the text, and with the Ignored policy a layout may
        // give the label any width from there up, so a long path cannot force the window wider.
        QCOMPARE(label->minimumSizeHint().width(), 40);
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // A text with a coloured tail (the window's title): all of it while it
    // fits; elided, the tail keeps its colour for what is left of it; the
    // tooltip holds both; as wide as both when its layout lets it grow.
    void colouredTailIsElidedWithTheText()
    {
        auto* label = new ElidedLabel(window, Qt::ElideRight);
        // Replaces the Ignored policy, under which a layout would disregard the size hint checked
        // below.
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        label->show();
        label->setFullText(QStringLiteral("QUORVANE: <b>&"), QStringLiteral("LAUNCHER"), "dim");
        const QString span = QStringLiteral("<span style='color:%1'>").arg(qvrl::Theme::colorName("dim"));
        // The label joins the text and its tail with one blank.
        const QString whole = QStringLiteral("QUORVANE: <b>& LAUNCHER");
        const QFontMetrics fm(label->font());
        // The hint adds the two pixels that elision keeps free; without them the text would be cut
        // at its own preferred width.
        QCOMPARE(label->sizeHint().width(), fm.horizontalAdvance(whole) + 2);
        label->resize(label->sizeHint().width(), 24);
        // The colour needs rich text, so the markup characters of the first part must be escaped
        // to be shown as they are.
        QCOMPARE(label->text(), QStringLiteral("QUORVANE: &lt;b&gt;&amp; ") + span + QStringLiteral("LAUNCHER</span>"));
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(testsupport::toolTipShownText(label->toolTip()), whole);
        // Without the two extra pixels, "LAUN…" itself is just too wide. The test therefore asks
        // only for "LA" and for an ellipsis inside the coloured span.
        label->resize(fm.horizontalAdvance(QStringLiteral("QUORVANE: <b>& LAUN…")), 24);
        QVERIFY2(label->text().startsWith(QStringLiteral("QUORVANE: &lt;b&gt;&amp; ") + span + QStringLiteral("LA")) &&
                     label->text().endsWith(QStringLiteral("…</span>")),
                 qPrintable(label->text()));
        // Here the extra two pixels are added, so the quoted text fits exactly. The cut falls
        // before the tail, and no empty span may be left over.
        label->resize(fm.horizontalAdvance(QStringLiteral("QUORV…")) + 2, 24);
        QCOMPARE(label->text(), QStringLiteral("QUORV…"));
        QCOMPARE(testsupport::toolTipShownText(label->toolTip()), whole);
    }

    // Each text would change if it were read as HTML somewhere on its way: tags would vanish, the
    // entity would turn into angle brackets, and the two blanks would shrink to one.
    void showsDataLiterally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup in a path") << "/home/u/<b>jeu</b>.iso";
        QTest::newRow("ampersand") << "/srv/Jeux & démos/a.iso";
        QTest::newRow("an entity") << "C:/&lt;jeu&gt;.iso";
        QTest::newRow("an image tag") << "<img src=x onerror=1>";
        QTest::newRow("two blanks") << "/tmp/a  b.iso";
        QTest::newRow("plain") << kDigest;
    }
    void showsDataLiterally()
    {
        QFETCH(QString, text);
        auto* label = new ElidedLabel(window, Qt::ElideMiddle);
        label->show();
        label->resize(880, 24);
        label->setFullText(text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), text);
        QCOMPARE(testsupport::toolTipShownText(label->toolTip()), text);

        // Elided short, it keeps plain characters from both ends, never half a tag.
        label->resize(70, 24);
        QVERIFY(label->text().contains(QChar(0x2026)));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(testsupport::toolTipShownText(label->toolTip()), text);
    }

    void emptyTextHasNoTooltip()
    {
        ElidedLabel label(nullptr, Qt::ElideRight);
        // Set first so that there is a tooltip to take away; a label that had never held a text
        // would prove nothing.
        label.setFullText("x");
        label.setFullText(QString());
        QCOMPARE(label.toolTip(), QString());
        QCOMPARE(label.text(), QString());
    }

    void screenshots()
    {
        auto* label = new ElidedLabel(window, Qt::ElideMiddle);
        label->setGeometry(10, 10, 200, 30);
        // Far longer than 200 pixels, so the picture shows a path with markup characters cut in
        // the middle.
        label->setFullText("/home/u/<b>jeu</b>/" + kDigest + ".iso");
        label->show();
        QVRL_VERIFY_SCREENSHOTS(label, "path");
    }
};

QTEST_MAIN(TestElidedLabel)
#include "tst_elidedlabel.moc"
