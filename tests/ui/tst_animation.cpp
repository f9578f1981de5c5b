// The animation switch and the fade-in.
#include "support/uikit.h"
#include "ui/animation.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QtTest>

using qvrl::ui::fadeIn;

// Runs fadeIn and the global animation switch against real widgets. With the switch on, a fade
// puts an opacity effect on the widget and takes it off again when it ends; with it off, the
// widget is left exactly as it was. The switch is shared by the whole process, so cleanup turns it
// back on after each test, even one that failed halfway.
class TestAnimation : public QObject {
    Q_OBJECT
private slots:
    void init() { testsupport::failOnCrossThreadWarnings(); }
    void cleanup() { qvrl::ui::setAnimationsEnabled(true); }

    void switchStartsOn()
    {
        QVERIFY(qvrl::ui::animationsEnabled());
        qvrl::ui::setAnimationsEnabled(false);
        QVERIFY(!qvrl::ui::animationsEnabled());
        qvrl::ui::setAnimationsEnabled(true);
        QVERIFY(qvrl::ui::animationsEnabled());
    }

    void fadeEndsOpaqueWithoutEffect()
    {
        QLabel page("Bibliothèque");
        QVERIFY(testsupport::showAndActivate(&page));
        fadeIn(&page, 120);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page.graphicsEffect());
        QVERIFY(effect);
        QVERIFY(effect->opacity() < 0.5);
        const QPointer<QGraphicsOpacityEffect> gone(effect);
        QTRY_VERIFY(!page.graphicsEffect());
        QVERIFY(!gone); // removed and destroyed

        // A second fade started before the first ends keeps its own effect to the end.
        fadeIn(&page, 200);
        // The second fade starts about 40 ms into the first and is looked at 100 ms later, halfway
        // through its own 200 ms.
        QTest::qWait(40);
        fadeIn(&page, 200);
        auto* second = page.graphicsEffect();
        QVERIFY(second);
        QTest::qWait(100);
        QCOMPARE(page.graphicsEffect(), second);
        QTRY_VERIFY(!page.graphicsEffect());
        QTRY_VERIFY(page.findChildren<QAbstractAnimation*>().isEmpty()); // deleted when stopped
    }

    void switchedOffNothingHappens()
    {
        qvrl::ui::setAnimationsEnabled(false);
        QLabel page("Paramètres");
        QVERIFY(testsupport::showAndActivate(&page));
        fadeIn(&page, 220);
        QVERIFY(!page.graphicsEffect());
        QVERIFY(page.findChildren<QAbstractAnimation*>().isEmpty());
        // The widget takes ownership of this effect. A fade that is switched off must not replace
        // or remove an effect set by someone else.
        auto* own = new QGraphicsOpacityEffect;
        page.setGraphicsEffect(own);
        fadeIn(&page, 220);
        QCOMPARE(page.graphicsEffect(), own);
        // A null widget is accepted with the switch off and with it on.
        fadeIn(nullptr, 220);
        qvrl::ui::setAnimationsEnabled(true);
        fadeIn(nullptr, 220);
    }

    void widgetGoneMidFade()
    {
        auto* page = new QLabel("ISO");
        page->show();
        fadeIn(page, 200);
        QTest::qWait(30);
        delete page; // the animation and effect go with it
        QTest::qWait(30);
    }
};

QTEST_MAIN(TestAnimation)
#include "tst_animation.moc"
