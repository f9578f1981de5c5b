#pragma once
// The interface as a person meets it: a real window under the offscreen platform,
// keys typed into whatever has the focus, message boxes read and answered as they
// appear, file dialogs answered from a queue, and screenshots in both themes.
//
//     void init() { testsupport::failOnCrossThreadWarnings(); }   // every test function
//
//     qvrl::ui::MainWindow window(ctx, nullptr, nullptr);
//     QVERIFY(testsupport::showAndActivate(&window));
//     testsupport::QueuedFileDialogs dialogs;          // installed while it lives
//     dialogs.answerFile(isoPath);                     // the next open-file dialog
//     testsupport::ModalBoxes boxes;                   // watches while it lives
//     boxes.click("Retirer");                          // the next box: that button
//     boxes.escape();                                  // the one after: Escape
//     QTRY_COMPARE(QApplication::focusWidget(), page->defaultFocus); // where the page starts
//     testsupport::pressKey(Qt::Key_Return);           // to QApplication::focusWidget()
//     QVERIFY(boxes.waitFor(2));
//     QCOMPARE(boxes.seen().at(0).title, "Retirer le mod");
//     QCOMPARE(boxes.seen().at(0).textFormat, Qt::PlainText);
//     QVRL_VERIFY_SCREENSHOTS(&window, "home");        // home-dark.png, home-light.png
//
// A box or a dialog nobody queued an answer for fails the running test and is
// closed (Escape, else rejected) so that the test never hangs; so does a queued
// answer left unused when its watcher ends, and a real QFileDialog, which means a
// dialog bypassed qvrl::ui::FileDialogs.

#include "ui/filedialogs.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <QtTest>

class QLabel;
class QScrollArea;
class QTimer;

namespace testsupport {

// The queued answers of the file dialogs. Installs itself as the interface's
// dialogs when made, puts back the previous ones when destroyed.
class QueuedFileDialogs final : public qvrl::ui::FileDialogs {
public:
    enum class Kind { OpenFile, ChooseFolder };
    struct Request {
        Kind kind;
        QPointer<QWidget> parent;
        QString caption;
        QString startFolder;
        QString filter; // open-file dialogs only
        bool anyName = false; // an open-file dialog that takes names it cannot reach (openAnyFile)
    };

    QueuedFileDialogs();
    ~QueuedFileDialogs() override;
    QueuedFileDialogs(const QueuedFileDialogs&) = delete;
    QueuedFileDialogs& operator=(const QueuedFileDialogs&) = delete;

    // The answer of the next open-file (or folder) dialog; an empty path is the
    // dialog closed without a choice. Answers are used in the order queued; a
    // dialog of the other kind than the next answer fails the test.
    void answerFile(const QString& path);
    void answerFolder(const QString& path);

    // Every dialog asked for so far, in order.
    const QList<Request>& requests() const { return asked; }
    int pending() const { return int(answers.size()); }

    QString openFile(QWidget* parent, const QString& caption, const QString& startFolder,
                     const QString& filter) override;
    // Answered from the open-file answers, like openFile.
    QString openAnyFile(QWidget* parent, const QString& caption, const QString& startFolder,
                        const QString& filter) override;
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& startFolder) override;

private:
    QString take(Kind kind, const Request& request);

    QList<QPair<Kind, QString>> answers;
    QList<Request> asked;
    qvrl::ui::FileDialogs* previous = nullptr;
};

// One modal box as it appeared.
struct ModalBox {
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;  // the "Show Details..." area, empty without one
    Qt::TextFormat textFormat = Qt::AutoText; // data must be shown as Qt::PlainText
    Qt::TextFormat informativeTextFormat = Qt::AutoText; // the same, for the informative text's label
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;   // button texts without their "&" mnemonic marks
    QString defaultButton; // empty when the box has none
    QString checkBox;      // the check box's text, empty without one shown
    bool checkBoxChecked = false; // its state when the box appeared
    bool messageBox = true; // false: some other modal dialog (no text, no icon)
    QString answer;        // the button clicked, or "Escape"
};

// Watches QApplication::activeModalWidget() from a timer (every 10 ms, nested
// event loops included) while it lives; each new modal box or dialog is recorded,
// then answered with the next queued answer. As it answers, it fails the test
// when the box does not fit its screen (boxFitFaults).
class ModalBoxes : public QObject {
public:
    ModalBoxes();
    ~ModalBoxes() override;

    // The next box: click the button of that text ("&" marks ignored).
    void click(const QString& button);
    // The next box: tick (or clear) its check box, then click the button. A box
    // whose check box is not shown fails the test (and is closed).
    void clickWithCheckBox(const QString& button, bool checked);
    // The next box: press Escape on it, as a person closing it would.
    void escape();
    // The next box: press this key on it (Return takes its default button).
    void press(int key);
    // Runs `look` with the next box as soon as it is shown (a screenshot, a
    // look at its widgets), before that box's answer, which is queued as usual.
    void lookAtNext(std::function<void(QWidget*)> look);

    const QList<ModalBox>& seen() const { return boxes; }
    int pending() const { return int(answers.size()); }
    // Runs the event loop until `count` boxes in all have been seen.
    bool waitFor(int count, int timeoutMs = 5000);

private:
    struct Answer {
        QString button; // empty: Escape
        int checkBox = -1; // -1 leaves it, 0 clears it, 1 ticks it
        int key = 0;       // a key to press instead of a button to click
    };
    void poll();
    void answer(QWidget* modal, ModalBox& box);

    QList<Answer> answers;
    QList<std::function<void(QWidget*)>> looks;
    QList<ModalBox> boxes;
    QList<QPointer<QWidget>> handled; // answered and still shown
    QTimer* timer = nullptr;
};

// What of a shown box or dialog a person could not see whole: its frame outside
// the work area of its screen, a button outside the box, a button whose text
// is wider or taller than the button's content, a label or a check box whose
// text needs more room than it has, a text view outside the box, under a
// button, whose lines run past its width or that is cut without a scroll bar.
// Empty when all of it is whole.
QStringList boxFitFaults(const QWidget* box);
// What of the window lies outside the work area of its screen ("<what>, <its
// rect>, is not inside the work area, <the area>"), or an empty text: its
// frame, or for a window the window manager does not frame (a tooltip), the
// window itself.
QString outsideWorkArea(const QWidget* window, const QString& what, bool framed = true);
// How a shown label's text needs more room than the label has, more than
// `slack` pixels each way ("needs …, has …"), or an empty text. A label that
// elides its text (and offers it whole in its tooltip) is never cut.
QString labelCut(const QLabel* label, int slack = 0);

// The tooltip of the widget as the pointer resting on its middle (or on that
// point of it) shows it: the label the toolkit shows it in, or null when none
// is shown.
QLabel* showToolTipOf(QWidget* widget);
QLabel* showToolTipOf(QWidget* widget, QPoint at);
// What of a shown tooltip a person could not read: its frame outside the work
// area, its text needing more room than the label has. Empty when whole.
QStringList toolTipFaults(const QLabel* tip);
// The text a tooltip label shows, as plain text, without the invisible breaks
// a long word is given; and the same of a tooltip as a widget holds it (rich
// text when it looks like markup, as the toolkit takes it).
QString toolTipShownText(const QLabel* tip);
QString toolTipShownText(const QString& tip, Qt::TextFormat format = Qt::AutoText);

// Shows a top-level widget, makes it the active window and waits for it.
bool showAndActivate(QWidget* window);

// What an interface test sets up once: the built-in resources, the
// application's style as start-up sets it, the dark theme and animations off
// (state changes show at once instead of fading).
void prepareInterface();

// One page alone in a real window, as the main window shows its pages, made
// anew for each test function of a page test:
//     testsupport::PageFixture<qvrl::ui::GamePage> host{QSize(1100, 860)};
//     QMainWindow*& window = host.window;     // null between test functions
//     qvrl::ui::GamePage*& page = host.page;
//     void init() { QVERIFY(host.open()); }  // shown, active, cross-thread warnings fail
//     void cleanup() { host.close(); }
// The page's constructor gets the window as its parent.
template <typename Page>
class PageFixture {
public:
    explicit PageFixture(QSize size) : size_(size) {}

    bool open();
    void close()
    {
        window_.reset();
        window = nullptr;
        page = nullptr;
    }

    QMainWindow* window = nullptr;
    Page* page = nullptr;

private:
    QSize size_;
    std::unique_ptr<QMainWindow> window_;
};

// The first child of that type whose text is exactly `text` (buttons, labels,
// check boxes), or null.
template <typename T>
T* childWithText(const QObject* root, const QString& text)
{
    for (T* child : root->findChildren<T*>()) {
        if (child->text() == text)
            return child;
    }
    return nullptr;
}

// The first label under `root` whose text contains `part`, shown or not, or null.
QLabel* labelContaining(const QObject* root, const QString& part);

// The text of the focused button; empty when the focus is not on a button.
QString focusedButtonText();

// Watches the GUI thread with a 16 ms timer while it lives (or until stop()):
// the worst lateness of a tick, and the worst stretch in which the GUI thread
// itself kept the processor busy between two samples. A sample is taken at
// each tick and as each queued call to the application object begins (a
// worker's report, as WorkerRun::post delivers it), so that the handling of a
// report is measured apart from a result that follows it within one tick. On
// a loaded machine a tick may come late because the thread was not scheduled;
// work done on the GUI thread instead of a worker shows as busy time, whatever
// the load and the speed of the build. Under the
// address sanitizer the probe first empties the sanitizer's quarantine of freed
// memory, whose release would otherwise land on the GUI thread as a stretch of
// someone else's frees.
//
//     testsupport::WorkGate gate(aFileTheWorkOpens);   // support/workgate.h
//     testsupport::GuiStallProbe probe([&] { return stillWorking(); }); // or no argument
//     startTheWork();
//     QVERIFY2(gate.waitHeld(), qPrintable(gate.failure())); // on another thread, not over yet
//     gate.release();
//     ... let the event loop turn until the work is done ...
//     probe.stop();
//     QVERIFY2(probe.failure().isEmpty(), qPrintable(probe.failure()));
//
// The gap before the first sample is not timed, so the start itself (the click,
// the page it shows, its first paint) is not counted as a stall. Busy time
// alone cannot tell a worker from work done inside the click that started it
// (the event loop does not turn until that work is over, so no tick measures
// it), nor can a count of ticks, which fast work may finish before the first:
// where the work runs is the gate's to show.
class GuiStallProbe {
public:
    // `counting`, when given, is asked at each sample: the gap it ends is left
    // out when it answers false (for instance the GUI thread's own share once a
    // result came).
    explicit GuiStallProbe(std::function<bool()> counting = {});
    ~GuiStallProbe();
    GuiStallProbe(const GuiStallProbe&) = delete;
    GuiStallProbe& operator=(const GuiStallProbe&) = delete;

    void stop();
    qint64 worstLateMs() const { return worstLate; }
    qint64 worstBusyMs() const { return worstBusy; }
    int ticks() const { return count; } // the ticks counted
    // "N ticks, worst lateness L ms, worst busy stretch B ms".
    QString summary() const;
    // Empty when no busy stretch passed `maxBusyMs`; else what went wrong,
    // with the summary.
    QString failure(qint64 maxBusyMs = 100) const;

private:
    void sample(bool tick);

    std::function<bool()> counting;
    QTimer* timer = nullptr;
    std::unique_ptr<QObject> deliveries; // samples as each queued call begins
    qint64 lastTickMs = 0;               // 0 before the first tick
    qint64 lastCpuUs = 0;
    qint64 worstLate = 0;
    qint64 worstBusy = 0;
    int count = 0;
    bool baselined = false; // the first gap, the start's own work, is not timed
};

// A key click (press and release) sent to QApplication::focusWidget(), through
// the application's event filters and shortcuts as a real key would go; fails
// the test and returns false when nothing has the focus.
bool pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types the text, one key click per character, each to the widget focused then.
bool typeText(const QString& text);
// A turn of the mouse wheel over the middle of the widget, as the window system
// delivers one: to the widget drawn there, then on up through its parents until
// one takes it. `notches` above 0 turn it away from the user (up), below 0
// towards him (down). Fails the test and returns false when the middle of the
// widget is not where the pointer would find it (hidden, covered, scrolled away).
bool turnWheel(QWidget* over, int notches);
// A click of the left button at `at`, in the widget's own coordinates, as the
// window system delivers one: press and release at that one point of the
// window, the press to the widget drawn there (then on up through its parents
// until one takes it), the release to the widget that took the press, at that
// point of the window wherever the widget is by then; what the press set going
// runs in between. `twice` makes it a double-click (press, release,
// double-click, release). Fails the test and returns false when the point is
// not where the pointer would find the widget or one of its children (hidden,
// covered, scrolled away).
bool clickAt(QWidget* over, QPoint at, bool twice = false);

// The scroll areas whose content holds the widget, the innermost first; none
// for null.
QList<QScrollArea*> areasAround(const QWidget* widget);
// The positions of the vertical scroll bars of the areasAround the widget,
// the innermost first: what moves when a panel scrolls under the pointer.
QList<int> scrollPositions(const QWidget* widget);
// Whether the widget is drawn whole where it is: shown, and cut by no parent,
// scroll area or window edge. False for null.
bool wholeInView(const QWidget* widget);
// Scrolls the innermost scroll area around the widget, its bar set as the
// program sets one (not as the user scrolls), so that only the upper `shown`
// pixels of the widget show, at the lower edge of what shows of the area (its
// own, or that of an outer area or the window over it); fails the test and
// returns false when the area cannot scroll so far or the widget is cut
// otherwise.
bool cutAtLowerEdge(QWidget* widget, int shown);

// Fails the running test on any of the toolkit's cross-thread warnings (a timer,
// a child, a parent or a pixmap touched from the wrong thread). The toolkit drops
// the rule at the end of each test function: call it from init().
void failOnCrossThreadWarnings();
// The warnings it fails on.
QRegularExpression crossThreadWarnings();

// <build>/test-artefacts: screenshots of every test under a folder named after
// the test (its CTest name, e.g. "ui_coverwidget"; QVRL_TEST_NAME names it for
// an executable that runs as several tests).
QString artefactsDir();
QString testArtefactsDir();

// Why the image counts as blank (empty, or fewer than five distinct colours),
// or an empty text when it shows something.
QString blankImageReason(const QImage& image);

// Applies the theme ("light" or "dark"), lets the restyling settle and grabs
// the shown widget.
QImage grabInTheme(QWidget* widget, const QString& theme);

// Pixels read from a grab: the largest difference of one channel between two
// colours (alpha left out); how many pixels of `rect` lie within `tolerance` of
// `colour`; and the ink of a text drawn in `rect`, the pixel there farthest from
// the `background` it is drawn on.
int colourDistance(const QColor& a, const QColor& b);
int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance);
QColor inkColour(const QImage& image, const QRect& rect, const QColor& background);

// Grabs the shown widget in the light then the dark theme into
// testArtefactsDir()/<name>-light.png and <name>-dark.png. Returns what went wrong
// (a widget not shown, a file not written, a blank image), empty when both are
// good. Leaves the dark theme applied, the one the settings default to.
QString screenshotInBothThemes(QWidget* widget, const QString& name);
// The same for a window with a modal box open over it: the box's grab drawn
// over the window's where the box is shown.
QString screenshotWithBoxInBothThemes(QWidget* window, QWidget* box, const QString& name);

template <typename Page>
bool PageFixture<Page>::open()
{
    failOnCrossThreadWarnings();
    window_ = std::make_unique<QMainWindow>();
    page = new Page(window_.get());
    window = window_.get();
    window->setCentralWidget(page);
    window->resize(size_);
    return showAndActivate(window);
}

} // namespace testsupport

#define QVRL_VERIFY_SCREENSHOTS(widget, name)                                                        \
    do {                                                                                             \
        const QString qvrlShotError = testsupport::screenshotInBothThemes((widget), (name));         \
        QVERIFY2(qvrlShotError.isEmpty(), qPrintable(qvrlShotError));                                \
    } while (false)
