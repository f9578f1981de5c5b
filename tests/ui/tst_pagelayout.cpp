// Panels that scroll, as a person meets them beside one another: the focused
// control stays in view in its panel while what is above it grows, whatever
// the user did to another panel; the panel he scrolled himself stays where he
// put it.
#include "support/uikit.h"
#include "ui/pagelayout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

using namespace qvrl::ui;
using testsupport::wholeInView;

namespace {

// A panel of `count` buttons under a block whose height the test changes.
struct Panel {
    QScrollArea* area = nullptr;
    QWidget* top = nullptr;
    QList<QPushButton*> buttons;
};

Panel makePanel(QWidget* parent, int count)
{
    Panel panel;
    panel.area = panelScrollArea(parent);
    auto* content = new QWidget(panel.area);
    auto* column = new QVBoxLayout(content);
    panel.top = new QWidget(content);
    panel.top->setFixedHeight(40);
    column->addWidget(panel.top);
    for (int i = 0; i < count; ++i) {
        panel.buttons.append(new QPushButton(QStringLiteral("Bouton %1").arg(i), content));
        column->addWidget(panel.buttons.last());
    }
    panel.area->setWidget(content);
    return panel;
}

} // namespace

class TestPageLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { testsupport::failOnCrossThreadWarnings(); }

    void eachPanelGoesByItsOwnScrolling()
    {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        const Panel left = makePanel(&window, 30);
        const Panel right = makePanel(&window, 30);
        row->addWidget(left.area);
        row->addWidget(right.area);
        window.resize(500, 300);
        QVERIFY(testsupport::showAndActivate(&window));

        QPushButton* focus = right.buttons.at(20);
        focus->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(wholeInView(focus));
        QTest::qWait(50); // what the new focus asked for is done

        // The user scrolls the other panel; the focus's panel still follows
        // the focus as what lies above it grows.
        left.area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        const int placed = focus->y();
        right.top->setFixedHeight(400);
        QTRY_COMPARE(focus->y(), placed + 360); // laid out again
        QTRY_VERIFY2(wholeInView(focus), "the focus's panel stopped following it once another panel was scrolled");
        QCOMPARE(left.area->verticalScrollBar()->value(), left.area->verticalScrollBar()->maximum());

        // The panel the user scrolled himself stays where he put it.
        right.area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(!wholeInView(focus));
        right.top->setFixedHeight(200);
        QTRY_COMPARE(focus->y(), placed + 160);
        QTest::qWait(50);
        QCOMPARE(right.area->verticalScrollBar()->value(), 0);
        // Until the focus moves again.
        right.buttons.at(21)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(wholeInView(right.buttons.at(21)));
    }
};

QTEST_MAIN(TestPageLayout)
#include "tst_pagelayout.moc"
