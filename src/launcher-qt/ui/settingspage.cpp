/*
 * Builds the settings page and keeps its controls in step with the stored values. The constructor
 * makes one scrolled panel per category; the combo, check box and spin box helpers each create a
 * control, add to reloaders a function that shows the stored value, and connect the user's edit to
 * store(), which writes and then raises changed(). reload() runs those functions, first at the end
 * of construction. The version row and the diagnostic text are filled from outside, through
 * setVersions() and setDiagnostic().
 */
#include "ui/settingspage.h"
#include "ui/choicelist.h"
#include "ui/pagelayout.h"

#include "core/logger.h"
#include "core/settings.h"
#include "ui/elidedcombobox.h"
#include "ui/filedialogs.h"
#include "ui/textbreaks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace qvrl::ui {

namespace {

// Marks a combo item added only to show a stored value the list lacks.
constexpr int kUnlistedRole = Qt::UserRole + 1;

// Compares as JSON, so the type counts as well as the value: a stored string "100" does not match
// an item holding the number 100. Gives the first match, or -1 when there is none.
int findJsonItem(const QComboBox* combo, const QJsonValue& value)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (QJsonValue::fromVariant(combo->itemData(i)) == value)
            return i;
    }
    return -1;
}

// The interface scale start-up applies: one in the key's range, else the default.
QJsonValue scaleInForce(const QJsonValue& stored)
{
    const SettingSpec scale = SettingsManager::spec(settingkeys::scalePercent);
    // Text or null reads as 0 here, and 0 then has to pass the range test like any other number. A
    // percentage inside the range comes back unchanged even when the combo does not list it.
    const int percent = stored.toInt(0);
    return percent >= scale.minimum && percent <= scale.maximum ? QJsonValue(percent) : scale.defaultValue;
}

} // namespace

SettingsPage::SettingsPage(SettingsManager& settingsManager, QWidget* parent)
    : QWidget(parent)
    , settings(settingsManager)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Paramètres"), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(title);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(20);
    categories = new QListWidget(this);
    categories->setObjectName(QStringLiteral("categories"));
    categories->setFixedWidth(210);
    stack = new QStackedWidget(this);
    middle->addWidget(categories);
    middle->addWidget(stack, 1);
    layout->addLayout(middle, 1);

    auto* footer = new QHBoxLayout;
    auto* saved = new QLabel(QStringLiteral("Les changements sont enregistrés immédiatement."), this);
    saved->setObjectName(QStringLiteral("muted"));
    auto* backButton = new QPushButton(QStringLiteral("Retour"), this);
    footer->addWidget(saved, 1);
    footer->addWidget(backButton);
    layout->addLayout(footer);

    // Général
    QVBoxLayout* general = addCategory(QStringLiteral("Général"),
                                       QStringLiteral("Langue, thème, démarrage et notifications."));
    addCombo(general, settingkeys::language, QStringLiteral("Langue"),
             {{QStringLiteral("Français"), QStringLiteral("fr")}},
             QStringLiteral("Seul le français est disponible pour l'instant."),
             [](const QJsonValue&) { return SettingsManager::defaultValue(settingkeys::language); });
    addCombo(general, settingkeys::theme, QStringLiteral("Thème"),
             {{QStringLiteral("Sombre"), QStringLiteral("dark")}, {QStringLiteral("Clair"), QStringLiteral("light")}},
             QString(), [](const QJsonValue& v) {
                 return v.toString() == QLatin1String("light") ? QJsonValue(QStringLiteral("light"))
                                                               : SettingsManager::defaultValue(settingkeys::theme);
             });
    addCheck(general, settingkeys::startWithSystem, QStringLiteral("Démarrer avec le système"),
             QStringLiteral("Linux : fichier ~/.config/autostart/qvr-launcher.desktop. Windows : clé « Run » de "
                            "l'utilisateur. Aucun droit administrateur."));
    addCheck(general, settingkeys::notifications, QStringLiteral("Notifications"),
             QStringLiteral("Signale la fin d'une décompilation quand la fenêtre n'est pas au premier plan."));
    addCheck(general, settingkeys::checkUpdates, QStringLiteral("Rechercher les mises à jour"),
             QStringLiteral("Pas encore disponible : la mise à jour signée du lanceur est en développement (phase "
                            "7). Ce réglage sera respecté dès qu'elle existera."));
    general->addStretch(1);

    // Jeux
    QVBoxLayout* games = addCategory(QStringLiteral("Jeux"),
                                     QStringLiteral("Version jouée, emplacement des ISO et vérifications."));
    auto* versionRow = new QHBoxLayout;
    versionLabel = new QLabel(QStringLiteral("Version du jeu"));
    versionLabel->setWordWrap(true);
    // setVersions() puts the game's title in this label; plain text keeps a title with < or & from
    // being read as markup.
    versionLabel->setTextFormat(Qt::PlainText);
    // Shortened where its entries are alike, whole in its tooltip.
    versionCombo = new ElidedComboBox;
    versionCombo->setObjectName(QStringLiteral("versionCombo"));
    // Stays disabled until setVersions() brings at least two versions to choose between.
    versionCombo->setEnabled(false);
    versionCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    versionCombo->setMinimumContentsLength(18);
    versionRow->addWidget(versionLabel, 1);
    versionRow->addWidget(versionCombo, 0);
    games->addLayout(versionRow);
    addNote(games, QStringLiteral("Chaque version décompilée est installée dans son propre dossier (QVR1/JAP, "
                                  "QVR1/EUR, QVR1/USA), avec ses sauvegardes (save/QVR1/…) et ses réglages "
                                  "d'affichage (config/QVR1/…). JOUER lance la version choisie ici."));
    games->addSpacing(6);
    games->addWidget(new QLabel(QStringLiteral("Dossier des ISO (proposé à l'ouverture du sélecteur)")));
    auto* folderRow = new QHBoxLayout;
    isoFolderEdit = new QLineEdit;
    isoFolderEdit->setPlaceholderText(QStringLiteral("Aucun (dernier dossier utilisé)"));
    auto* browse = new QPushButton(QStringLiteral("Parcourir…"));
    auto* clear = new QPushButton(QStringLiteral("Effacer"));
    folderRow->addWidget(isoFolderEdit, 1);
    folderRow->addWidget(browse);
    folderRow->addWidget(clear);
    games->addLayout(folderRow);
    const QString isoFolderKey = settingkeys::isoFolder;
    // No signal blocker is needed: setText() does not raise editingFinished, the signal that
    // stores this field.
    reloaders.push_back([this, isoFolderKey] { isoFolderEdit->setText(settings.value(isoFolderKey).toString()); });
    addCheck(games, settingkeys::verifyBeforePlay, QStringLiteral("Vérifier l'ISO avant de jouer"),
             QStringLiteral("Recalcule l'empreinte SHA-256 de l'ISO avant JOUER (instantané si le fichier n'a pas "
                            "changé et que le cache est actif)."));
    addCheck(games, settingkeys::reverifyExtracted,
             QStringLiteral("Revérifier les fichiers extraits lors d'une reprise"),
             QStringLiteral("Plus sûr après un plantage, mais relit tous les fichiers déjà extraits."));
    addNote(games, QStringLiteral("Les ISO ne sont jamais copiées ni modifiées : chaque projet garde son chemin et "
                                  "son empreinte SHA-256."));
    games->addStretch(1);

    // Performances
    QVBoxLayout* perf = addCategory(QStringLiteral("Performances"),
                                    QStringLiteral("Ressources utilisées par la décompilation et la compilation."));
    // The lowest count is the automatic one.
    const SettingSpec threads = SettingsManager::spec(settingkeys::threads);
    const int automatic = SettingsManager::threadCountFor(QJsonValue(threads.minimum), QThread::idealThreadCount());
    // A spin box shows its special text in place of the number at its minimum, so the lowest count
    // appears as the word with the computed figure and not as a bare number.
    addSpin(perf, threads.key, QStringLiteral("Processus de compilation en parallèle"), threads.minimum,
            threads.maximum, 1, QStringLiteral("Automatique (%1)").arg(automatic), QString(),
            QStringLiteral("Automatique = nombre de processeurs logiques moins un, pour garder l'ordinateur "
                           "réactif."));
    const SettingSpec memoryLimit = SettingsManager::spec(settingkeys::memoryLimitMiB);
    // The minimum reads "Aucune", without the suffix. Above it the arrows move by 512, so a
    // minimum of 0 would lead to 512 and then 1024.
    addSpin(perf, memoryLimit.key, QStringLiteral("Limite de mémoire"), memoryLimit.minimum, memoryLimit.maximum, 512,
            QStringLiteral("Aucune"), QStringLiteral(" Mio"),
            QStringLiteral("Limite le nombre de compilations simultanées (une par 600 Mio environ) et la taille des "
                           "tampons de lecture."));
    addCheck(perf, settingkeys::lowPriority, QStringLiteral("Priorité basse"),
             QStringLiteral("Les compilations tournent en arrière-plan sans ralentir le reste du système."));
    addCheck(perf, settingkeys::cacheEnabled,
             QStringLiteral("Cache des empreintes et de la compilation"),
             QStringLiteral("Évite de relire une ISO inchangée et de recompiler les unités inchangées."));
    auto* clearCache = new QPushButton(QStringLiteral("Vider le cache…"));
    perf->addWidget(clearCache, 0, Qt::AlignLeft);
    perf->addStretch(1);

    // Interface
    QVBoxLayout* ui = addCategory(QStringLiteral("Interface"), QStringLiteral("Apparence de la fenêtre."));
    addCheck(ui, settingkeys::animations, QStringLiteral("Animations"), QString());
    Options scales;
    for (int percent : {75, 100, 125, 150, 175, 200})
        scales.append({QStringLiteral("%1 %").arg(percent), QJsonValue(percent)});
    // The last argument lets a percentage that is in force but not in the list appear as an entry
    // of its own. Without it addCombo() would fall back to the first entry, 75 %, though another
    // scale is in use.
    addCombo(ui, settingkeys::scalePercent, QStringLiteral("Taille de l'interface"), scales,
             QStringLiteral("Appliquée au prochain démarrage du lanceur."), scaleInForce, true);
    addCheck(ui, settingkeys::showTechnicalInfo, QStringLiteral("Afficher les informations techniques"),
             QStringLiteral("Chemins complets, empreintes entières, détail de chaque vérification."));
    ui->addStretch(1);

    // Avancé
    QVBoxLayout* adv = addCategory(QStringLiteral("Avancé"),
                                   QStringLiteral("Journaux, diagnostic et options pour les développeurs."));
    addCombo(adv, settingkeys::logLevel, QStringLiteral("Niveau du journal"),
             {{QStringLiteral("Débogage"), QStringLiteral("debug")},
              {QStringLiteral("Informations"), QStringLiteral("info")},
              {QStringLiteral("Avertissements"), QStringLiteral("warning")},
              {QStringLiteral("Erreurs"), QStringLiteral("error")}},
             QString(), [](const QJsonValue& v) {
                 // Parses the stored text and names the resulting level, so a spelling the parser
                 // takes but the list lacks still selects its level. Info is handed over as the
                 // fallback.
                 return QJsonValue(logLevelName(parseLogLevel(v.toString(), int(LogLevel::Info))));
             });
    addCheck(adv, settingkeys::developerMode, QStringLiteral("Mode développeur"),
             QStringLiteral("Ajoute « Reconstruire seulement » au menu du jeu (recompile les sources C modifiées sans "
                            "lancer le jeu)."));
    adv->addWidget(new QLabel(QStringLiteral("Raccourci secret")));
    shortcutEdit = new QLineEdit;
    shortcutEdit->setMaxLength(64);
    adv->addWidget(shortcutEdit);
    const QString shortcutKey = settingkeys::legacyLauncherShortcut;
    reloaders.push_back([this, shortcutKey] { shortcutEdit->setText(settings.value(shortcutKey).toString()); });
    addNote(adv, QStringLiteral("Touches maintenues ensemble, séparées par « + » (ex. Ctrl+Shift+Alt+L+T). Ignoré "
                                "pendant la saisie de texte."));
    auto* folders = new QHBoxLayout;
    auto* openData = new QPushButton(QStringLiteral("Ouvrir le dossier des données"));
    auto* openLogs = new QPushButton(QStringLiteral("Ouvrir les journaux"));
    folders->addWidget(openData);
    folders->addWidget(openLogs);
    folders->addStretch(1);
    adv->addLayout(folders);
    auto* reset = new QPushButton(QStringLiteral("Réinitialiser les paramètres…"));
    reset->setObjectName(QStringLiteral("danger"));
    adv->addWidget(reset, 0, Qt::AlignLeft);
    adv->addSpacing(8);
    adv->addWidget(new QLabel(QStringLiteral("<b>Diagnostic</b>")));
    diagnosticLabel = new QLabel;
    diagnosticLabel->setObjectName(QStringLiteral("mono"));
    diagnosticLabel->setWordWrap(true);
    diagnosticLabel->setTextFormat(Qt::PlainText);
    diagnosticLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    adv->addWidget(diagnosticLabel);
    adv->addStretch(1);

    connect(backButton, &QPushButton::clicked, this, &SettingsPage::back);
    // A list row and a stack page share one index, which holds because addCategory() appends to
    // both in the same call. Inserting or sorting in one alone would open the wrong panel.
    connect(categories, &QListWidget::currentRowChanged, stack, &QStackedWidget::setCurrentIndex);
    // activated comes from a user's choice and not from setCurrentIndex(), so setVersions() cannot
    // set off a switch of version. The placeholder row carries no data, so its id is empty and it
    // raises nothing.
    connect(versionCombo, &QComboBox::activated, this, [this](int index) {
        const QString id = versionCombo->itemData(index).toString();
        if (!id.isEmpty())
            emit versionChosen(id);
    });
    // editingFinished comes on Enter and again when focus leaves, often with the same text;
    // store() drops the repeat. Trimming first keeps stray spaces around a path from being saved.
    connect(isoFolderEdit, &QLineEdit::editingFinished, this,
            [this, isoFolderKey] { store(isoFolderKey, isoFolderEdit->text().trimmed()); });
    connect(browse, &QPushButton::clicked, this, &SettingsPage::chooseIsoFolder);
    connect(clear, &QPushButton::clicked, this, [this, isoFolderKey] {
        // clear() does not raise editingFinished, so the empty path has to be stored explicitly.
        isoFolderEdit->clear();
        store(isoFolderKey, QString());
    });
    connect(shortcutEdit, &QLineEdit::editingFinished, this, [this, shortcutKey] {
        const QString chord = shortcutEdit->text().trimmed();
        // A blank field counts as giving up the edit: the stored shortcut comes back and nothing
        // is written. Typing spaces over Ctrl+L therefore restores Ctrl+L.
        if (chord.isEmpty())
            shortcutEdit->setText(settings.value(shortcutKey).toString());
        else
            store(shortcutKey, chord);
    });
    // This button and the next three just forward a signal; the page itself clears, opens or
    // resets nothing. After a reset, its owner has to call reload() for the controls to follow.
    connect(clearCache, &QPushButton::clicked, this, &SettingsPage::clearCacheRequested);
    connect(openData, &QPushButton::clicked, this, &SettingsPage::openDataFolderRequested);
    connect(openLogs, &QPushButton::clicked, this, &SettingsPage::openLogsRequested);
    connect(reset, &QPushButton::clicked, this, &SettingsPage::resetRequested);

    categories->setCurrentRow(0);
    // Comes last because a control whose reloader is not registered yet would keep its initial
    // look.
    reload();
}

// Appends a row to the category list and a scrolled page to the stack, then returns the page's
// layout for the caller to fill. Callers end with addStretch(1), which keeps the controls at the
// top when the page is taller than its content.
QVBoxLayout* SettingsPage::addCategory(const QString& title, const QString& description)
{
    categories->addItem(title);
    QScrollArea* scroll = panelScrollArea(nullptr);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("<span style='font-size:15pt;font-weight:800'>%1</span>").arg(title)));
    auto* desc = new QLabel(description);
    desc->setObjectName(QStringLiteral("muted"));
    desc->setWordWrap(true);
    layout->addWidget(desc);
    layout->addSpacing(6);
    // The layout must already be on content when the scroll area takes it, or the widget may stay
    // invisible. From here the scroll area owns content, and the stack owns the scroll area once
    // it is added.
    scroll->setWidget(content);
    stack->addWidget(scroll);
    return layout;
}

void SettingsPage::addNote(QVBoxLayout* layout, const QString& text)
{
    if (text.isEmpty())
        return;
    auto* note = new QLabel(text);
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    note->setContentsMargins(30, 0, 0, 6);
    layout->addWidget(note);
}

// Adds a labelled list bound to one key; with fewer than two options it is shown but disabled.
// inForce may be left empty. When set, it turns a stored value the list lacks into the one the
// program uses, and the row shows that.
void SettingsPage::addCombo(QVBoxLayout* layout, const QString& key, const QString& label, const Options& options,
                            const QString& hint, InForce inForce, bool showUnlistedValue)
{
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    auto* combo = new QComboBox;
    for (const auto& option : options)
        combo->addItem(option.first, option.second.toVariant());
    combo->setEnabled(options.size() >= 2);
    row->addWidget(caption, 1);
    row->addWidget(combo, 0);
    layout->addLayout(row);
    addNote(layout, hint);

    reloaders.push_back([this, combo, key, inForce, showUnlistedValue] {
        const QSignalBlocker blocker(combo);
        // Drops the entry an earlier reload added, so that such entries do not pile up. Going from
        // the end keeps the indexes still to visit valid after a removal.
        for (int i = combo->count() - 1; i >= 0; --i) {
            if (combo->itemData(i, kUnlistedRole).toBool())
                combo->removeItem(i);
        }
        const QJsonValue stored = settings.value(key);
        int index = findJsonItem(combo, stored);
        if (index < 0 && inForce) {
            // A value the list lacks shows what the program actually uses.
            const QJsonValue used = inForce(stored);
            index = findJsonItem(combo, used);
            // With the scale list, a stored 110 within the range gives used = 110: no match, so
            // "110 %" is appended after the six fixed entries at index 6, marked for removal and
            // selected. A stored value out of range gives the default instead, which is looked up
            // the same way.
            if (index < 0 && showUnlistedValue) {
                combo->addItem(QStringLiteral("%1 %").arg(used.toInt()), used.toVariant());
                index = combo->count() - 1;
                combo->setItemData(index, true, kUnlistedRole);
            }
        }
        // Falls back to the first entry when neither the stored nor the effective value is found;
        // the stored value itself stays untouched.
        combo->setCurrentIndex(index < 0 ? 0 : index);
    });
    // activated, not a change of index: choosing the option already shown
    // writes it too, which replaces a stored value the list does not hold.
    connect(combo, &QComboBox::activated, this,
            [this, combo, key](int index) { store(key, QJsonValue::fromVariant(combo->itemData(index))); });
}

void SettingsPage::addCheck(QVBoxLayout* layout, const QString& key, const QString& label, const QString& hint)
{
    auto* box = new QCheckBox(label);
    layout->addWidget(box);
    addNote(layout, hint);
    reloaders.push_back([this, box, key] {
        // Without the blocker, setChecked() could raise toggled and write back, turning a stored
        // value that is not a boolean into false just by showing it.
        const QSignalBlocker blocker(box);
        const QJsonValue stored = settings.value(key);
        // Only a JSON true ticks the box: text such as "true", the number 1 or null leaves it
        // clear.
        box->setChecked(stored.isBool() && stored.toBool());
    });
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { store(key, on); });
}

void SettingsPage::addSpin(QVBoxLayout* layout, const QString& key, const QString& label, int minimum, int maximum,
                           int step, const QString& specialText, const QString& suffix, const QString& hint)
{
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(label);
    auto* spin = new QSpinBox;
    spin->setRange(minimum, maximum);
    spin->setSingleStep(step);
    spin->setSpecialValueText(specialText);
    spin->setSuffix(suffix);
    spin->setMinimumWidth(170);
    row->addWidget(caption, 1);
    row->addWidget(spin, 0);
    layout->addLayout(row);
    addNote(layout, hint);
    reloaders.push_back([this, spin, key] {
        const QSignalBlocker blocker(spin);
        // A value that is not a whole number reads as 0, and setValue() clamps to the range: with
        // a range of 1 to 8, a stored 20 shows 8 and a stored text shows 1. The blocker keeps the
        // clamped number from being written over the stored one.
        spin->setValue(settings.value(key).toInt(0));
    });
    // Fires at each step and also during typing, so entering 16 can store 1 and then 16. Slots on
    // changed() have to cope with such a quick series.
    connect(spin, &QSpinBox::valueChanged, this, [this, key](int value) { store(key, value); });
}

void SettingsPage::reload()
{
    // The reloaders read the settings afresh and touch one control each, so their order does not
    // matter. None of them may add to the vector while it is walked.
    for (const auto& reloader : reloaders)
        reloader();
}

void SettingsPage::store(const QString& key, const QJsonValue& value)
{
    if (settings.value(key) == value)
        return;
    if (settings.setValue(key, value))
        emit changed(key);
}

void SettingsPage::chooseIsoFolder()
{
    const QString folder = FileDialogs::current().chooseFolder(this, QStringLiteral("Dossier des ISO"), isoFolderEdit->text());
    if (folder.isEmpty())
        return;
    isoFolderEdit->setText(folder);
    store(settingkeys::isoFolder, folder);
}

void SettingsPage::setVersions(const QString& gameTitle, const QList<VersionChoice>& versions,
                               const QString& currentId)
{
    const QSignalBlocker blocker(versionCombo);
    QList<Choice> choices;
    choices.reserve(versions.size());
    for (const VersionChoice& v : versions)
        choices.append({v.label, v.id});
    setChoices(versionCombo, choices);
    versionLabel->setText(gameTitle.isEmpty() ? QStringLiteral("Version du jeu")
                                              : QStringLiteral("Version de %1").arg(gameTitle));
    if (versions.isEmpty())
        versionCombo->addItem(QStringLiteral("Aucune version ajoutée"));
    // As wide as its entries where the row has the room; 18 characters is
    // the least it shrinks to.
    fitVersionListWidth(versionCombo);
    const int index = versionCombo->findData(currentId);
    // An unknown or empty id selects the first row. With the ids a, b and c, the id c gives index
    // 2, while x gives -1 and hence row 0.
    versionCombo->setCurrentIndex(index < 0 || currentId.isEmpty() ? 0 : index);
    versionCombo->setEnabled(versions.size() >= 2);
}

void SettingsPage::setDiagnostic(const QString& text)
{
    diagnosticLabel->setText(breakable(text));
}

void SettingsPage::focusDefault()
{
    // With focus on the list, the arrow keys change the current row, and so the page shown.
    categories->setFocus(Qt::OtherFocusReason);
}

void SettingsPage::keyPressEvent(QKeyEvent* event)
{
    // A key press reaches the page when the focused child leaves it unhandled. Returning without
    // the base class keeps the event accepted, so Escape does not travel on to the parent widget.
    if (event->key() == Qt::Key_Escape) {
        emit back();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qvrl::ui
