// The choice list of discs shortened where its entries are alike: what of an
// entry is kept when it does not fit, and the whole entry in its tooltip.
#include "support/uikit.h"
#include "ui/elidedcombobox.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QtTest>

using qvrl::ui::ElidedComboBox;
using qvrl::ui::elideWhereAlike;

namespace {

const QString kStart = QStringLiteral("États-Unis · SLUS-21187 · Quorvane Tessarok édition collector définitive "
                                      "remastérisée pour les vingt ans de la série ");

} // namespace

class TestElidedComboBox : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { testsupport::failOnCrossThreadWarnings(); }

    // `kept` is what must stay in view of the entry, `given` what gives way.
    void keepsWhatTellsItApart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("others");
        QTest::addColumn<QString>("kept");
        QTest::newRow("alike but for their ends")
            << kStart + QStringLiteral("numéro un.iso") << QStringList{kStart + QStringLiteral("numéro deux.iso")}
            << QStringLiteral("un.iso");
        QTest::newRow("one word alike but for its end")
            << QString(kStart).remove(QLatin1Char(' ')) + QStringLiteral("numérotrois.iso")
            << QStringList{QString(kStart).remove(QLatin1Char(' ')) + QStringLiteral("numérodeux.iso")}
            << QStringLiteral("trois.iso");
        QTest::newRow("the most alike of several")
            << kStart + QStringLiteral("numéro un.iso")
            << QStringList{QStringLiteral("Europe · SLES-53120 · disc2.iso"), kStart + QStringLiteral("numéro deux.iso"),
                           kStart}
            << QStringLiteral("un.iso");
        QTest::newRow("apart from their start") << kStart + QStringLiteral("numéro un.iso")
                                                << QStringList{QStringLiteral("Europe · SLES-53120 · disc2.iso")}
                                                << QStringLiteral("États-Unis");
    }
    void keepsWhatTellsItApart()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, others);
        QFETCH(QString, kept);
        const QFontMetrics metrics(QApplication::font());
        for (const int width : {240, 360, 520}) {
            const QString shown = elideWhereAlike(text, others, metrics, width);
            const QString where = QStringLiteral("%1 px: \"%2\"").arg(width).arg(shown);
            QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(where));
            QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(where));
            QVERIFY2(shown.contains(kept), qPrintable(where));
            for (const QString& other : others)
                QVERIFY2(elideWhereAlike(other, QStringList{text}, metrics, width) != shown, qPrintable(where));
            // What is kept is the entry's own: its start (each of these
            // widths leaves room for some of it), then a piece of it.
            const QStringList parts = shown.split(QStringLiteral("…"));
            QVERIFY2(!parts.first().isEmpty(), qPrintable(where));
            QVERIFY2(text.startsWith(parts.first()) && text.contains(parts.last()), qPrintable(where));
        }
        QCOMPARE(elideWhereAlike(text, others, metrics, metrics.horizontalAdvance(text)), text);
    }

    // Closed and too narrow for its entry, the list draws it shortened and
    // offers it whole, as it is (markup characters and all), in its tooltip;
    // wide enough, it draws it whole and has no tooltip of its own.
    void theWholeEntryInItsTooltip()
    {
        QWidget window;
        window.resize(800, 100);
        auto* combo = new ElidedComboBox(&window);
        const QString entry = kStart + QStringLiteral("<numéro un>.iso");
        combo->addItem(entry);
        combo->addItem(kStart + QStringLiteral("<numéro deux>.iso"));
        combo->resize(300, combo->sizeHint().height());
        QVERIFY(testsupport::showAndActivate(&window));
        QVERIFY(combo->shownText() != entry);
        QCOMPARE(combo->shownToolTip(), entry);
        QHelpEvent help(QEvent::ToolTip, combo->rect().center(), combo->mapToGlobal(combo->rect().center()));
        QCoreApplication::sendEvent(combo, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(testsupport::toolTipShownText(QToolTip::text()), entry);
        QToolTip::hideText();

        combo->resize(QFontMetrics(combo->font()).horizontalAdvance(entry) + 120, combo->height());
        QCOMPARE(combo->shownText(), entry);
        QCOMPARE(combo->shownToolTip(), QString());
    }
};

QTEST_MAIN(TestElidedComboBox)
#include "tst_elidedcombobox.moc"
