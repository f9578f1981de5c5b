// Texts from outside in labels and list entries that wrap: where the break
// opportunities go, a label and a list's entry kept within their width by
// them, and what is copied from a label without them.
#include "support/uikit.h"
#include "ui/textbreaks.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

using qvrl::ui::breakable;
using qvrl::ui::BreakingItemDelegate;
using qvrl::ui::kTextBreak;
using qvrl::ui::withoutBreaks;

namespace {

// The breaks written as "|", which no input below holds.
QString marked(const QString& text)
{
    return QString(text).replace(kTextBreak, QLatin1Char('|'));
}

QString repeated(const QString& piece, int times)
{
    return piece.repeated(times);
}

// A mod's name as long as mod.json allows, written as one word.
const QString kOneWord = repeated(QStringLiteral("Caméralibre"), 11) + QStringLiteral("etdist");

} // namespace

class TestTextBreaks : public QObject {
    Q_OBJECT
    QWidget* window = nullptr;

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        window = new QWidget;
        window->resize(900, 600);
        QVERIFY(testsupport::showAndActivate(window));
    }
    void cleanup() { delete window; }

    void breakOpportunities_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("words of every day") << QStringLiteral("Vitesse de déplacement améliorée")
                                            << QStringLiteral("Vitesse de déplacement améliorée");
        QTest::newRow("a word at the longest kept whole") << QStringLiteral("caractéristiques")
                                                          << QStringLiteral("caractéristiques");
        QTest::newRow("one character more") << QStringLiteral("caractéristiquesx")
                                            << QStringLiteral("c|a|r|a|c|t|é|r|i|s|t|i|q|u|e|s|x");
        QTest::newRow("a path breaks after its separators")
            << QStringLiteral("/tmp/qvrl-données/mods/textes.zip")
            << QStringLiteral("/|tmp/|qvrl-|données/|mods/|textes.|zip");
        QTest::newRow("a long part of a path anywhere")
            << QStringLiteral("/mods/") + repeated(QStringLiteral("x"), 18)
            << QStringLiteral("/|mods/|") + repeated(QStringLiteral("x|"), 17) + QStringLiteral("x");
        QTest::newRow("an accent stays with its letter")
            << repeated(QStringLiteral("e\u0301"), 17) << repeated(QStringLiteral("e\u0301|"), 16) + QStringLiteral("e\u0301");
        QTest::newRow("a character outside the basic plane stays whole")
            << repeated(QStringLiteral("\U0001F3AE"), 17) << repeated(QStringLiteral("\U0001F3AE|"), 16) + QStringLiteral("\U0001F3AE");
        QTest::newRow("spaces and line breaks as they are")
            << QStringLiteral("a  ") + repeated(QStringLiteral("b"), 17) + QStringLiteral("\nc")
            << QStringLiteral("a  ") + repeated(QStringLiteral("b|"), 16) + QStringLiteral("b\nc");
        QTest::newRow("a break's reference spelt out is text")
            << QStringLiteral("a&#8203;b &#x200B;c") << QStringLiteral("a&#8203;b &#x200B;c");
        QTest::newRow("empty") << QString() << QString();
    }
    void breakOpportunities()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString broken = breakable(text);
        QCOMPARE(marked(broken), expected);
        QCOMPARE(withoutBreaks(broken), text);
    }

    // A word as long as a mod's name may be, in a label of a column narrower
    // than the word: without its breaks the label would ask for the word's
    // width and stand out of the column; with them it wraps, its lines
    // within the column, in plain and in rich text.
    void aLongWordWrapsWithinItsColumn_data()
    {
        QTest::addColumn<bool>("rich");
        QTest::newRow("plain") << false;
        QTest::newRow("heading in rich text") << true;
    }
    void aLongWordWrapsWithinItsColumn()
    {
        QFETCH(bool, rich);
        auto* column = new QWidget(window);
        auto* layout = new QVBoxLayout(column);
        auto* label = new QLabel(column);
        label->setWordWrap(true);
        label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        label->setText(rich ? QStringLiteral("<h3>%1</h3>").arg(qvrl::ui::breakableHtml(kOneWord))
                            : breakable(kOneWord));
        layout->addWidget(label);
        column->setFixedWidth(200);
        column->resize(200, layout->totalHeightForWidth(200));
        column->show();
        QTRY_COMPARE(label->width(), 200 - layout->contentsMargins().left() - layout->contentsMargins().right());
        QVERIFY2(label->minimumSizeHint().width() <= label->width(),
                 qPrintable(QStringLiteral("a word needs %1 px in %2").arg(label->minimumSizeHint().width()).arg(label->width())));
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        QVERIFY(label->height() >= 4 * label->fontMetrics().height()); // wrapped, not cut
    }

    // A list's entry that holds such a word, and one of long words with
    // spaces, in a list that draws a box around each entry (the style
    // sheet's border): each no wider than the list, so that neither its box
    // nor its text is cut at the side; the entry's own text without breaks.
    void aListEntryWrapsWithinTheList()
    {
        auto* list = new QListWidget(window);
        list->setWordWrap(true);
        list->setItemDelegate(new BreakingItemDelegate(list));
        list->addItem(QStringLiteral("[info] Textures : 1 texture(s) en commun\nGagnant (priorité) : ") + kOneWord);
        list->addItem(repeated(QStringLiteral("Refonte complète des textures "), 6));
        for (const int width : {180, 260, 420}) {
            list->resize(width, 400);
            list->show();
            list->doItemsLayout();
            const int shows = list->viewport()->width();
            for (int row = 0; row < list->count(); ++row) {
                const QRect rect = list->visualItemRect(list->item(row));
                QVERIFY2(rect.width() <= shows, qPrintable(QStringLiteral("%1 px wide: entry %2 is %3 px wide in %4")
                                                               .arg(width).arg(row).arg(rect.width()).arg(shows)));
            }
            QVERIFY(!list->horizontalScrollBar()->isVisible());
        }
        QVERIFY(!list->item(0)->text().contains(kTextBreak));
    }

    // Text selected in a label and copied reaches the clipboard as it was
    // written, in every form it is offered in: a path copied from the details
    // pastes as the path, in a program that takes plain text as in one that
    // takes a document. A text that spells out a break's reference is
    // copied as it spells it.
    void whatIsCopiedHasNoBreaks_data()
    {
        const QString path = QStringLiteral("/home/joueur/.local/share/qvr-tessarok-recomp/mods/") + kOneWord;
        const QString spelt = QStringLiteral("/mods/Textures&#8203;HD&#x200b;remasterisées");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain label") << false << path;
        QTest::newRow("rich label") << true << path;
        QTest::newRow("plain label, a reference spelt out") << false << spelt;
        QTest::newRow("rich label, a reference spelt out") << true << spelt;
    }
    void whatIsCopiedHasNoBreaks()
    {
        QFETCH(bool, rich);
        QFETCH(QString, text);
        auto* label = new QLabel(window);
        label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setText(rich ? QStringLiteral("<b>%1</b>").arg(qvrl::ui::breakableHtml(text)) : breakable(text));
        label->show();
        QVERIFY(label->text().contains(kTextBreak));
        QApplication::clipboard()->clear();
        label->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(label->hasFocus());
        label->setSelection(0, int(breakable(text).size())); // what it shows, markup aside
        QVERIFY(testsupport::pressKey(Qt::Key_C, Qt::ControlModifier));
        QTRY_COMPARE(marked(QApplication::clipboard()->text()), text);
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied->hasHtml());
        for (const QString& format : copied->formats()) {
            // Each form read as the program it is pasted in reads it. A form
            // that is not text (a document's archive) would carry the breaks
            // packed where nothing can take them out.
            const QString data = QString::fromUtf8(copied->data(format));
            QString reads;
            if (format == QLatin1String("text/plain")) {
                reads = data;
            } else if (format == QLatin1String("text/html")) {
                QTextDocument document;
                document.setHtml(data);
                reads = document.toPlainText();
            } else {
                QFAIL(qPrintable(QStringLiteral("copied as %1").arg(format)));
            }
            QVERIFY2(reads == text, qPrintable(QStringLiteral("%1 reads \"%2\"").arg(format, marked(reads))));
        }
    }

    // What another program put on the clipboard is its own, breaks and all,
    // while the launcher is the active program. (Offscreen, the clipboard has
    // no owner: another program's copy is data that no text control made.)
    void anotherProgramsCopyIsLeftAlone()
    {
        const QString theirs = QStringLiteral("avant") + kTextBreak + QStringLiteral("apr\u00e8s");
        QVERIFY(QApplication::activeWindow());
        auto* data = new QMimeData;
        data->setText(theirs);
        data->setHtml(QStringLiteral("<p>%1</p>").arg(theirs));
        data->setData(QStringLiteral("application/x-leur-format"), theirs.toUtf8());
        QApplication::clipboard()->setMimeData(data);
        QCoreApplication::processEvents();
        const QMimeData* now = QApplication::clipboard()->mimeData();
        QCOMPARE(now->text(), theirs);
        QVERIFY(now->html().contains(kTextBreak));
        QCOMPARE(now->data(QStringLiteral("application/x-leur-format")), theirs.toUtf8());
        QApplication::clipboard()->clear();
    }
};

QTEST_MAIN(TestTextBreaks)
#include "tst_textbreaks.moc"
