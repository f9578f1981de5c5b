/*
 * Lets a test run the program with nobody at the screen, steered by environment variables. When
 * QVRL_TEST_BOX_LOG names a file, install starts a timer that logs each message box it finds
 * active and presses a button in it. windowShown logs the scale factor and, when QVRL_TEST_QUIT is
 * "1", ends the program once no modal widget is active.
 */
#include "core/testhooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace qvrl::testhooks {

namespace {

QString boxLogPath()
{
    return qEnvironmentVariable("QVRL_TEST_BOX_LOG");
}

void answerOpenBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("qvrlTestAnswered").toBool())
        return;
    // Marked before the queued click runs, so a later tick does not log or answer the same box
    // twice.
    box->setProperty("qvrlTestAnswered", true);
    QFile log(boxLogPath());
    if (log.open(QIODevice::Append | QIODevice::Text)) {
        QString text = box->text();
        // Keeps each box on one line of the log.
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        log.write((box->windowTitle() + QLatin1Char('\t') + text + QLatin1Char('\n')).toUtf8());
    }
    QAbstractButton* button = box->defaultButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        QTimer::singleShot(0, button, &QAbstractButton::click);
    else
        QTimer::singleShot(0, box, &QDialog::reject);
}

} // namespace

void install()
{
    if (boxLogPath().isEmpty())
        return;
    // Owned by qApp, so the application object must exist before install is called.
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, answerOpenBox);
    timer->start();
}

void windowShown(QWidget* window)
{
    if (!boxLogPath().isEmpty()) {
        // What the toolkit was started with, for the tests of the interface scale.
        QFile log(boxLogPath());
        if (log.open(QIODevice::Append | QIODevice::Text))
            log.write("window\tQT_SCALE_FACTOR=" + qgetenv("QT_SCALE_FACTOR") + "\n");
    }
    if (qEnvironmentVariable("QVRL_TEST_QUIT") != QLatin1String("1"))
        return;
    QPointer<QWidget> guard(window);
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [guard] {
        if (!QApplication::activeModalWidget())
            QCoreApplication::exit(0);
    });
    timer->start();
}

} // namespace qvrl::testhooks
