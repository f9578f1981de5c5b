// The selection and the view models: refresh() rebuilds everything the pages
// show from the library, the catalogue, the covers, the settings and the
// window's own state, every time; nothing is cached between calls.
#include "ui/mainwindow.h"
#include "ui/settingssaves.h"

#include "core/appcontext.h"
#include "core/labels.h"
#include "disc/imagefile.h"
#include "ui/gamepage.h"
#include "ui/homepage.h"
#include "ui/librarypage.h"
#include "ui/settingspage.h"
#include "ui/viewmodels.h"
#include "ui/animation.h"

#include <QSet>
#include <QStackedWidget>

namespace qvrl::ui {

namespace {

// Keeps the selection and turns the launcher's data into what the pages display. The selection is
// a pair: currentGameId drives the home page and currentProjectId the game page, and they can
// disagree when the chosen game has no project. selectProject sets both from a project, while
// selectGame sets the game, then looks for a project of it. refresh() first repairs ids that are
// empty or no longer found, then fills the home, game, library and settings pages in turn. Code
// that changes the selection or the window's state has to call refresh() for the pages to follow.
QString titleOf(const QList<QPair<QString, QString>>& games, const QString& gameId)
{
    for (const auto& game : games) {
        if (game.first == gameId)
            return game.second;
    }
    return QString();
}

} // namespace

// Reduces the catalogue, which can hold several versions of a game, to one entry per game id, in
// catalogue order and with the title of the first version met. Entries A "x", B "y", A "z" give A
// "x", B "y". Entries without a game id are left out.
QList<QPair<QString, QString>> listGames(const QList<GameVersion>& catalogue)
{
    QList<QPair<QString, QString>> games;
    QSet<QString> seen;
    for (const GameVersion& v : catalogue) {
        if (v.gameId.isEmpty() || seen.contains(v.gameId))
            continue;
        seen.insert(v.gameId);
        games.append({v.gameId, v.title});
    }
    return games;
}

std::optional<Project> MainWindow::currentProject() const
{
    return appContext.library.findById(currentProjectId);
}

// The current project wins if it belongs to the selected game, so that with several versions of
// one game the user's choice is kept. Otherwise the first project of that game in library order is
// taken, or none.
std::optional<Project> MainWindow::projectForSelectedGame() const
{
    if (auto current = currentProject(); current && current->gameId == currentGameId)
        return current;
    for (const Project& p : appContext.library.projects()) {
        if (p.gameId == currentGameId)
            return p;
    }
    return std::nullopt;
}

void MainWindow::selectProject(const QString& projectId)
{
    const auto project = appContext.library.findById(projectId);
    if (!project)
        return;
    currentProjectId = projectId;
    currentGameId = project->gameId;
    const QString key = settingkeys::lastProject;
    // Selecting the same project again must not cause a save.
    if (appContext.settings.value(key).toString() != projectId) {
        appContext.settings.setValue(key, projectId);
        // A failed save keeps the selection in the window alone: the next
        // start opens the game saved before, and no later save of another
        // setting writes this one unasked.
        settingsSaves->save();
    }
}

void MainWindow::selectGame(const QString& gameId)
{
    currentGameId = gameId;
    const auto current = currentProject();
    // A current project that already belongs to the game is kept, even if another comes before it
    // in the library. When the game has no project, currentProjectId still names the other game's
    // one, and the home page falls back on the catalogue.
    if (!current || current->gameId != gameId) {
        for (const Project& p : appContext.library.projects()) {
            if (p.gameId == gameId) {
                selectProject(p.id);
                break;
            }
        }
    }
    refresh();
    if (stack->currentWidget() == homePage)
        fadeIn(homePage, 140);
}

void MainWindow::cycleGame(int delta)
{
    const auto games = listGames(appContext.catalogue);
    const int count = int(games.size());
    if (count < 2)
        return;
    // A selected game absent from the list counts as the first.
    int i = 0;
    for (int k = 0; k < count; ++k) {
        if (games[k].first == currentGameId)
            i = k;
    }
    // The second addition and modulo are for steps longer than the list, as C++ keeps the sign of
    // a remainder. With 5 games, i = 0 and delta = -7, (5 - 7) % 5 is -2, and (-2 + 5) % 5 gives
    // 3. A delta of -1 gives 4, the last game.
    selectGame(games[((count + i + delta) % count + count) % count].first);
}

void MainWindow::refresh()
{
    const Library& library = appContext.library;
    const CoverStore& covers = appContext.covers;
    // Comes before anything is built, since the project may have been removed since the last call.
    // The first project in the library takes its place, or an empty id if there is none.
    if (currentProjectId.isEmpty() || !library.findById(currentProjectId))
        currentProjectId = library.projects().isEmpty() ? QString() : library.projects().first().id;
    const std::optional<Project> current = currentProject();
    const auto games = listGames(appContext.catalogue);
    // Only an empty game id is filled in: a game the user picked stays selected even though the
    // current project belongs to another.
    if (currentGameId.isEmpty()) {
        if (current)
            currentGameId = current->gameId;
        else if (!games.isEmpty())
            currentGameId = games.first().first;
    }

    // Whether a project's image can be read, asked once per refresh and of
    // its status and permissions only: this thread never opens a disc image.
    // The steps and the inspection open it, on their own threads; the
    // library's rows ask as they are laid out.
    QHash<QString, FileAccess> isoAccess;
    const auto accessOf = [&isoAccess](const QString& path) {
        auto known = isoAccess.constFind(path);
        if (known == isoAccess.constEnd())
            known = isoAccess.insert(path, fileAccess(path, AccessProbe::Permissions));
        // Returned as a copy, so that a later insertion into the hash cannot invalidate what a
        // caller holds.
        return *known;
    };

    // The image of a catalogue game without a project: the first entry of the
    // game for which one is found.
    auto catalogueCover = [this, &covers](const QString& gameId) {
        for (const GameVersion& v : appContext.catalogue) {
            if (v.gameId != gameId)
                continue;
            const QString path = covers.coverPathFor(QString(), v.serial, v.gameId);
            if (!path.isEmpty())
                return path;
        }
        return QString();
    };

    QList<GameTile> tiles;
    for (const auto& game : games) {
        GameTile tile;
        tile.gameId = game.first;
        tile.title = game.second;
        tile.logoPath = covers.logoPath(game.first);
        // hasIso means that the game has a project, even if its image cannot be found now. The
        // cover is the first one found among its projects, and the catalogue is asked only if they
        // have none.
        for (const Project& p : library.projects()) {
            if (p.gameId != game.first)
                continue;
            tile.hasIso = true;
            if (tile.coverPath.isEmpty())
                tile.coverPath = covers.coverPath(p);
        }
        if (tile.coverPath.isEmpty())
            tile.coverPath = catalogueCover(game.first);
        tiles.append(tile);
    }
    homePage->setGames(tiles, currentGameId);

    const bool idle = !operation.isBusy();
    const QString& toolsError = appContext.toolsError;
    HomeDetail d;
    d.gameId = currentGameId;
    d.title = titleOf(games, currentGameId);
    d.bannerPath = covers.bannerPath(currentGameId);
    d.selectIsoEnabled = idle;
    // Uses the project of the selected game, not currentProject(), which may belong to another
    // game.
    if (const std::optional<Project> p = projectForSelectedGame()) {
        const FileAccess iso = accessOf(p->isoPath);
        d.title = p->edition.isEmpty() ? p->title : p->title + QStringLiteral(" — ") + p->edition;
        d.meta1 = QStringLiteral("Serial : %1").arg(p->serial);
        d.meta2 = QStringLiteral("Région : %1%2")
                      .arg(p->region, p->localTitle.isEmpty() ? QString() : QStringLiteral(" · ") + p->localTitle);
        d.regionBadge = regionCode(p->serial).toUpper();
        d.coverPath = covers.coverPath(*p);
        d.coverTitle = p->title;
        d.coverSubtitle = QStringLiteral("%1 · %2").arg(p->region, p->serial);
        // Both lists run in parallel: entry i of each is the same project. toldApart receives them
        // together and the loop below pairs them by index, so they must be filled under the same
        // condition.
        QList<Project> versions;
        QStringList labels;
        for (const Project& other : library.projects()) {
            if (other.gameId != currentGameId)
                continue;
            versions.append(other);
            labels.append(QStringLiteral("%1 · %2 · %3").arg(other.region, other.serial, other.isoFileName));
        }
        // Two projects of one disc (its image changed and added again) read
        // the same but for what tells them apart.
        labels = toldApart(labels, versions, QStringLiteral(" · "));
        for (qsizetype i = 0; i < versions.size(); ++i)
            d.versions.append(VersionChoice{versions.at(i).id, labels.at(i)});
        d.currentProjectId = p->id;
        d.hashText = QStringLiteral("SHA-256 %1").arg(p->sha256);
        // Sets the status from the project's state alone. The tests after the switch may overwrite
        // it, but not primaryText.
        switch (p->state) {
        case ProjectState::Registered:
            d.status = int(StatusLevel::Warn);
            d.statusText = QStringLiteral("ISO vérifiée · à décompiler");
            d.statusInfo = QStringLiteral("La décompilation prépare le jeu une seule fois (quelques minutes).");
            d.primaryText = QStringLiteral("DÉCOMPILER");
            break;
        // Worded as a run that stopped before its end. The button leads to the same startPipeline
        // call as for Registered and Failed.
        case ProjectState::Decompiling:
            d.status = int(StatusLevel::Warn);
            d.statusText = QStringLiteral("Décompilation interrompue");
            d.statusInfo = QStringLiteral("Le travail déjà fait est conservé : elle reprendra où elle s'est arrêtée.");
            d.primaryText = QStringLiteral("REPRENDRE");
            break;
        case ProjectState::Decompiled:
            d.status = int(StatusLevel::Ok);
            d.statusText = QStringLiteral("ISO vérifiée · prêt à jouer");
            d.statusInfo = QStringLiteral("Jeu reconstruit en code natif (sans émulation). JOUER recompile seulement "
                                          "les sources modifiées.");
            d.primaryText = game ? QStringLiteral("JEU EN COURS…") : QStringLiteral("▶  JOUER");
            break;
        case ProjectState::Failed:
            d.status = int(StatusLevel::Bad);
            d.statusText = QStringLiteral("Échec de la dernière décompilation");
            d.statusInfo = QStringLiteral("Détails dans le journal du projet (menu du jeu > Ouvrir le dossier).");
            d.primaryText = QStringLiteral("RÉESSAYER");
            break;
        }
        if (iso.state == FileAccess::Readable && changedImageSize(*p)) {
            d.status = int(StatusLevel::Bad);
            d.statusText = QStringLiteral("ISO modifiée depuis son ajout");
            d.statusInfo = QStringLiteral("Elle n'est pas utilisée : remettez l'ISO d'origine à son emplacement, ou "
                                          "ajoutez celle-ci comme nouveau projet si c'est voulu.");
        } else if (iso.state == FileAccess::Missing) {
            d.status = int(StatusLevel::Bad);
            d.statusText = QStringLiteral("ISO introuvable");
            d.statusInfo = QStringLiteral("Rebranchez le disque qui la contient, ou sélectionnez-la à nouveau (le "
                                          "projet est retrouvé grâce à son empreinte).");
        } else if (iso.state == FileAccess::Refused) {
            // It is there: another disc or another place would not help.
            d.status = int(StatusLevel::Bad);
            d.statusText = QStringLiteral("ISO illisible");
            d.statusInfo = unreadableFileText(iso.reason);
        }
        // Comes last, so that missing tools replace any other explanation, while the status line
        // keeps what was found about the project or its image.
        if (!toolsError.isEmpty())
            d.statusInfo = toolsError;
        // Agrees with the refusals of playProject and startPipeline: busy, game running, tools
        // missing. A changed image alone does not disable the button, and a run that then succeeds
        // clears the mark.
        d.primaryEnabled = idle && !game && toolsError.isEmpty() && iso.state == FileAccess::Readable;
    } else {
        std::optional<GameVersion> v;
        // The loop goes on after a match, so the last playable entry of the game is the one shown.
        // Without any, the game is presented as not supported.
        for (const GameVersion& entry : appContext.catalogue) {
            if (entry.gameId == currentGameId && entry.support == GameSupport::Playable)
                v = entry;
        }
        if (v) {
            d.meta1 = QStringLiteral("Version prise en charge : %1 (%2)").arg(v->serial, v->region);
            d.regionBadge = regionCode(v->serial).toUpper();
            d.coverPath = covers.coverPathFor(QString(), v->serial, v->gameId);
            d.status = int(StatusLevel::None);
            d.statusText = QStringLiteral("Aucune ISO sélectionnée");
            d.statusInfo = QStringLiteral("Sélectionnez l'ISO de votre jeu : elle est vérifiée (structure, serial, "
                                          "SHA-256) puis jamais modifiée.");
        } else {
            d.status = int(StatusLevel::Bad);
            d.statusText = QStringLiteral("Non pris en charge");
            d.statusInfo = QStringLiteral("Ce jeu est reconnu mais n'est pas encore reconstruit par le moteur : il "
                                          "ne peut pas être lancé.");
        }
        // The playable version may have no cover of its own: any other version of the game may
        // then lend one.
        if (d.coverPath.isEmpty())
            d.coverPath = catalogueCover(currentGameId);
        d.coverTitle = d.title;
        d.coverSubtitle = QStringLiteral("Aucune ISO");
        d.primaryText = QStringLiteral("JOUER");
        // Without a project there is nothing to play: the way forward is choosing an image, which
        // selectIsoEnabled allows when idle.
        d.primaryEnabled = false;
    }
    homePage->showDetail(d);

    // The game page follows the current project, whichever game the home page shows. With no
    // project at all it is not updated.
    if (current) {
        GameMenuState state;
        const FileAccess iso = accessOf(current->isoPath);
        // An image that exists but cannot be read counts as found, and isoUnreadable then carries
        // the reason.
        state.isoFound = iso.state != FileAccess::Missing;
        state.isoUnreadable = iso.reason;
        if (const std::optional<qint64> size = changedImageSize(*current)) {
            state.isoChanged = true;
            state.isoChangedSize = *size;
        }
        state.running = game != nullptr;
        state.busy = !idle;
        state.toolsError = toolsError;
        // Known only for projects whose run ended in this window: for the others the hash gives
        // its default value.
        state.modifiedSources = modifiedSourcesByProject.value(current->id);
        state.showTechnicalInfo = appContext.settings.value(settingkeys::showTechnicalInfo).toBool();
        state.developerMode = appContext.settings.value(settingkeys::developerMode).toBool();
        gamePage->showProject(*current, covers.coverPath(*current), state);
    }

    QHash<QString, qint64> changedIsoSizes;
    for (const Project& p : library.projects()) {
        // Projects without a mark are skipped, so only the images recorded as changed have their
        // identity read again.
        if (changedImages.contains(p.id)) {
            if (const std::optional<qint64> size = changedImageSize(p))
                changedIsoSizes.insert(p.id, *size);
        }
    }
    libraryPage->setProjects(library.projects(), covers.coverPaths(library.projects()), currentProjectId, !idle,
                             changedIsoSizes);
    updateSettingsVersions();
}

// Lists the projects of the selected game for the settings page. The list is empty when that game
// has no project, even if currentProjectId names a project of another.
void MainWindow::updateSettingsVersions()
{
    const QString gameTitle = titleOf(listGames(appContext.catalogue), currentGameId);
    QList<Project> versions;
    QStringList labels;
    for (const Project& p : appContext.library.projects()) {
        if (p.gameId != currentGameId)
            continue;
        const QString region = p.region.isEmpty() ? regionForSerial(p.serial) : p.region;
        QString label = QStringLiteral("%1 — %2").arg(region, p.serial);
        if (const auto version = findVersion(appContext.catalogue, p.serial); version && !version->folder.isEmpty())
            label += QStringLiteral(" (%1)").arg(version->folder);
        if (p.state != ProjectState::Decompiled)
            label += QStringLiteral(" — à décompiler");
        versions.append(p);
        labels.append(label);
    }
    // Two projects of one disc would get the same label. This needs versions in the same order as
    // labels, as does the pairing by index below.
    labels = toldApart(labels, versions, QStringLiteral(" — "));
    QList<VersionChoice> choices;
    for (qsizetype i = 0; i < versions.size(); ++i)
        choices.append(VersionChoice{versions.at(i).id, labels.at(i)});
    settingsPage->setVersions(gameTitle, choices, currentProjectId);
}

} // namespace qvrl::ui
