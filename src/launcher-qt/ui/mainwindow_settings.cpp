// Settings reactions and the window's project actions: a changed key is saved
// and the live settings applied again; the settings page's buttons, removing a
// project, changing a cover and the earlier launcher.
#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "core/autostart.h"
#include "core/labels.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/writecheck.h"
#include "pipeline/pipelineoptions.h"
#include "ui/animation.h"
#include "ui/filedialogs.h"
#include "ui/gamepadnavigator.h"
#include "ui/secretshortcut.h"
#include "ui/settingspage.h"
#include "ui/settingssaves.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardPaths>

namespace qvrl::ui {

namespace {

void warn(QWidget* parent, const QString& title, const QString& text)
{
    showMessage(parent, QMessageBox::Warning, title, text);
}

void inform(QWidget* parent, const QString& title, const QString& text)
{
    showMessage(parent, QMessageBox::Information, title, text);
}

// What the warning of a save that failed adds when the start-with-the-system
// switch stays as the saved settings have it (wasEnabled): the entry, which
// the launcher's next start would otherwise contradict, is as it was.
QString startWithSystemKeptText(bool wasEnabled)
{
    return wasEnabled ? QStringLiteral("\nLe démarrage avec le système n'a donc pas été désactivé.")
                      : QStringLiteral("\nLe démarrage avec le système n'a donc pas été activé.");
}

QString entryNotPutBackText(const QString& error)
{
    return QStringLiteral("\nLe démarrage avec le système n'a pas pu être remis comme avant : %1").arg(error);
}

} // namespace

void MainWindow::applySettings()
{
    const SettingsManager& settings = appContext.settings;
    Theme::apply(*qApp, settings.value(settingkeys::theme).toString(),
                 paths::userStylePath(appContext.dataRoot));
    setAnimationsEnabled(settings.value(settingkeys::animations).toBool(false));
    Logger::instance().setLevel(
        parseLogLevel(settings.value(settingkeys::logLevel).toString(), int(LogLevel::Info)));
    if (shortcut)
        shortcut->setCombination(settings.value(settingkeys::legacyLauncherShortcut).toString());
}

void MainWindow::onSettingChanged(const QString& key)
{
    SettingsManager& settings = appContext.settings;
    if (key == settingkeys::legacyLauncherShortcut && shortcut) {
        const QString chord = settings.value(key).toString();
        if (!shortcut->setCombination(chord)) {
            warn(this, QStringLiteral("Raccourci secret"),
                 QStringLiteral("« %1 » n'est pas une combinaison valide (au moins deux touches, ex. "
                                "Ctrl+Shift+Alt+L+T).")
                     .arg(chord));
            settings.setValue(key, SettingsManager::defaultValue(key));
            shortcut->setCombination(settings.value(key).toString());
            settingsPage->reload();
        }
    }
    // The entry as it was before this change moved it, to be put back when
    // the settings cannot keep the change: the entry and the saved setting
    // must never disagree.
    std::optional<AutostartEntry> entryBefore;
    if (key == settingkeys::startWithSystem) {
        const AutostartEntry before = currentAutostartEntry();
        QString error;
        if (setStartWithSystem(settings.value(key).toBool(false), &error)) {
            entryBefore = before;
        } else {
            // The entry is as it was: so is the switch, and nothing is left to save.
            warn(this, QStringLiteral("Démarrage avec le système"), error);
            settings.discardUnsaved();
            settingsPage->reload();
            applySettings();
            refresh();
            return;
        }
    }
    // In force as the control shows it while the save may wait for another
    // launcher's lock; a save that fails takes it back (showSettingsInForce).
    applySettings();
    if (key.startsWith(settingkeys::advancedSection) || key.startsWith(settingkeys::performanceSection))
        settingsPage->setDiagnostic(diagnosticsText());
    refresh();
    settingsSaves->save([this, key, entryBefore](bool saved, QString error) {
        if (saved)
            return;
        if (!entryBefore) {
            error += QStringLiteral("\nLa modification n'a pas été conservée.");
        } else {
            QString entryError;
            if (restoreAutostartEntry(*entryBefore, &entryError))
                error += startWithSystemKeptText(appContext.settings.value(key).toBool(false));
            else
                error += entryNotPutBackText(entryError);
        }
        warn(this, QStringLiteral("Paramètres"), error);
    });
}

void MainWindow::showSettingsInForce(bool saved, const QJsonObject& documentBefore, const QJsonObject& savedBefore)
{
    const SettingsManager& settings = appContext.settings;
    if (settings.document() != documentBefore) {
        settingsPage->reload();
        applySettings();
        settingsPage->setDiagnostic(diagnosticsText());
        refresh();
    }
    if (!saved)
        return;
    const auto moved = [&](const QString& key) {
        return settings.value(key) != SettingsManager::valueIn(savedBefore, key);
    };
    if (moved(settingkeys::isoFolder))
        lastIsoFolder = settings.value(settingkeys::isoFolder).toString();
    // Only a size that was saved is applied by the next start; said where
    // its list shows it.
    if (moved(settingkeys::scalePercent) && stack->currentWidget() == settingsPage)
        inform(this, QStringLiteral("Taille de l'interface"),
               QStringLiteral("La nouvelle taille sera appliquée au prochain démarrage du lanceur."));
}

QString MainWindow::diagnosticsText() const
{
    const ToolSet& tools = appContext.tools;
    const SettingsManager& settings = appContext.settings;
    auto orDash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; };
    const QString legacy = tools.findLegacyLauncher();
    QStringList lines{
        QStringLiteral("version      %1 (Qt %2)").arg(QStringLiteral("dev"), QString::fromLatin1(qVersion())),
        QStringLiteral("données      %1").arg(appContext.dataRoot),
        QStringLiteral("outils       %1").arg(orDash(tools.binDir)),
        QStringLiteral("compilateur  %1").arg(orDash(tools.compilerLabel)),
        QStringLiteral("processeur   %1").arg(orDash(tools.cpuSignature)),
        QStringLiteral("compilations %1 en parallèle").arg(PipelineOptions::fromSettings(settings).jobs),
        QStringLiteral("cache        %1")
            .arg(settings.value(settingkeys::cacheEnabled).toBool(false)
                     ? paths::cacheDir(appContext.dataRoot)
                     : QStringLiteral("désactivé")),
        gamepad ? gamepad->statusText() : QStringLiteral("manette : désactivée"),
        QStringLiteral("ancien lanceur %1").arg(legacy.isEmpty() ? QStringLiteral("absent") : legacy),
    };
    if (!appContext.toolsError.isEmpty())
        lines << QStringLiteral("⚠ %1").arg(appContext.toolsError);
    return lines.join(QLatin1Char('\n'));
}

bool MainWindow::refuseWhileAnotherInstanceBuilds()
{
    // Moving a workspace or the compiler's cache under another launcher's running
    // rebuild would lose that rebuild's work.
    QLockFile probe(paths::buildLockPath(appContext.dataRoot));
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    // A lock that cannot even be made (a read-only or full data folder) is
    // held by no one: what follows says for itself what it cannot write.
    if (!lockHeldElsewhere(probe))
        return false;
    warnAnotherBuildRuns(this);
    return true;
}

void MainWindow::clearCache()
{
    if (operation.isBusy()) {
        inform(this, QStringLiteral("Cache"), QStringLiteral("Attendez la fin de l'opération en cours."));
        return;
    }
    if (refuseWhileAnotherInstanceBuilds())
        return;
    const QString cache = paths::cacheDir(appContext.dataRoot);
    if (!askConfirmation(this, QStringLiteral("Vider le cache"),
                         QStringLiteral("Vider %1 ?\n\nIl ne contient que des données recalculables (empreintes des "
                                        "ISO, cache du compilateur). Vos projets, sources modifiées et sauvegardes ne "
                                        "sont pas touchés ; la prochaine vérification relira l'ISO en entier.")
                             .arg(cache),
                         QStringLiteral("Vider"), QStringLiteral("Annuler")))
        return;
    const bool removed = QDir(cache).removeRecursively();
    const bool created = QDir().mkpath(cache);
    logInfo(QStringLiteral("ui"),
            QStringLiteral("cache vidé : %1").arg(removed && created ? QStringLiteral("ok") : QStringLiteral("partiellement")));
    if (!removed || !created)
        warn(this, QStringLiteral("Cache"), QStringLiteral("Une partie du cache n'a pas pu être supprimée."));
}

void MainWindow::resetSettings()
{
    if (!askConfirmation(this, QStringLiteral("Réinitialiser"),
                         QStringLiteral("Remettre tous les paramètres du lanceur à leur valeur par défaut ?\nVos jeux, "
                                        "projets, sauvegardes et jaquettes ne sont pas touchés."),
                         QStringLiteral("Réinitialiser"), QStringLiteral("Annuler")))
        return;
    SettingsManager& settings = appContext.settings;
    const AutostartEntry entryBefore = currentAutostartEntry();
    settings.resetToDefaults();
    // The entry goes first, so that the saved switch says what it did.
    QString entryError;
    const bool entryRemoved = setStartWithSystem(false, &entryError);
    if (!entryRemoved)
        settings.setValue(settingkeys::startWithSystem, currentAutostartEntry().present);
    // Shown and in force at once, as a change of one key is.
    settingsPage->reload();
    applySettings();
    settingsPage->setDiagnostic(diagnosticsText());
    refresh();
    settingsSaves->save([this, entryRemoved, entryError, entryBefore](bool saved, QString error) {
        if (saved) {
            if (!entryRemoved)
                warn(this, QStringLiteral("Démarrage avec le système"), entryError);
            return;
        }
        // Nothing of the reset is kept: not in the window, not in the entry.
        error += QStringLiteral("\nLes paramètres n'ont pas été réinitialisés.");
        QString putBackError;
        if (entryRemoved && !restoreAutostartEntry(entryBefore, &putBackError))
            error += entryNotPutBackText(putBackError);
        warn(this, QStringLiteral("Paramètres"), error);
    });
}

void MainWindow::removeProject(const QString& id)
{
    const auto project = appContext.library.findById(id);
    if (!project || operation.isBusy())
        return;
    if (game && gameProjectId == id) {
        inform(this, QStringLiteral("Jeu en cours"), QStringLiteral("Fermez le jeu avant de retirer son projet."));
        return;
    }
    if (refuseWhileAnotherInstanceBuilds())
        return;
    if (!askConfirmation(this, QStringLiteral("Retirer le projet"),
                         // Its image's name and digest: two projects of one disc read alike
                         // otherwise.
                         QStringLiteral("Retirer « %1 » (%2) de la bibliothèque ?\nISO : %3 · SHA-256 %4\n\nRien "
                                        "n'est effacé : le dossier du projet (sources, modifications, compilation) est "
                                        "déplacé dans\n%5\nL'ISO elle-même n'est jamais touchée. Les sauvegardes du "
                                        "jeu sont conservées.")
                             .arg(project->title, project->serial, project->isoFileName, digestStart(project->sha256),
                                  paths::backupsDir(appContext.dataRoot)),
                         QStringLiteral("Retirer"), QStringLiteral("Annuler")))
        return;
    QString error;
    if (!appContext.library.remove(id, &error)) {
        warn(this, QStringLiteral("Retrait impossible"), error);
        return;
    }
    modifiedSourcesByProject.remove(id);
    if (currentProjectId == id)
        currentProjectId.clear();
    refresh();
}

void MainWindow::changeCover()
{
    const auto project = currentProject();
    if (!project)
        return;
    const QString path = FileDialogs::current().openFile(
        this, QStringLiteral("Choisir la jaquette"),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp);;Tous les fichiers (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (appContext.covers.setCover(*project, path, &error))
        refresh();
    else
        warn(this, QStringLiteral("Jaquette"), error);
}

void MainWindow::startLegacyLauncher()
{
    const QString path = appContext.tools.findLegacyLauncher();
    logInfo(QStringLiteral("ui"), QStringLiteral("combinaison secrète : ancien lanceur %1").arg(path));
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile() && info.isExecutable()) {
        if (!QProcess::startDetached(path, {}, info.absolutePath()))
            warn(this, QStringLiteral("Ancien lanceur"), QStringLiteral("Impossible de démarrer %1").arg(path));
        return;
    }
    warn(this, QStringLiteral("Ancien lanceur"),
         QStringLiteral("L'ancien lanceur (ps2-veyra) n'est pas installé à côté de celui-ci."));
}

} // namespace qvrl::ui
