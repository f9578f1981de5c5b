// The interface test kit itself: boxes answered and recorded, dialogs answered
// from their queue, keys to the focused widget, blank screenshots refused.
#include "support/uikit.h"
#include "ui/filedialogs.h"
#include "ui/richtext.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using testsupport::ModalBoxes;
using testsupport::QueuedFileDialogs;

// The kit's helpers are local to each test, so queued answers do not pass from one test to
// another. Answers are queued before a box opens, because exec() does not return until the box is
// closed and the test cannot act meanwhile.
class TestTestKit : public QObject {
    Q_OBJECT
private slots:
    void init() { testsupport::failOnCrossThreadWarnings(); }

    void boxesAreRecordedAndAnsweredInOrder()
    {
        // Must exist before the first exec(), which would otherwise wait for a person. The three
        // answers are used in order, one for each box below.
        ModalBoxes boxes;
        boxes.click("Retirer");
        boxes.escape();
        boxes.clickWithCheckBox("Restaurer", false);

        QMessageBox question(QMessageBox::Question, "Retirer le mod", "Retirer « <b>x</b> » ?");
        question.setTextFormat(Qt::PlainText);
        // The ampersand marks the shortcut letter and is not part of the name: the answer
        // "Retirer" finds this button, and the record below lists it without the mark.
        QPushButton* remove = question.addButton("&Retirer", QMessageBox::AcceptRole);
        question.addButton("Annuler", QMessageBox::RejectRole);
        question.setDefaultButton(remove);
        question.exec();
        QCOMPARE(question.clickedButton(), remove);

        QMessageBox info(QMessageBox::Information, "Opération en cours", "Attendez.", QMessageBox::Ok);
        QCOMPARE(info.exec(), int(QMessageBox::Ok)); // Escape on a one-button box is that button

        QMessageBox restore(QMessageBox::Question, "Restaurer l'état d'origine", "Cette action :");
        auto* verify = new QCheckBox("Vérifier aussi");
        // Starts ticked, so the queued false has something to clear before the button is clicked.
        // The box takes ownership of it, and it stays readable below while the box is in scope.
        verify->setChecked(true);
        restore.setCheckBox(verify);
        QPushButton* yes = restore.addButton("Restaurer", QMessageBox::AcceptRole);
        restore.addButton("Annuler", QMessageBox::RejectRole);
        restore.exec();
        QCOMPARE(restore.clickedButton(), yes);
        QVERIFY(!verify->isChecked());

        // The records outlast exec(), so the boxes are examined here together, after they have
        // closed.
        QCOMPARE(boxes.seen().size(), 3);
        const testsupport::ModalBox& first = boxes.seen().at(0);
        QCOMPARE(first.title, "Retirer le mod");
        QCOMPARE(first.text, "Retirer « <b>x</b> » ?");
        QCOMPARE(first.textFormat, Qt::PlainText);
        QCOMPARE(first.icon, QMessageBox::Question);
        QCOMPARE(first.buttons, QStringList({"Retirer", "Annuler"}));
        QCOMPARE(first.defaultButton, "Retirer");
        QCOMPARE(first.answer, "Retirer");
        QCOMPARE(boxes.seen().at(1).icon, QMessageBox::Information);
        // The record holds the answer that was queued, not the button that Escape came down to.
        QCOMPARE(boxes.seen().at(1).answer, "Escape");
        QCOMPARE(boxes.seen().at(2).checkBox, "Vérifier aussi");
        QVERIFY(boxes.seen().at(2).checkBoxChecked); // as it appeared, before the answer
        // No answer is left over, so a box that failed to open would be noticed here.
        QCOMPARE(boxes.pending(), 0);
    }

    void boxesOpenedFromNestedLoopsAndOtherDialogs()
    {
        // A plain dialog whose button asks a question before it closes: the dialog
        // is on top again after the question, and is not taken for a new box.
        ModalBoxes boxes;
        // The first answer is for the plain dialog, the second for the question its button opens.
        // "Yes" is the text of the standard button.
        boxes.click("Supprimer");
        boxes.click("Yes");
        QDialog dialog;
        dialog.setWindowTitle("Détails");
        auto* buttons = new QDialogButtonBox(&dialog);
        // An action button does not close the dialog by itself, so what follows the click is up to
        // the handler below.
        QPushButton* remove = buttons->addButton("&Supprimer", QDialogButtonBox::ActionRole);
        buttons->addButton("Fermer", QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // The question runs its own event loop while the dialog stays open beneath. The dialog is
        // then accepted 50 ms later, not at once, so that the kit has time to see it on top again.
        // If it took it for a new box, there would be a third record and no answer for it.
        QObject::connect(remove, &QPushButton::clicked, &dialog, [&dialog] {
            QMessageBox::question(&dialog, "Supprimer", "Vraiment ?", QMessageBox::Yes | QMessageBox::No);
            QTimer::singleShot(50, &dialog, &QDialog::accept);
        });
        (new QVBoxLayout(&dialog))->addWidget(buttons);
        // Accepted shows that the timer closed the dialog. Had the kit closed it, the result would
        // be Rejected.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(boxes.seen().size(), 2);
        QCOMPARE(boxes.seen().at(0).title, "Détails");
        // Tells a plain dialog from a message box; both are answered from the same queue.
        QVERIFY(!boxes.seen().at(0).messageBox);
        QCOMPARE(boxes.seen().at(0).buttons, QStringList({"Supprimer", "Fermer"}));
        QCOMPARE(boxes.seen().at(1).title, "Supprimer");
        QCOMPARE(boxes.seen().at(1).buttons, QStringList({"Yes", "No"}));
    }

    void faultsFailTheTestWithoutHanging_data()
    {
        // Each row is a fault that could leave exec() waiting for ever. The kit has to fail the
        // test and still close the box.
        QTest::addColumn<QString>("answer"); // "" no answer, "escape", or a button
        QTest::addColumn<bool>("escapable");
        QTest::addColumn<bool>("hiddenCheckBox"); // answered with clickWithCheckBox
        QTest::newRow("no answer queued") << "" << true << false;
        QTest::newRow("no such button") << "Supprimer" << true << false;
        // Harder than the first row: the box has no button that Escape could stand for, so the kit
        // needs another way to close it.
        QTest::newRow("no button takes Escape") << "" << false << false;
        // A person cannot clear what the box does not show.
        QTest::newRow("check box not shown") << "Réessayer" << true << true;
    }
    void faultsFailTheTestWithoutHanging()
    {
        QFETCH(QString, answer);
        QFETCH(bool, escapable);
        QFETCH(bool, hiddenCheckBox);
        ModalBoxes boxes;
        if (hiddenCheckBox)
            boxes.clickWithCheckBox(answer, false);
        else if (!answer.isEmpty())
            boxes.click(answer);
        QMessageBox box(QMessageBox::Critical, "Erreur", "texte");
        // Two buttons of the accept role leave Escape without a meaning. Qt gives Escape to a lone
        // button or to a single reject button, and the one added below provides that.
        box.addButton("Réessayer", QMessageBox::AcceptRole);
        box.addButton("Ignorer", QMessageBox::AcceptRole);
        if (escapable)
            box.addButton("Annuler", QMessageBox::RejectRole);
        if (hiddenCheckBox) {
            auto* check = new QCheckBox("Vérifier aussi");
            check->setChecked(true);
            // Hidden explicitly, so it stays hidden when the box is shown, while the box still has
            // a check box to offer to code that does not look at visibility.
            check->hide();
            box.setCheckBox(check);
        }
        // Applies to the next check made, which is the one the kit fails during exec(), so nothing
        // may be checked in between. If the kit stayed silent, the expectation would fall on the
        // comparison after exec(), which passes, and that unexpected pass fails the test.
        QEXPECT_FAIL("", "the kit reports the fault as a failure of the test", Continue);
        box.exec(); // returns: the box is closed after the failure
        QCOMPARE(boxes.seen().size(), 1);
        // Recorded once, with a mark in place of an answer, so a box closed by the kit can be told
        // from one that was answered.
        QCOMPARE(boxes.seen().first().answer, "(closed)");
        if (hiddenCheckBox) {
            QVERIFY(box.checkBox()->isChecked()); // left as it was
            QCOMPARE(boxes.seen().first().checkBox, QString()); // and not read either
        }
    }

    // Each box the kit answers is held against its screen: the toolkit's own
    // box, given a button wider than the screen, squeezes it and cuts its text.
    void aBoxThatDoesNotFitFailsTheTest()
    {
        ModalBoxes boxes;
        boxes.click("Annuler");
        // Filled by the callback while exec() runs, so it has to be declared before the callback
        // and outlive the box.
        QStringList faults;
        // The box can be measured just while it is on screen. The faults are kept to be read after
        // exec(), when it is gone.
        boxes.lookAtNext([&faults](QWidget* box) { faults = testsupport::boxFitFaults(box); });
        QMessageBox box(QMessageBox::Question, "Conflit critique", "Garder les deux ?");
        // One word of 300 wide letters, which cannot be broken over lines and so asks for more
        // width than a screen has.
        box.addButton(QString(300, QLatin1Char('W')), QMessageBox::AcceptRole);
        box.addButton("Annuler", QMessageBox::RejectRole);
        // Taken by the failure the kit reports from within exec(), so it stands directly before
        // it.
        QEXPECT_FAIL("", "the kit reports the cut button as a failure of the test", Continue);
        box.exec();
        QCOMPARE(boxes.seen().size(), 1);
        QCOMPARE(boxes.seen().first().answer, "Annuler"); // answered all the same
        // The start of the text is enough to tell which button is named.
        QVERIFY2(faults.join('\n').contains("the button \"WWW"), qPrintable(faults.join('\n')));
    }

    // A button inside the box's rectangle may still be cut: by the row it
    // sits in, lower than the button, or by a scroll area that shows another
    // part of what it holds.
    void aButtonCutInsideTheBoxIsFound_data()
    {
        QTest::addColumn<bool>("scrolled");
        QTest::newRow("cut by its row") << false;
        QTest::newRow("out of a scroll area's view") << true;
    }
    void aButtonCutInsideTheBoxIsFound()
    {
        QFETCH(bool, scrolled);
        QDialog box;
        // Large enough to contain the button's rectangle in both rows, so a check against the box
        // alone would find nothing wrong.
        box.resize(400, 400);
        QWidget* holder = nullptr;
        if (scrolled) {
            auto* area = new QScrollArea(&box);
            // The view is 80 high and the button is placed at 200 in a holder 300 high.
            // Unscrolled, none of it shows, though it would lie at about 210 to 250 in a box 400
            // high.
            area->setGeometry(10, 10, 300, 80);
            holder = new QWidget;
            holder->resize(280, 300);
            area->setWidget(holder);
        } else {
            holder = new QWidget(&box);
            // The row is 20 high and the button 40. A child is clipped to its parent, so the lower
            // half is cut.
            holder->setGeometry(10, 10, 300, 20);
        }
        auto* button = new QPushButton("Garder", holder);
        button->setGeometry(0, scrolled ? 200 : 0, 140, 40);
        QVERIFY(testsupport::showAndActivate(&box));
        const QString faults = testsupport::boxFitFaults(&box).join('\n');
        QVERIFY2(faults.contains("the button \"Garder\" shows"), qPrintable(faults));
        // Whole, it is found whole.
        button->move(0, 0);
        if (!scrolled)
            holder->resize(300, 40);
        QVERIFY2(testsupport::boxFitFaults(&box).isEmpty(), qPrintable(testsupport::boxFitFaults(&box).join('\n')));
    }

    // A tooltip is held against its screen the same way: a text of one line
    // wider than the screen runs off it; given as a tooltip of the interface's
    // own making it wraps.
    void aToolTipOffTheScreenIsFound()
    {
        QWidget window;
        window.resize(300, 100);
        QVERIFY(testsupport::showAndActivate(&window));
        // Without a space there is no ordinary place to break the line, which makes it the hardest
        // text to fit.
        const QString word = QString(400, QLatin1Char('W'));
        window.setToolTip(word);
        QLabel* tip = testsupport::showToolTipOf(&window);
        QVERIFY(tip);
        QVERIFY(testsupport::toolTipFaults(tip).join('\n').contains("is not inside the work area"));
        window.setToolTip(qvrl::ui::plainToolTip(word));
        // Asked for again after the change of text, as Qt may have replaced the label it showed
        // before.
        tip = testsupport::showToolTipOf(&window);
        QVERIFY(tip);
        QVERIFY2(testsupport::toolTipFaults(tip).isEmpty(), qPrintable(testsupport::toolTipFaults(tip).join('\n')));
        // Wrapping must not change what is read: no character is added or lost, and no markup
        // shows.
        QCOMPARE(testsupport::toolTipShownText(tip), word);
    }

    void fileDialogsAnswerFromTheirQueue()
    {
        {
            // Puts itself in place of the interface's file dialogs for as long as it lives, hence
            // the inner block: at its end the former ones must be back, which is checked after it.
            QueuedFileDialogs dialogs;
            dialogs.answerFile("/tmp/jeu.iso");
            dialogs.answerFolder("");
            // The pages ask for their dialogs through this reference, so the calls below take the
            // same path as theirs.
            auto& seam = qvrl::ui::FileDialogs::current();
            QCOMPARE(&seam, static_cast<qvrl::ui::FileDialogs*>(&dialogs));
            QCOMPARE(seam.openFile(nullptr, "Choisir l'ISO de votre jeu", "/home", "Images (*.iso)"), "/tmp/jeu.iso");
            QWidget page;
            // An empty answer stands for a dialog closed without a choice. The request is recorded
            // all the same, with its parent.
            QCOMPARE(seam.chooseFolder(&page, "Dossier des ISO", "/srv"), QString());
            QCOMPARE(dialogs.requests().at(1).parent, &page);
            QCOMPARE(dialogs.requests().size(), 2);
            QCOMPARE(dialogs.requests().at(0).caption, "Choisir l'ISO de votre jeu");
            QCOMPARE(dialogs.requests().at(0).startFolder, "/home");
            QCOMPARE(dialogs.requests().at(0).filter, "Images (*.iso)");
            QCOMPARE(dialogs.requests().at(1).kind, QueuedFileDialogs::Kind::ChooseFolder);

            // A dialog of the wrong kind is a fault of the page, reported, not answered.
            dialogs.answerFolder("/srv/mods");
            // For the failure that openFile reports when it finds a folder answer at the head of
            // the queue. The call returns an empty string, as if closed.
            QEXPECT_FAIL("", "a file dialog where a folder dialog was queued", Continue);
            QCOMPARE(seam.openFile(nullptr, "Choisir l'archive du mod", "", ""), QString());
            // The answer was not used up by the wrong call: it is still there for the right kind
            // of dialog.
            QCOMPARE(dialogs.chooseFolder(nullptr, "x", ""), "/srv/mods");
        }
        // Gone with its queue: the toolkit's dialogs are back.
        QVERIFY(dynamic_cast<QueuedFileDialogs*>(&qvrl::ui::FileDialogs::current()) == nullptr);
    }

    void keysGoToTheFocusedWidget()
    {
        QWidget window;
        auto* first = new QLineEdit(&window);
        auto* second = new QLineEdit(&window);
        second->move(0, 40);
        QVERIFY(testsupport::showAndActivate(&window));
        first->setFocus();
        // The window system may deliver the focus a little later, and keys sent before that would
        // go elsewhere, so this waits for it.
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QVERIFY(testsupport::typeText("ab"));
        // No target is named in any of these calls. Tab moves the focus to the second field, as it
        // was created next, and "c" has to follow it there.
        QVERIFY(testsupport::pressKey(Qt::Key_Tab));
        QVERIFY(testsupport::typeText("c"));
        QCOMPARE(first->text(), "ab");
        QCOMPARE(second->text(), "c");
    }

    void blankImagesAreRefused_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("blank");
        QImage solid(40, 30, QImage::Format_ARGB32);
        solid.fill(Qt::darkBlue);
        // The copies share their pixels until one is written to, so setting pixels here leaves
        // solid as it was.
        QImage few = solid;
        // Two pixels on a dark blue ground make three colours, which still counts as blank: a few
        // stray pixels are no sign of a drawn interface.
        few.setPixel(1, 1, qRgb(255, 0, 0));
        few.setPixel(2, 1, qRgb(0, 255, 0));
        QImage drawn = solid;
        // The smooth edges of the letters give many shades between two colours, which takes the
        // image past the limit. The painter is a temporary and is finished at the end of this
        // statement, before the image is copied into the table.
        QPainter(&drawn).drawText(drawn.rect(), Qt::AlignCenter, "Jeu");
        QTest::newRow("null") << QImage() << true;
        QTest::newRow("one colour") << solid << true;
        QTest::newRow("three colours") << few << true;
        QTest::newRow("antialiased text") << drawn << false;
    }
    void blankImagesAreRefused()
    {
        QFETCH(QImage, image);
        QFETCH(bool, blank);
        // The function answers with a reason, and an empty one means that the image is accepted.
        QCOMPARE(!testsupport::blankImageReason(image).isEmpty(), blank);
    }

    void screenshotsInBothThemes()
    {
        QWidget window;
        auto* label = new QLabel("Bibliothèque", &window);
        label->move(10, 10);
        window.resize(200, 60);
        QVERIFY(testsupport::showAndActivate(&window));
        // Writes label-dark.png and label-light.png, which are read back below to see that the
        // files themselves are right.
        QVRL_VERIFY_SCREENSHOTS(&window, "label");
        const QString dir = testsupport::testArtefactsDir();
        QVERIFY2(dir.endsWith("/test-artefacts/ui_testkit"), qPrintable(dir));
        const QImage dark(dir + "/label-dark.png");
        const QImage light(dir + "/label-light.png");
        // The image is in device pixels: a window of 200 by 60 gives 400 by 120 on a screen of
        // ratio 2.
        QCOMPARE(dark.size(), window.size() * window.devicePixelRatio());
        // Equal images would mean that the theme had not changed between the two shots.
        QVERIFY(dark != light);

        QWidget empty; // painted with the window colour only
        empty.resize(50, 50);
        QVERIFY(testsupport::showAndActivate(&empty));
        // Called directly and not through the macro, which would fail this test: here the fault is
        // wanted, and comes back as text.
        QVERIFY(testsupport::screenshotInBothThemes(&empty, "empty").contains("blank image"));
        QWidget hidden;
        QVERIFY(testsupport::screenshotInBothThemes(&hidden, "hidden").contains("not shown"));
    }

    void crossThreadWarningsAreKnown_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fails");
        // Qt's own wording, which the pattern has to match. In the "move" row the addresses differ
        // from run to run, so the pattern must not depend on them.
        QTest::newRow("child") << "QObject: Cannot create children for a parent that is in a different thread." << true;
        QTest::newRow("timer start") << "QObject::startTimer: Timers cannot be started from another thread" << true;
        QTest::newRow("timer stop") << "QObject::killTimer: Timers cannot be stopped from another thread" << true;
        QTest::newRow("pixmap") << "QPixmap: It is not safe to use pixmaps outside the GUI thread" << true;
        QTest::newRow("move") << "QObject::moveToThread: Current thread (0x1) is not the object's thread (0x2)." << true;
        QTest::newRow("thread") << "QThread: Destroyed while thread is still running" << true;
        // A warning with nothing to do with threads must not match, or the kit would make too much
        // of harmless messages.
        QTest::newRow("unrelated") << "This plugin does not support propagateSizeHints()" << false;
    }
    void crossThreadWarningsAreKnown()
    {
        QFETCH(QString, message);
        QFETCH(bool, fails);
        QCOMPARE(testsupport::crossThreadWarnings().match(message).hasMatch(), fails);
    }
};

// The moc output follows because the class is declared in this source file and not in a header.
QTEST_MAIN(TestTestKit)
#include "tst_testkit.moc"
