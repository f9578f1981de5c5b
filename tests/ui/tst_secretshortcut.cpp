// The application-wide key chord.
#include "ui/secretshortcut.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using qvrl::ui::SecretShortcut;

// Sends synthetic key events through an application-wide event filter and counts the triggered
// signals that result. Qt Test runs init() and cleanup() around each test function and each data
// row, so no window or focus state carries over.
class TestSecretShortcut : public QObject {
    Q_OBJECT
    QWidget* window = nullptr;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;

    // Needs a focused widget, which init() waits for. sendEvent() delivers synchronously through
    // the filters on qApp, so a signal count can be checked on the next line without running the
    // event loop, and the event can live on the stack.
    void press(int key, Qt::KeyboardModifiers mods, bool repeat = false)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    }
    void release(int key, Qt::KeyboardModifiers mods)
    {
        QKeyEvent e(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    }

private slots:
    void init()
    {
        window = new QWidget;
        button = new QPushButton("b", window);
        edit = new QLineEdit(window);
        edit->move(0, 40);
        window->show();
        QApplication::setActiveWindow(window);
        button->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Focus set on a window that is not yet active takes effect only on activation, so this
        // polls until the button really has it; otherwise press() could have no receiver.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
    }
    // The button and the line edit are children of the window and are deleted with it.
    void cleanup() { delete window; }

    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("default") << "Ctrl+Shift+Alt+L+T" << true;
        QTest::newRow("blanks, lower case") << " ctrl + shift+alt +l+ t " << true;
        QTest::newRow("control and super") << "Control+Super+F5" << true;
        QTest::newRow("single letter") << "L" << false;
        QTest::newRow("ctrl and one letter") << "Ctrl+L" << true;
        QTest::newRow("modifiers only") << "Ctrl+Shift" << false;
        QTest::newRow("not a key") << "Ctrl+Nokey" << false;
        // Qt's key sequence syntax reads a comma as a separator between successive chords, which
        // is not a set of keys held together.
        QTest::newRow("two keys in one part") << "Ctrl+A, B" << false;
        QTest::newRow("empty") << "" << false;
        // The empty part between the two plus signs is tolerated, so this row passes like
        // "Ctrl+L".
        QTest::newRow("doubled plus") << "Ctrl++L" << true;
    }
    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(SecretShortcut::parseCombination(text, nullptr), valid);
    }

    // The filter is a local object, and Qt drops an event filter when it is destroyed, so nothing
    // needs removing from qApp before the next test.
    void defaultChordFiresOnceAndReArms()
    {
        SecretShortcut sc;
        qApp->installEventFilter(&sc);
        QSignalSpy spy(&sc, &SecretShortcut::triggered);
        const auto mods = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
        press(Qt::Key_T, mods);
        press(Qt::Key_L, mods);
        QCOMPARE(spy.count(), 1);
        press(Qt::Key_L, mods, true); // auto-repeat adds nothing
        QCOMPARE(spy.count(), 1);
        // T is not released here. The count staying at 1 after the next press shows that firing
        // used up both keys, not just the last one.
        release(Qt::Key_L, mods);
        press(Qt::Key_L, mods); // one key pressed anew is not the chord
        QCOMPARE(spy.count(), 1);
        // L still counts as held from its fresh press, so T completes the chord and the count goes
        // from 1 to 2.
        press(Qt::Key_T, mods);
        QCOMPARE(spy.count(), 2);
        release(Qt::Key_T, mods);
        release(Qt::Key_L, mods);
        // Meta held as well: the modifiers must match exactly.
        press(Qt::Key_L, mods | Qt::MetaModifier);
        press(Qt::Key_T, mods | Qt::MetaModifier);
        QCOMPARE(spy.count(), 2);
    }

    void firingPressIsConsumedAndDeactivationReArms()
    {
        SecretShortcut sc;
        qApp->installEventFilter(&sc);
        QVERIFY(sc.setCombination("Ctrl+L+T"));
        QSignalSpy spy(&sc, &SecretShortcut::triggered);
        // These two events go straight to eventFilter() because its return value is under test:
        // false lets the press travel on, true stops it.
        QKeyEvent first(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(sc.eventFilter(button, &first), false);
        QKeyEvent completing(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(sc.eventFilter(button, &completing), true); // the press that fires goes no further
        QCOMPARE(spy.count(), 1);

        // Held keys count for nothing once the launcher loses the foreground: the
        // chord fires again only when typed anew.
        press(Qt::Key_L, Qt::ControlModifier);
        QEvent deactivate(QEvent::ApplicationDeactivate);
        QApplication::sendEvent(qApp, &deactivate);
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(spy.count(), 1);
        // T was pressed after the deactivation and still counts, so L alone completes the chord
        // here, in the reverse order of the first firing.
        press(Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(spy.count(), 2);
    }

    void extraKeysAllowedButTextFieldsNeverFire()
    {
        SecretShortcut sc;
        qApp->installEventFilter(&sc);
        QVERIFY(sc.setCombination("Ctrl+L+T"));
        QSignalSpy spy(&sc, &SecretShortcut::triggered);
        // X stays down while L and T are pressed, so a match needs the chord's keys to be among
        // those held, not to be the only ones.
        press(Qt::Key_X, Qt::ControlModifier);
        press(Qt::Key_L, Qt::ControlModifier);
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(spy.count(), 1);
        release(Qt::Key_X, Qt::ControlModifier);
        release(Qt::Key_L, Qt::ControlModifier);
        release(Qt::Key_T, Qt::ControlModifier);

        // All three keys are up by now, so the same L and T that fired on the button differ only
        // in the widget that has focus.
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
        press(Qt::Key_L, Qt::ControlModifier);
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(spy.count(), 1);
        // setCombination() refuses the same bare letter that parsing() expects to be invalid.
        QVERIFY(!sc.setCombination("L"));
    }
};

// Widgets need a QApplication, which this macro creates before running the slots when Qt Widgets
// is in use.
QTEST_MAIN(TestSecretShortcut)
#include "tst_secretshortcut.moc"
