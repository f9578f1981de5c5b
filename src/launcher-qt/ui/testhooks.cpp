#include "ui/testhooks.h"

#include "ui/gamepadbackend.h"
#include "ui/mainwindow.h"
#include "ui/richtext.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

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
    // Its buttons show their text alone, as every other button does.
    const QList<QAbstractButton*> buttons = box->buttons();
    if (std::any_of(buttons.begin(), buttons.end(), [](const QAbstractButton* b) { return !b->icon().isNull(); }))
        line += QLatin1String("\tbutton icons");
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

QString labelText(const QLabel* label)
{
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The characters the widget itself shows; empty for a widget that shows none.
QStringList shownTexts(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return {labelText(label)};
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return {qvrl::ui::drawnButtonText(button->text())};
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return {combo->currentText()};
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return {edit->text()};
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return {edit->toPlainText()};
    if (auto* edit = qobject_cast<const QTextEdit*>(widget))
        return {edit->toPlainText()};
    if (auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model()) {
        QStringList rows;
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root) && row < 200; ++row)
            rows << view->model()->index(row, 0, root).data(Qt::DisplayRole).toString();
        return rows;
    }
    return {};
}

QString escapedLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

QWidget* windowInFront()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QMainWindow*>(top))
            return top;
    }
    return nullptr;
}

QByteArray screenText()
{
    QWidget* window = windowInFront();
    if (!window)
        return QByteArray();
    QStringList lines{QStringLiteral("window\t") + escapedLine(window->windowTitle())};
    if (QWidget* focus = QApplication::focusWidget()) {
        const QStringList texts = shownTexts(focus);
        lines << QStringLiteral("focus\t") +
                     escapedLine(texts.isEmpty() ? QString::fromLatin1(focus->metaObject()->className())
                                                 : texts.join(QLatin1Char(' ')));
    }
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        for (const QString& text : shownTexts(child)) {
            if (!text.isEmpty())
                lines << QStringLiteral("text\t") + escapedLine(text);
        }
    }
    return lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

void writeScreenText(const QString& path)
{
    static QByteArray last;
    const QByteArray now = screenText();
    if (now == last)
        return;
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(now) == now.size() && out.commit())
        last = now;
}

// Set while the timing of the first painted page is still to be written, so
// that QVRL_TEST_QUIT leaves the loop only once it is.
bool timingPending = false;

void writeTiming(const QString& path, double shownMs, double paintedMs, double refreshMs, double libraryMs)
{
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write("shown " + QByteArray::number(shownMs, 'f', 1) + "\npainted " +
                  QByteArray::number(paintedMs, 'f', 1) + "\nrefresh " + QByteArray::number(refreshMs, 'f', 1) +
                  "\nlibrary " + QByteArray::number(libraryMs, 'f', 1) + "\n");
}

// How long one refresh of the window's pages takes.
double timedRefresh(qvrl::ui::MainWindow* window)
{
    QElapsedTimer clock;
    clock.start();
    window->refresh();
    return clock.nsecsElapsed() / 1e6;
}

// Watches for the first paint of the page shown, then times one refresh of the
// window's pages with that page shown, and one with the library page shown,
// whose rows a refresh builds again while it is.
class FirstPaint : public QObject {
public:
    FirstPaint(QString path, double shownMs, qvrl::ui::MainWindow* window)
        : QObject(window), path(std::move(path)), shownMs(shownMs), window(window)
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done) {
            done = true;
            const double paintedMs = processClock().nsecsElapsed() / 1e6;
            QTimer::singleShot(0, this, [this, paintedMs] {
                const double refreshMs = timedRefresh(window);
                writeTiming(path, shownMs, paintedMs, refreshMs, -1);
                window->showLibrary();
                QTimer::singleShot(0, this, [this, paintedMs, refreshMs] {
                    writeTiming(path, shownMs, paintedMs, refreshMs, timedRefresh(window));
                    timingPending = false;
                    deleteLater();
                });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString path;
    double shownMs;
    qvrl::ui::MainWindow* window;
    bool done = false;
};

// Follows the commands of QVRL_TEST_PAD on the program's own virtual pad, one
// at a time: pushed, held until the pad library has taken the press in (the
// navigator polls it), released, and counted once the release is seen too.
class PadScript : public QObject {
public:
    PadScript(QString path, QObject* parent) : QObject(parent), path(std::move(path))
    {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, &PadScript::step);
        timer->start();
    }

private:
    void step()
    {
        if (held) {
            if (!releasing && pad.reportedDown(*held)) {
                pad.setButton(*held, false);
                releasing = true;
            } else if (releasing && !pad.reportedDown(*held)) {
                finish();
            }
            return;
        }
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> lines = in.readAll().split('\n');
        if (done >= lines.size())
            return;
        const QByteArray name = lines.at(done).trimmed();
        if (name.isEmpty() && done == lines.size() - 1)
            return; // the line is still being written
        static const QHash<QByteArray, qvrl::ui::GamepadButton> buttons{
            {"a", qvrl::ui::GamepadButton::South},         {"b", qvrl::ui::GamepadButton::East},
            {"up", qvrl::ui::GamepadButton::DpadUp},       {"down", qvrl::ui::GamepadButton::DpadDown},
            {"left", qvrl::ui::GamepadButton::DpadLeft},   {"right", qvrl::ui::GamepadButton::DpadRight},
            {"lb", qvrl::ui::GamepadButton::LeftShoulder}, {"rb", qvrl::ui::GamepadButton::RightShoulder}};
        if (!buttons.contains(name)) {
            finish();
            return;
        }
        held = buttons.value(name);
        pad.setButton(*held, true);
    }

    void finish()
    {
        held.reset();
        releasing = false;
        ++done;
        QSaveFile out(path + QStringLiteral(".done"));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::number(done) + '\n');
            out.commit();
        }
    }

    QString path;
    qvrl::ui::VirtualGamepad pad;
    std::optional<qvrl::ui::GamepadButton> held;
    bool releasing = false;
    int done = 0;
};

} // namespace

void install()
{
    if (const QString screenLog = qEnvironmentVariable("QVRL_TEST_SCREEN_LOG"); !screenLog.isEmpty()) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(100);
        QObject::connect(timer, &QTimer::timeout, [screenLog] { writeScreenText(screenLog); });
        timer->start();
    }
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

void windowShown(QWidget* window)
{
    if (!boxLogPath().isEmpty())
        appendToBoxLog("window\tshown");
    // A child of the window, so the pad goes before the navigator stops the library.
    if (const QString pad = qEnvironmentVariable("QVRL_TEST_PAD"); !pad.isEmpty() && window)
        new PadScript(pad, window);
    const QString timing = qEnvironmentVariable("QVRL_TEST_TIMING");
    if (timing.isEmpty())
        return;
    const double shownMs = processClock().nsecsElapsed() / 1e6;
    writeTiming(timing, shownMs, -1, -1, -1);
    auto* mainWindow = qobject_cast<qvrl::ui::MainWindow*>(window);
    auto* stack = window ? window->findChild<QStackedWidget*>() : nullptr;
    if (!mainWindow || !stack || !stack->currentWidget())
        return;
    timingPending = true;
    stack->currentWidget()->installEventFilter(new FirstPaint(timing, shownMs, mainWindow));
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
        if (!QApplication::activeModalWidget() && QThread::currentThread()->loopLevel() == 1 && !timingPending)
            QCoreApplication::exit(code);
    });
    timer->start();
}

} // namespace qvrl::testhooks
