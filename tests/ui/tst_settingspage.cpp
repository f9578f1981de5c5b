// The settings page as a person uses it: every control shows the stored value,
// a change writes its key once, and the page itself never saves or applies.
#include "core/settings.h"
#include "support/uikit.h"
#include "support/windowfixture.h"
#include "ui/settingspage.h"
#include "ui/theme.h"
#include "ui/animation.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace qvrl;
using qvrl::ui::SettingsPage;

namespace {

// The layout that holds the widget directly, searched from a layout down.
QLayout* layoutHolding(QLayout* layout, QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // For a spacer or a nested layout item->widget() is null, so the widget passed in must not
        // be null or it would match one of those.
        if (item->widget() == widget)
            return layout;
        // A widget item has no layout of its own to offer here, so the search goes down through
        // nested layouts but does not enter the layouts inside child widgets.
        if (item->layout()) {
            if (QLayout* found = layoutHolding(item->layout(), widget))
                return found;
        }
    }
    return nullptr;
}

// The control on the row of a caption (combo boxes and spin boxes).
template <typename T>
T* controlOf(QWidget* root, const QString& caption)
{
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // The caption has to match the label's whole text. A label found under root has a parent
        // widget, but that parent may have no layout, and then there is no row to look in.
        if (label->text() != caption || !label->parentWidget()->layout())
            continue;
        QLayout* row = layoutHolding(label->parentWidget()->layout(), label);
        // The null check on row ends the loop at once when the label is not in its parent's
        // layout. A row without a T is passed over, and the search goes on with the next label of
        // the same caption.
        for (int i = 0; row && i < row->count(); ++i) {
            if (T* control = qobject_cast<T*>(row->itemAt(i)->widget()))
                return control;
        }
    }
    // Null means no such row. Most callers use the result directly, so a caption changed on the
    // page has to be changed in the tests too.
    return nullptr;
}

QPushButton* button(QWidget* root, const QString& text)
{
    return testsupport::childWithText<QPushButton>(root, text);
}

QLineEdit* isoFolderEdit(QWidget* root)
{
    // The field is known by its placeholder, which stays the same whatever text it holds, so it is
    // found both empty and filled. A placeholder reworded on the page makes this return null.
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (e->placeholderText() == QStringLiteral("Aucun (dernier dossier utilisé)"))
            return e;
    }
    return nullptr;
}

QStringList comboTexts(QComboBox* combo)
{
    // Texts in index order, so comparing the list checks the number of entries and their order as
    // well as the wording.
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

// Qt Test runs init before and cleanup after each test and each data row. A test first stores what
// it needs in settings, then calls build, since the page has to show stored values from its
// construction. The temporary directory lasts for the whole run, while the manager, the window and
// the page are made anew.
class TestSettingsPage : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The page is built on this object. cleanup deletes the window, and the page with it, before
    // the next init replaces the manager.
    std::unique_ptr<SettingsManager> settings;
    // Has no parent, so cleanup deletes it.
    QMainWindow* window = nullptr;
    // Owned by the window once it is the central widget; it must not be deleted on its own.
    SettingsPage* page = nullptr;

    // Call it after storing values and before attaching spies, as both need the page in the right
    // state. A test passes a smaller size when it needs panels that do not fit.
    void build(QSize size = QSize(1100, 800))
    {
        window = new QMainWindow;
        page = new SettingsPage(*settings, window);
        window->setCentralWidget(page);
        window->resize(size);
        QVERIFY(testsupport::showAndActivate(window));
    }
    // Shows a category the way a person picks it: the list, then the arrows.
    void showCategory(int row)
    {
        // Keys go to the focused widget, so the list must have the focus before the arrows are
        // pressed. Starting from row 0 makes the number of presses equal the row: for row 2, two
        // presses go 0, 1, 2.
        page->focusDefault();
        page->findChild<QListWidget*>()->setCurrentRow(0);
        for (int i = 0; i < row; ++i)
            QVERIFY(testsupport::pressKey(Qt::Key_Down));
        // Holds the list and the stack to the same order: row n of the list must show page n of
        // the stack.
        QCOMPARE(page->findChild<QStackedWidget*>()->currentIndex(), row);
    }

private slots:
    void initTestCase() { testsupport::prepareInterface(); }
    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        // The path is the same for each test, so the reset puts the new manager on the default
        // values whatever an earlier test did.
        settings = std::make_unique<SettingsManager>(dir.filePath(QStringLiteral("settings.json")));
        settings->resetToDefaults();
    }
    void cleanup()
    {
        // Done here rather than at the end of the tests because cleanup also runs after a check
        // has failed and the test has returned early. Deleting the window deletes the page, so
        // both pointers are cleared.
        delete window;
        window = nullptr;
        page = nullptr;
    }

    void constructionAndReloadRaiseNothing()
    {
        // Three values that differ from the defaults, so a control left at its default would be
        // noticed.
        settings->setValue(QStringLiteral("general/theme"), QStringLiteral("light"));
        settings->setValue(QStringLiteral("performance/memoryLimitMiB"), 4096);
        settings->setValue(QStringLiteral("games/isoFolder"), QStringLiteral("/isos"));
        build();
        // Counts from here on. The reload below moves the controls back to the defaults from code,
        // and a control that took such a move for a person's choice would raise the count above 0.
        QSignalSpy changed(page, &SettingsPage::changed);
        QCOMPARE(controlOf<QComboBox>(page, QStringLiteral("Thème"))->currentText(), QStringLiteral("Clair"));
        QCOMPARE(controlOf<QSpinBox>(page, QStringLiteral("Limite de mémoire"))->value(), 4096);
        settings->resetToDefaults();
        page->reload();
        QCOMPARE(controlOf<QComboBox>(page, QStringLiteral("Thème"))->currentText(), QStringLiteral("Sombre"));
        // Compared as text because the default limit is shown as a word in place of a number.
        QCOMPARE(controlOf<QSpinBox>(page, QStringLiteral("Limite de mémoire"))->text(), QStringLiteral("Aucune"));
        QVERIFY(isoFolderEdit(page)->text().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(settings->path())); // the page never saves
        QVERIFY(!controlOf<QComboBox>(page, QStringLiteral("Langue"))->isEnabled());
    }

    void choosingAThemeWritesOnce()
    {
        // "Clair" stands below "Sombre" in the list, so starting from light leaves room for one
        // step up.
        settings->setValue(QStringLiteral("general/theme"), QStringLiteral("light"));
        build();
        QSignalSpy changed(page, &SettingsPage::changed);
        showCategory(0);
        QComboBox* theme = controlOf<QComboBox>(page, QStringLiteral("Thème"));
        // showCategory leaves the focus on the category list, where an Up would change the
        // category instead of the theme.
        theme->setFocus(Qt::TabFocusReason);
        QVERIFY(testsupport::pressKey(Qt::Key_Up)); // a closed combo steps on the arrows
        QCOMPARE(theme->currentText(), QStringLiteral("Sombre"));
        QCOMPARE(changed.count(), 1);
        // The signal's first argument is the key that was written. The label "Sombre" and the
        // stored word "dark" are checked apart, since the list shows one and stores the other.
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("general/theme"));
        QCOMPARE(settings->value(QStringLiteral("general/theme")).toString(), QStringLiteral("dark"));
        QVERIFY(testsupport::pressKey(Qt::Key_Up)); // already the first: nothing
        QCOMPARE(changed.count(), 1);
    }

    // A stored value the list does not hold shows what is in force, and choosing
    // that option writes it.
    void unlistedValuesShowTheOptionInForce_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("shown");
        // What the key holds after the shown option is chosen again. Undefined stands for no write
        // at all.
        QTest::addColumn<QJsonValue>("written");
        QTest::newRow("theme") << "general/theme" << "Thème" << QJsonValue("blue") << "Sombre" << QJsonValue("dark");
        QTest::newRow("log level") << "advanced/logLevel" << "Niveau du journal" << QJsonValue("verbose")
                                   << "Informations" << QJsonValue("info");
        // The level is recognised whatever its case, so "ERROR" shows "Erreurs" and not the
        // fallback "Informations". Choosing it stores the lower-case form.
        QTest::newRow("log level in capitals") << "advanced/logLevel" << "Niveau du journal" << QJsonValue("ERROR")
                                               << "Erreurs" << QJsonValue("error");
        // 110 is usable though not among the usual sizes, so the list gets an entry for it. 400 in
        // the next row is not, and the page shows 100 % instead.
        QTest::newRow("scale start-up applies") << "interface/scalePercent" << "Taille de l'interface"
                                                << QJsonValue(110) << "110 %" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("scale start-up refuses") << "interface/scalePercent" << "Taille de l'interface"
                                                << QJsonValue(400) << "100 %" << QJsonValue(100);
    }
    void unlistedValuesShowTheOptionInForce()
    {
        QFETCH(QString, key);
        QFETCH(QString, caption);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, shown);
        QFETCH(QJsonValue, written);
        // The manager must take the odd value as it is, otherwise the page would not meet it.
        QVERIFY(settings->setValue(key, stored));
        build();
        QSignalSpy changed(page, &SettingsPage::changed);
        QComboBox* combo = controlOf<QComboBox>(page, caption);
        QCOMPARE(combo->currentText(), shown);
        // Showing a fallback does not correct the setting: "blue" stays stored while "Sombre" is
        // on show.
        QCOMPARE(settings->value(key), stored);
        // Choosing the option already shown leaves the index as it was, so there is no index
        // change to listen to. activated is the signal a combo box sends for such a choice, and
        // the page has to write on it.
        emit combo->activated(combo->currentIndex()); // the shown option chosen again
        if (written.isUndefined()) {
            QCOMPARE(changed.count(), 0); // it is the stored value
        } else {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(settings->value(key), written);
        }
        page->reload();
        // The extra entry exists just while it is the stored value. For the row of 110 both sides
        // are true; for 400 the key matches but the number does not, and "blue" reads as 0 through
        // toInt, so both sides are false.
        QCOMPARE(combo->findText(QStringLiteral("110 %")) >= 0, key.contains(QLatin1String("scale")) &&
                                                                     stored.toInt() == 110);
    }

    void typingAMemoryLimitWritesEveryValue()
    {
        build();
        showCategory(2);
        QSignalSpy changed(page, &SettingsPage::changed);
        QSpinBox* memory = controlOf<QSpinBox>(page, QStringLiteral("Limite de mémoire"));
        memory->setFocus(Qt::TabFocusReason);
        // With the text selected the first digit replaces the word shown for no limit, instead of
        // being typed into it.
        memory->selectAll();
        QVERIFY(testsupport::typeText(QStringLiteral("1024")));
        QCOMPARE(changed.count(), 4); // 1, 10, 102, 1024
        for (const auto& args : changed)
            QCOMPARE(args.at(0).toString(), QStringLiteral("performance/memoryLimitMiB"));
        QCOMPARE(settings->value(QStringLiteral("performance/memoryLimitMiB")).toInt(), 1024);
        // The neighbouring spin box is still at its default and shows the count it leads to. That
        // count depends on the processor, so the expected text is worked out with the same
        // function, not written down.
        QCOMPARE(controlOf<QSpinBox>(page, QStringLiteral("Processus de compilation en parallèle"))->text(),
                 QStringLiteral("Automatique (%1)")
                     .arg(SettingsManager::threadCountFor(QJsonValue(0), QThread::idealThreadCount())));
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("performances"));
    }

    void isoFolderIsTrimmedAndCleared()
    {
        build();
        showCategory(1);
        QSignalSpy changed(page, &SettingsPage::changed);
        QLineEdit* folder = isoFolderEdit(page);
        QVERIFY(folder);
        folder->setFocus(Qt::TabFocusReason);
        // Unlike the spin box, the field writes once, on Return: the 13 characters typed give a
        // single change. The stored path loses its outer spaces while the field keeps what was
        // typed.
        QVERIFY(testsupport::typeText(QStringLiteral("  /mes isos  ")));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(settings->value(QStringLiteral("games/isoFolder")).toString(), QStringLiteral("/mes isos"));
        QCOMPARE(folder->text(), QStringLiteral("  /mes isos  "));
        QCOMPARE(changed.count(), 1);

        // Answers are queued before the clicks because a click asks for its folder at once. The
        // first click takes the empty answer and changes nothing, the second takes the folder.
        testsupport::QueuedFileDialogs dialogs;
        dialogs.answerFolder(QString()); // closed: nothing
        dialogs.answerFolder(QStringLiteral("/choisi "));
        button(page, QStringLiteral("Parcourir…"))->click();
        QCOMPARE(changed.count(), 1);
        button(page, QStringLiteral("Parcourir…"))->click();
        // The trailing space is kept: a picked folder is stored exactly as the dialog gave it,
        // since a space can be part of its name. Trimming is for typed text.
        QCOMPARE(settings->value(QStringLiteral("games/isoFolder")).toString(), QStringLiteral("/choisi "));
        QCOMPARE(dialogs.requests().at(0).caption, QStringLiteral("Dossier des ISO"));
        // The dialog starts from the text in the field, spaces included, not from the trimmed
        // value in the settings.
        QCOMPARE(dialogs.requests().at(0).startFolder, QStringLiteral("  /mes isos  "));
        QCOMPARE(changed.count(), 2);

        button(page, QStringLiteral("Effacer"))->click();
        QCOMPARE(changed.count(), 3);
        // The field is already empty, so a second press writes nothing and the count stays at 3.
        button(page, QStringLiteral("Effacer"))->click();
        QCOMPARE(changed.count(), 3);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("jeux"));
    }

    void anEmptyChordIsRestored()
    {
        build();
        showCategory(4);
        QSignalSpy changed(page, &SettingsPage::changed);
        QLineEdit* chord = testsupport::secretChordField(page);
        QVERIFY(chord);
        // Read from the settings rather than written out, so the test holds whatever the default
        // chord is.
        const QString stored = settings->value(QStringLiteral("advanced/legacyLauncherShortcut")).toString();
        QCOMPARE(chord->text(), stored);
        chord->setFocus(Qt::TabFocusReason);
        chord->selectAll();
        // Delete empties the field and the three spaces count as empty once trimmed. On Return the
        // page puts the stored chord back and reports no change.
        QVERIFY(testsupport::pressKey(Qt::Key_Delete));
        QVERIFY(testsupport::typeText(QStringLiteral("   ")));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(chord->text(), stored);
        QCOMPARE(changed.count(), 0);
        // The field holds the stored chord again, so it is selected once more for the new one to
        // replace it.
        chord->selectAll();
        QVERIFY(testsupport::typeText(QStringLiteral(" Ctrl+K ")));
        QVERIFY(testsupport::pressKey(Qt::Key_Return));
        QCOMPARE(settings->value(QStringLiteral("advanced/legacyLauncherShortcut")).toString(),
                 QStringLiteral("Ctrl+K"));
        QCOMPARE(changed.count(), 1);
        // A path may contain what looks like markup. The label must be plain text for the tags to
        // appear as characters and not turn the "u" bold.
        page->setDiagnostic(QStringLiteral("données : /home/<b>u</b>"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("mono"))->textFormat(), Qt::PlainText);
        QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("avance"));
    }

    void versions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        // With no version the list still holds one entry that says so, and is disabled. It is
        // disabled for a single version too, as there is nothing to choose between. The labels
        // carry a tag and an ampersand to show that they appear as written.
        QTest::newRow("none") << 0 << "" << QStringList{"Aucune version ajoutée"} << "Aucune version ajoutée"
                              << false;
        QTest::newRow("one") << 1 << "p0" << QStringList{"Japon <b>"} << "Japon <b>" << false;
        QTest::newRow("two, second current") << 2 << "p1" << QStringList{"Japon <b>", "Europe & co"}
                                             << "Europe & co" << true;
        // No version has the identifier "zz", so the first one is shown.
        QTest::newRow("two, unknown current") << 2 << "zz" << QStringList{"Japon <b>", "Europe & co"} << "Japon <b>"
                                              << true;
    }
    void versions()
    {
        QFETCH(int, count);
        QFETCH(QString, current);
        QFETCH(QStringList, items);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        build();
        // Attached before setVersions, so that filling the list and selecting the current version
        // are seen not to count as a choice.
        QSignalSpy chosen(page, &SettingsPage::versionChosen);
        QList<ui::VersionChoice> versions;
        const QStringList labels{QStringLiteral("Japon <b>"), QStringLiteral("Europe & co")};
        // Identifiers are p0 and p1, matching the "current" column. There are two labels, so count
        // must not go above 2.
        for (int i = 0; i < count; ++i)
            versions.append(ui::VersionChoice{QStringLiteral("p%1").arg(i), labels[i]});
        page->setVersions(count ? QStringLiteral("Tessarok <i>") : QString(), versions, current);
        auto* combo = page->findChild<QComboBox*>(QStringLiteral("versionCombo"));
        QCOMPARE(comboTexts(combo), items);
        QCOMPARE(combo->currentText(), shown);
        QCOMPARE(combo->isEnabled(), enabled);
        QCOMPARE(chosen.count(), 0);
        // The caption names the game when there is one and is general otherwise. It is looked for
        // among the page's labels by its exact text, tag included.
        bool labelFound = false;
        for (QLabel* l : page->findChildren<QLabel*>())
            labelFound = labelFound || l->text() == (count ? QStringLiteral("Version de Tessarok <i>")
                                                           : QStringLiteral("Version du jeu"));
        QVERIFY(labelFound);
        if (enabled) {
            showCategory(1);
            combo->setFocus(Qt::TabFocusReason);
            // Steps toward the other entry: down from index 0, up from index 1. A fixed key would
            // do nothing in one of the two rows.
            QVERIFY(testsupport::pressKey(combo->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up));
            QCOMPARE(chosen.count(), 1);
            QCOMPARE(chosen.at(0).at(0).toString(), combo->currentData().toString());
        }
    }

    // A button its panel's lower edge cuts, pressed on the third of it that
    // shows, as a mouse does (press and release at one point of the window):
    // it does what it says, and the panel does not move under the pointer.
    void aPressOnTheShownPartOfACutButtonActs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("reset") << QStringLiteral("Réinitialiser les paramètres…");
        QTest::newRow("data folder") << QStringLiteral("Ouvrir le dossier des données");
    }
    void aPressOnTheShownPartOfACutButtonActs()
    {
        QFETCH(QString, text);
        // Low enough that the last category does not fit its panel and a button can be cut by the
        // lower edge.
        build(QSize(900, 420));
        QSignalSpy reset(page, &SettingsPage::resetRequested);
        QSignalSpy openData(page, &SettingsPage::openDataFolderRequested);
        showCategory(4);
        QTest::qWait(50); // laid out
        QPushButton* pressed = button(page, text);
        QVERIFY(pressed);
        QVERIFY(testsupport::cutAtLowerEdge(pressed, pressed->height() / 3));
        // Kept to compare with after the click: a panel that scrolled to bring the button into
        // view would move it between press and release.
        const QList<int> placed = testsupport::scrollPositions(pressed);
        // The middle of the part that shows. For a button 30 high, 10 show, and the press lands at
        // 5.
        QVERIFY(testsupport::clickAt(pressed, QPoint(pressed->width() / 2, pressed->height() / 6)));
        // The sum shows that one signal came in total, and the next check that it came from the
        // button pressed.
        QCOMPARE(reset.count() + openData.count(), 1);
        QCOMPARE((text.startsWith(QStringLiteral("Réinitialiser")) ? reset : openData).count(), 1);
        QCOMPARE(testsupport::scrollPositions(pressed), placed);
        // Looked at again after a wait, because a scroll that is queued or animated would not show
        // right after the click.
        QTest::qWait(50);
        QCOMPARE(testsupport::scrollPositions(pressed), placed);
    }

    void escapeGoesBackAndEveryCategoryShows()
    {
        build();
        QSignalSpy back(page, &SettingsPage::back);
        // In the order of the categories, since names[i] labels the screenshot of row i. A new
        // category needs a name here and a higher count in both places below.
        const QStringList names{QStringLiteral("general"), QStringLiteral("jeux"), QStringLiteral("performances"),
                                QStringLiteral("interface"), QStringLiteral("avance")};
        QCOMPARE(page->findChild<QListWidget*>()->count(), 5);
        for (int i = 0; i < 5; ++i) {
            showCategory(i);
            QVRL_VERIFY_SCREENSHOTS(window, QStringLiteral("category-") + names[i]);
        }
        // Escape is pressed from the category list, where the page puts the focus by default, and
        // must ask to go back once.
        page->focusDefault();
        QVERIFY(testsupport::pressKey(Qt::Key_Escape));
        QCOMPARE(back.count(), 1);
    }
};

// The class is declared in a source file, so the moc output has to be included here, after the
// declaration.
QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
