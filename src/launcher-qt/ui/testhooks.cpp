#include "ui/testhooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace qvrl::testhooks {

namespace {

// Started during static initialisation, before main: the reference for the time
// to the window shown.
const QElapsedTimer& processClock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}
[[maybe_unused]] const bool clockStarted = (processClock(), true);

QString boxLogPath()
{
    return qEnvironmentVariable("QVRL_TEST_BOX_LOG");
}

void appendToBoxLog(const QByteArray& line)
{
    QFile log(boxLogPath());
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write(line + "\n");
}

void answerOpenBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("qvrlTestAnswered").toBool())
        return;
    box->setProperty("qvrlTestAnswered", true);
    QString text = box->text();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QString line = box->windowTitle() + QLatin1Char('\t') + text;
    // Data shown in a box must be plain text: a box that may read markup says so.
    if (box->textFormat() != Qt::PlainText)
        line += box->textFormat() == Qt::RichText ? QLatin1String("\tformat=rich") : QLatin1String("\tformat=auto");
    appendToBoxLog(line.toUtf8());
    if (qEnvironmentVariable("QVRL_TEST_BOX_KEEP") == QLatin1String("1"))
        return;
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
    // What the toolkit was started with, for the tests of the interface scale;
    // recorded before any box, so the unusable-data-folder path shows it too.
    appendToBoxLog("app\tQT_SCALE_FACTOR=" + qgetenv("QT_SCALE_FACTOR"));
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, answerOpenBox);
    timer->start();
}

void windowShown(QWidget*)
{
    if (!boxLogPath().isEmpty())
        appendToBoxLog("window\tshown");
    const QString timing = qEnvironmentVariable("QVRL_TEST_TIMING");
    if (!timing.isEmpty()) {
        QFile out(timing);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(QByteArray::number(processClock().nsecsElapsed() / 1e6, 'f', 1) + "\n");
    }
}

void beforeEventLoop()
{
    if (qEnvironmentVariable("QVRL_TEST_QUIT") != QLatin1String("1"))
        return;
    const int code = qEnvironmentVariableIntValue("QVRL_TEST_EXIT_CODE");
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [code] {
        // Only from the program's own loop, never from a box's loop inside it.
        if (!QApplication::activeModalWidget() && QThread::currentThread()->loopLevel() == 1)
            QCoreApplication::exit(code);
    });
    timer->start();
}

} // namespace qvrl::testhooks
