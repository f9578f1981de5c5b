// The library page as a person meets it: one item per project with its drawn
// cover, the buttons the selection and the busy state allow, and its keys.
#include "support/files.h"
#include "support/longtexts.h"
#include "support/uikit.h"
#include "ui/librarypage.h"
#include "ui/richtext.h"
#include "ui/theme.h"
#include "ui/animation.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace qvrl;
using namespace qvrl::ui;

namespace {

QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

// Pixels of the list, as drawn on screen, of exactly this colour in the row.
int pixelsOf(QListWidget* list, int row, const QColor& colour)
{
    const QImage shot = list->viewport()->grab().toImage();
    const QRect rect = list->visualItemRect(list->item(row)) & shot.rect();
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += shot.pixelColor(x, y) == colour ? 1 : 0;
    }
    return count;
}

bool writeCover(const QString& path, const QColor& colour, const QDateTime& modified)
{
    QImage cover(60, 85, QImage::Format_RGB32);
    cover.fill(colour);
    QFile file(path);
    return cover.save(path) && file.open(QIODevice::ReadWrite)
           && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace

class TestLibraryPage : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    testsupport::PageFixture<LibraryPage> host{QSize(1000, 760)};
    QMainWindow*& window = host.window;
    LibraryPage*& page = host.page;

    Project project(int i, bool imagePresent)
    {
        Project p;
        p.id = QStringLiteral("SLUS-2118%1_0123456789ab").arg(i);
        p.workspace = dir.filePath(p.id);
        p.title = i == 0 ? QStringLiteral("<b>x</b>& %2 un titre bien trop long pour tenir sur la jaquette dessinée")
                         : QStringLiteral("Tessarok %1").arg(i);
        p.edition = i == 1 ? QStringLiteral("Collector") : QString();
        p.region = QStringLiteral("États-Unis");
        p.serial = QStringLiteral("SLUS-2118%1").arg(i);
        p.isoFileName = QStringLiteral("jeu%1.iso").arg(i);
        p.isoPath = dir.filePath(p.isoFileName);
        p.isoSize = 2048;
        p.state = ProjectState(i % 4);
        if (imagePresent)
            testsupport::writeFile(p.isoPath, QByteArray(16, 'x'));
        return p;
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init() { QVERIFY(host.open()); }
    void cleanup() { host.close(); }

    void emptyLibrary_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("focus");
        QTest::newRow("idle") << false << "AJOUTER UNE ISO";
        QTest::newRow("busy") << true << "Retour";
    }
    void emptyLibrary()
    {
        QFETCH(bool, busy);
        QFETCH(QString, focus);
        page->setProjects({}, {}, QString(), busy);
        QVERIFY(!page->findChild<QListWidget*>()->isVisible());
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("hint"))->isVisible());
        QVERIFY(!button(page, QStringLiteral("Ouvrir"))->isEnabled());
        QVERIFY(!button(page, QStringLiteral("Ouvrir le dossier"))->isEnabled());
        QVERIFY(!button(page, QStringLiteral("Retirer…"))->isEnabled());
        QCOMPARE(button(page, QStringLiteral("AJOUTER UNE ISO"))->isEnabled(), !busy);
        page->focusDefault();
        QCOMPARE(testsupport::focusedButtonText(), focus);
        if (!busy)
            QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("library-empty"));
    }

    void itemsAndKeys()
    {
        QImage wide(300, 100, QImage::Format_RGB32);
        wide.fill(QColor(200, 60, 60));
        const QString widePath = dir.filePath(QStringLiteral("wide.png"));
        QVERIFY(wide.save(widePath));
        const QList<Project> projects{project(0, true), project(1, false), project(2, true)};
        QHash<QString, QString> covers{{projects[2].id, widePath}, {projects[1].id, dir.filePath("none.png")}};
        page->setProjects(projects, covers, projects[1].id, false);

        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(list->item(0)->text(),
                 projects[0].title + QStringLiteral("\nÉtats-Unis · SLUS-21180 · ISO vérifiée, à décompiler\njeu0.iso"
                                                    "  (2,00 Ko)"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Tessarok 1 — Collector\nÉtats-Unis · SLUS-21181 · "
                                                       "décompilation interrompue\njeu1.iso  — ISO introuvable"));
        // The pointer resting on an entry shows its workspace.
        const QPoint onThird = list->visualItemRect(list->item(2)).center();
        QHelpEvent help(QEvent::ToolTip, onThird, list->viewport()->mapToGlobal(onThird));
        QApplication::sendEvent(list->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), plainToolTip(projects[2].workspace));
        QToolTip::hideText();
        QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), projects[2].id);

        // The wide cover is cropped left and right, the corners are cut.
        const QImage icon = libraryCoverIcon(widePath, QString()).toImage();
        QCOMPARE(icon.size(), QSize(72, 102));
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(icon.pixelColor(36, 51), QColor(200, 60, 60));
        const QImage placeholder = libraryCoverIcon(QString(), QStringLiteral("Titre")).toImage();
        QCOMPARE(placeholder.pixelColor(36, 5), QColor(0xff, 0x8a, 0x1f));

        QSignalSpy open(page, &LibraryPage::openRequested);
        QSignalSpy remove(page, &LibraryPage::removeRequested);
        QSignalSpy back(page, &LibraryPage::back);
        page->focusDefault();
        QCOMPARE(QApplication::focusWidget(), list);
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(open.count(), 1);
        QCOMPARE(open.at(0).at(0).toString(), projects[1].id);
        QVERIFY(testsupport::pressKey(Qt::Key_Delete));
        QCOMPARE(remove.count(), 1);
        QCOMPARE(remove.at(0).at(0).toString(), projects[1].id);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("library-filled"));

        // Busy: no removal, by button or key; opening stays possible.
        page->setProjects(projects, covers, QStringLiteral("nobody"), true);
        QCOMPARE(list->currentRow(), 0);
        QVERIFY(!button(page, QStringLiteral("Retirer…"))->isEnabled());
        QVERIFY(button(page, QStringLiteral("Ouvrir"))->isEnabled());
        QVERIFY(button(page, QStringLiteral("Ouvrir le dossier"))->isEnabled());
        page->focusDefault();
        QVERIFY(testsupport::pressKey(Qt::Key_Delete));
        QCOMPARE(remove.count(), 1);
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(back.count(), 1);
    }

    // The covers as the list draws them: the selected row shows its cover in
    // its own colours (no tint of the highlight), and a cover replaced on disk
    // under the same name shows at the next refresh.
    void coversAsDrawn()
    {
        const QColor red(200, 60, 60), blue(40, 90, 210);
        const QString path = dir.filePath(QStringLiteral("cover.png"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-120);
        QVERIFY(writeCover(path, red, before));
        const QList<Project> projects{project(1, true), project(2, true)};
        const QHash<QString, QString> covers{{projects[0].id, path}, {projects[1].id, path}};
        page->setProjects(projects, covers, projects[0].id, false);
        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->currentRow(), 0);
        // Most of the 72 × 102 icon: all but the rounded corners and the edges.
        const int most = 72 * 102 * 3 / 4;
        QVERIFY2(pixelsOf(list, 0, red) > most, qPrintable(QString::number(pixelsOf(list, 0, red))));
        QVERIFY(pixelsOf(list, 1, red) > most);

        QVERIFY(writeCover(path, blue, before.addSecs(60)));
        page->setProjects(projects, covers, projects[0].id, false);
        for (int row : {0, 1}) {
            QVERIFY(pixelsOf(list, row, blue) > most);
            QCOMPARE(pixelsOf(list, row, red), 0);
        }
    }

    // Filled while the page is hidden, the page still names the project to
    // select and enables its buttons for it; the rows are there once it shows.
    void filledWhileHidden()
    {
        const QList<Project> projects{project(1, true), project(2, true), project(3, false)};
        page->setProjects(projects, {}, projects[0].id, false);
        page->hide();
        page->setProjects(projects.mid(1), {}, projects[2].id, true);
        QCOMPARE(page->currentId(), projects[2].id);
        QVERIFY(button(page, QStringLiteral("Ouvrir"))->isEnabled());
        QVERIFY(!button(page, QStringLiteral("Retirer…"))->isEnabled());
        page->setProjects(projects, {}, QStringLiteral("nobody"), false);
        QCOMPARE(page->currentId(), projects[0].id);
        page->show();
        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(2)->data(Qt::UserRole).toString(), projects[2].id);
        QVERIFY(list->item(2)->text().endsWith(QStringLiteral("  — ISO introuvable")));
        QVERIFY(button(page, QStringLiteral("Retirer…"))->isEnabled());
    }

    // Entries of mixed lengths, a short one first: the one whose title and
    // image name are as long as their formats allow (180 characters, 244
    // bytes), with blanks or as one word, is as tall as its wrapped lines, its
    // size shown at its end, as is every other entry, at the width the window
    // opens with and at its narrowest (at every interface scale: see
    // screens.cmake for the run at 175 %).
    void rowsOfMixedLengthsAreWhole_data()
    {
        QTest::addColumn<bool>("spaces");
        QTest::newRow("words") << true;
        QTest::newRow("one word") << false;
    }
    void rowsOfMixedLengthsAreWhole()
    {
        QFETCH(bool, spaces);
        Project longest = project(6, true);
        longest.title = testsupport::ofCharacters(QStringLiteral("Quorvane Tessarok édition collector définitive"), 180,
                                                  spaces);
        longest.isoFileName =
            testsupport::ofBytes(QStringLiteral("Quorvane Tessarok image complète du disque"), 240, spaces) +
            QStringLiteral(".iso");
        QCOMPARE(longest.isoFileName.toUtf8().size(), 244);
        page->setProjects({project(5, true), longest, project(7, true)}, {}, longest.id, false);
        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->count(), 3);
        for (const bool narrowest : {false, true}) {
            if (narrowest) {
                window->resize(window->minimumSizeHint().width(), window->height());
                QTRY_COMPARE(window->width(), window->minimumSizeHint().width());
            }
            const int width = window->width();
            // What each entry needs at the width the list gives it, as its
            // delegate measures it.
            const auto needed = [list](int row) {
                QStyleOptionViewItem option;
                option.initFrom(list);
                option.widget = list;
                option.font = list->font();
                option.fontMetrics = list->fontMetrics();
                option.features = QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasDisplay |
                                  QStyleOptionViewItem::HasDecoration;
                option.decorationSize = list->iconSize();
                option.rect = QRect(0, 0, list->viewport()->width() - 2 * list->spacing(), 1);
                const QModelIndex index = list->model()->index(row, 0);
                return list->itemDelegateForIndex(index)->sizeHint(option, index).height();
            };
            QTRY_VERIFY2(list->visualItemRect(list->item(1)).height() >= needed(1),
                         qPrintable(QStringLiteral("at %1 px, the long entry is %2 px high and needs %3")
                                        .arg(width)
                                        .arg(list->visualItemRect(list->item(1)).height())
                                        .arg(needed(1))));
            for (int row = 0; row < list->count(); ++row)
                QVERIFY2(list->visualItemRect(list->item(row)).height() >= needed(row),
                         qPrintable(QStringLiteral("at %1 px, entry %2 is %3 px high and needs %4")
                                        .arg(width)
                                        .arg(row)
                                        .arg(list->visualItemRect(list->item(row)).height())
                                        .arg(needed(row))));
            QVERIFY(list->item(1)->text().endsWith(QStringLiteral(".iso  (2,00 Ko)")));
        }
        list->scrollToItem(list->item(1));
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("library-mixed-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    // An image that is there but cannot be read is not called missing.
    void unreadableImageIsNotCalledMissing()
    {
        Project unreadable = project(2, false);
        QFile::remove(unreadable.isoPath);
        QVERIFY(QFile::link(unreadable.isoPath, unreadable.isoPath)); // a link that loops: nobody reads it
        page->setProjects({project(1, true), unreadable, project(3, false)}, {}, unreadable.id, false);
        auto* list = page->findChild<QListWidget*>();
        QCOMPARE(list->count(), 3);
        QVERIFY(list->item(0)->text().endsWith(QStringLiteral("jeu1.iso  (2,00 Ko)")));
        QVERIFY(list->item(1)->text().endsWith(QStringLiteral("jeu2.iso  — ISO illisible")));
        QVERIFY(list->item(2)->text().endsWith(QStringLiteral("jeu3.iso  — ISO introuvable")));
    }
};

QTEST_MAIN(TestLibraryPage)
#include "tst_librarypage.moc"
