#pragma once
// Hooks for black-box tests of the whole program. They do nothing unless the
// environment asks for them, so the launcher's behaviour is unchanged for users:
//   QVRL_TEST_BOX_LOG=<file>  every modal message box is recorded in <file>
//                             (one line "title\ttext" with "\n" escaped, then
//                             "\tformat=rich" or "\tformat=auto" for a box whose
//                             text is not plain text, then "\tbutton icons" for
//                             one whose buttons show an icon) and
//                             answered with its default (or first) button; a
//                             first line "app\tQT_SCALE_FACTOR=..." records the
//                             scale the toolkit was started with, and a line
//                             "window\tshown" when the main window shows;
//   QVRL_TEST_BOX_KEEP=1      boxes are recorded as above but left open, for
//                             tests of what the program does while one waits;
//   QVRL_TEST_SCREEN_LOG=<file>  what a person reads on the screen, written to
//                             <file> (replaced whole) whenever it changes: a line
//                             "window\t<title>" for the active window (a box, a
//                             dialog or the main window), "focus\t<text>" for the
//                             widget with the keyboard focus, then "text\t<text>"
//                             for each visible text of that window as displayed:
//                             labels (rich text rendered to its characters),
//                             buttons (mnemonic ampersands applied), lists, combo
//                             boxes, line and text edits; "\n" escaped;
//   QVRL_TEST_TIMING=<file>   milliseconds from the start of the process, written
//                             to <file> as lines "shown <ms>" (the window shown),
//                             "painted <ms>" (its first page painted), "refresh
//                             <ms>" (the duration of one refresh of the window's
//                             pages after that) and "library <ms>" (the same with
//                             the library page shown, which the window then
//                             shows); -1 until measured;
//   QVRL_TEST_PAD=<file>      a game controller that lives inside the program
//                             (seen by the navigator as a real one) is pressed
//                             as <file> says: the test appends lines, each one
//                             button ("a", "b", "up", "down", "left", "right",
//                             "lb", "rb") pushed until the navigator has seen it,
//                             then released; "<file>.done" holds how many lines
//                             are done;
//   QVRL_TEST_QUIT=1          the event loop is left as soon as it runs with no
//                             box open, with the code QVRL_TEST_EXIT_CODE (0 when
//                             unset), so that a test sees the loop's code come out.

class QWidget;

namespace qvrl::testhooks {

// Installs the box recorder when asked for; call once the application exists.
void install();
// Called once the main window is shown.
void windowShown(QWidget* window);
// Called right before the program's event loop runs.
void beforeEventLoop();

} // namespace qvrl::testhooks
