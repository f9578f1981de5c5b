// The gamepad navigator's life with the gamepad library: the hint, the mapping
// files in list order, the poll timer, and the subsystem given back at the end.
#include "ui/gamepadnavigator.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <SDL.h>

using qvrl::ui::GamepadNavigator;

namespace {

const char* const kGuid = "03000000de280000ff11000001000000";

void writeMapping(const QString& path, const QByteArray& name)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(kGuid) + "," + name + ",a:b0,b:b1,leftshoulder:b4,rightshoulder:b5,platform:"
            + SDL_GetPlatform() + ",\n");
}

QString mappingName()
{
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(kGuid));
    if (!mapping)
        return QString();
    const QString name = QString::fromUtf8(mapping).section(QLatin1Char(','), 1, 1);
    SDL_free(mapping);
    return name;
}

} // namespace

class TestGamepadNavigator : public QObject {
    Q_OBJECT
private slots:
    void mappingsInListOrderAndSubsystemGivenBack()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath("bin/gamecontrollerdb.txt");
        const QString second = dir.filePath("gamecontrollerdb.txt");
        QDir().mkpath(dir.filePath("bin"));
        writeMapping(first, "Pad From Tools");
        writeMapping(second, "Pad From Data");
        {
            GamepadNavigator navigator({first, dir.filePath("missing.txt"), second}, nullptr);
            if (!navigator.isActive())
                QSKIP("the gamepad library cannot start here");
            QCOMPARE(QByteArray(SDL_GetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS")), QByteArray("1"));
            // The later file of the list has the last word on a pad both describe.
            QCOMPARE(mappingName(), QString("Pad From Data"));
            QCOMPARE(navigator.statusText(), QString("manettes connectées : 0"));
            const auto timers = navigator.findChildren<QTimer*>();
            QCOMPARE(timers.size(), 1);
            QVERIFY(timers.first()->isActive());
            QCOMPARE(timers.first()->interval(), 16);
            QVERIFY(SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0);
        }
        QCOMPARE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), Uint32(0));

        GamepadNavigator onlyTools({first, dir.filePath("missing.txt")}, nullptr);
        QVERIFY(onlyTools.isActive());
        QCOMPARE(mappingName(), QString("Pad From Tools"));
    }
};

QTEST_GUILESS_MAIN(TestGamepadNavigator)
#include "tst_gamepadnavigator.moc"
