// Panels that scroll, as a person meets them beside one another: the focused
// control stays in view in its panel while what is above it grows, whatever
// the user did to another panel; the panel he scrolled himself stays where he
// put it.
#include "support/uikit.h"
#include "ui/pagelayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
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

    // A press of the mouse on a button the panel cuts, on the third of it
    // that shows: the button acts and the panel does not move, nor when the
    // button is made anew in its place and given the focus back, nor when
    // what lies above it grows. The program's focus given to another button
    // still brings that one into view.
    void aPressMovesNoPanel()
    {
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        Panel panel = makePanel(&window, 30);
        row->addWidget(panel.area);
        window.resize(300, 300);
        QVERIFY(testsupport::showAndActivate(&window));
        QScrollBar* bar = panel.area->verticalScrollBar();

        QPushButton* cut = panel.buttons.at(10);
        QVERIFY(testsupport::cutAtLowerEdge(cut, cut->height() / 3));
        const int position = bar->value();
        QSignalSpy clicked(cut, &QPushButton::clicked);
        QVERIFY(testsupport::clickAt(cut, QPoint(cut->width() / 2, cut->height() / 6)));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(QApplication::focusWidget(), cut);
        QCOMPARE(bar->value(), position);

        auto* column = static_cast<QVBoxLayout*>(panel.area->widget()->layout());
        auto* anew = new QPushButton(cut->text(), panel.area->widget());
        column->insertWidget(column->indexOf(cut), anew);
        delete cut;
        anew->setFocus(Qt::OtherFocusReason);
        const int below = panel.buttons.at(11)->y();
        panel.top->setFixedHeight(80);
        QTRY_COMPARE(panel.buttons.at(11)->y(), below + 40); // laid out again
        QTest::qWait(50);
        QCOMPARE(bar->value(), position);
        QVERIFY(!wholeInView(anew));

        panel.buttons.at(25)->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(wholeInView(panel.buttons.at(25)));
    }
};

QTEST_MAIN(TestPageLayout)
#include "tst_pagelayout.moc"
