#include "ui/gamepadnavigator.h"

#include <QFileInfo>
#include <QTimer>

#include <SDL.h>

namespace qvrl::ui {

GamepadNavigator::GamepadNavigator(QStringList mappingFiles, QObject* parent) : QObject(parent)
{
    // SDL would turn SIGINT and SIGTERM into a quit event that nothing here reads,
    // leaving the launcher impossible to stop from a terminal or a session's end;
    // the signals keep their default action. Forced, so no environment turns it back.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
    // Controller events keep arriving while another window is in front.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return;
    for (const QString& file : mappingFiles) {
        if (QFileInfo::exists(file))
            SDL_GameControllerAddMappingsFromFile(file.toUtf8().constData());
    }
    sdlReady = true;
    timer = new QTimer(this);
    timer->setInterval(16);
    connect(timer, &QTimer::timeout, this, &GamepadNavigator::poll);
    timer->start();
}

GamepadNavigator::~GamepadNavigator()
{
    if (sdlReady)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void GamepadNavigator::setPaused(bool p)
{
    paused = p;
}

QString GamepadNavigator::statusText() const
{
    if (sdlReady)
        return QStringLiteral("manettes connectées : %1").arg(gamepadCount);
    return QStringLiteral("manette : SDL indisponible");
}

void GamepadNavigator::poll()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            if (SDL_GameControllerOpen(event.cdevice.which))
                ++gamepadCount;
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(event.cdevice.which)) {
                SDL_GameControllerClose(pad);
                if (gamepadCount > 0)
                    --gamepadCount;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace qvrl::ui
