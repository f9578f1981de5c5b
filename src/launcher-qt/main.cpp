// The launcher's entry: lays out the data folder, starts the toolkit, builds the
// service bundle, opens the main window, then reports what went wrong on the way.

#include "core/appcontext.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/writecheck.h"
#include "ui/testhooks.h"
#include "ui/textbreaks.h"
#include "core/toolset.h"
#include "ui/boxicons.h"
#include "ui/gamepadnavigator.h"
#include "ui/mainwindow.h"
#include "ui/screenfit.h"
#include "ui/secretshortcut.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace {

// The scale must be in the environment before the application object exists.
void applyScaleFactor(const QString& dataRoot)
{
    qvrl::SettingsManager early(qvrl::paths::settingsPath(dataRoot));
    early.load(nullptr);
    const qvrl::SettingSpec scale = qvrl::SettingsManager::spec(qvrl::settingkeys::scalePercent);
    const int percent = early.value(scale.key).toInt(0);
    if (percent >= scale.minimum && percent <= scale.maximum && percent != scale.defaultValue.toInt()
        && !qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", QByteArray::number(percent / 100.0, 'f', 2));
}

// The toolkit's own texts (the file dialog, the buttons of a box, the menu of a
// text field) in the program's language. Without the system's translations
// they stay English, and the launcher goes on: the warning to log, empty when
// they were found. Loaded before the log is open, for the first box.
QString loadToolkitTranslations(QTranslator& translator)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator.load(QStringLiteral("qtbase_fr"), folder)) {
        QCoreApplication::installTranslator(&translator);
        return QString();
    }
    return QStringLiteral("traductions de Qt introuvables dans %1 : les fenêtres de Qt restent en anglais").arg(folder);
}

// The start-up boxes show error texts that carry paths and file contents: plain
// text, so that nothing in them is read as markup, fitted to the screen.
void startupBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    qvrl::ui::FittedBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    box.exec();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace qvrl;

    const QString dataRoot = paths::dataRoot();
    QString dataError;
    const bool dataOk = paths::ensureDataDirs(dataRoot, &dataError);

    applyScaleFactor(dataRoot);

    QApplication app(argc, argv);
    QTranslator toolkitTexts;
    const QString untranslated = loadToolkitTranslations(toolkitTexts);
    QApplication::setApplicationName(QStringLiteral("QVR Launcher"));
    QApplication::setApplicationVersion(QStringLiteral("dev"));
    QGuiApplication::setDesktopFileName(QStringLiteral("qvr-launcher"));
    // Under the theme's sheet, for every widget and box the program makes.
    QApplication::setStyle(new ui::BoxIconStyle);
    testhooks::install();
    ui::keepBreaksOffTheClipboard();

    if (!dataOk) {
        startupBox(nullptr, QMessageBox::Critical, QStringLiteral("QVR Launcher"),
                   QStringLiteral("Dossier de données inutilisable :\n%1").arg(dataError));
        return 1;
    }

    Logger& log = Logger::instance();
    log.open(paths::logsDir(dataRoot), 5242880);
    if (!untranslated.isEmpty())
        log.log(int(LogLevel::Warning), QStringLiteral("ui"), untranslated);

    int code = 0;
    {
        AppContext ctx(dataRoot);

        QString settingsError;
        if (!ctx.settings.load(&settingsError))
            log.log(int(LogLevel::Warning), QStringLiteral("settings"),
                    settingsError + QStringLiteral(" (valeurs par défaut utilisées, fichier conservé)"));

        log.setLevel(parseLogLevel(ctx.settings.value(settingkeys::logLevel).toString(),
                                   int(LogLevel::Info)));
        log.log(int(LogLevel::Info), QStringLiteral("ui"),
                QStringLiteral("QVR Launcher %1, données %2").arg(QStringLiteral("dev"), dataRoot));

        Theme::apply(app, ctx.settings.value(settingkeys::theme).toString(),
                     paths::userStylePath(dataRoot));

        // Folders that already exist are no proof that anything can be saved in
        // them: a read-only or full data folder would drop every later save
        // without a word.
        QString unwritable;
        QString writeReason;
        if (!canWriteIn(paths::temporaryDir(dataRoot), &writeReason)) {
            unwritable = unwritableDataFolderText(dataRoot, writeReason) + QLatin1Char('.');
            log.log(int(LogLevel::Warning), QStringLiteral("ui"), unwritable);
        }

        QString libraryError;
        if (!ctx.library.load(&libraryError))
            log.log(int(LogLevel::Warning), QStringLiteral("library"), libraryError);

        const QString appDir = QCoreApplication::applicationDirPath();
        ctx.covers.setExtraDirs({appDir + QStringLiteral("/assets"),
                                 appDir + QStringLiteral("/../share/qvr-launcher/assets"),
                                 QStringLiteral("/src/launcher-qt/assets")});

        ctx.tools = ToolSet::discover(appDir, &ctx.toolsError);
        if (!ctx.toolsError.isEmpty())
            log.log(int(LogLevel::Warning), QStringLiteral("tools"), ctx.toolsError);

        ui::SecretShortcut shortcut(nullptr);
        app.installEventFilter(&shortcut);

        ui::GamepadNavigator navigator({paths::gamepadMappingsPath(ctx.tools.binDir),
                                        paths::gamepadMappingsPath(dataRoot)},
                                       nullptr);
        {
            ui::MainWindow window(ctx, &navigator, &shortcut, nullptr);
            window.show();
            testhooks::windowShown(&window);

            if (!unwritable.isEmpty())
                startupBox(&window, QMessageBox::Warning, QStringLiteral("Dossier de données"),
                           unwritable + QStringLiteral("\nLe lanceur démarre, mais ce que vous changez ne sera pas "
                                                       "enregistré."));
            if (!libraryError.isEmpty())
                startupBox(&window, QMessageBox::Warning, QStringLiteral("Bibliothèque"), libraryError);
            if (!settingsError.isEmpty())
                startupBox(&window, QMessageBox::Warning, QStringLiteral("Paramètres"),
                           QStringLiteral("%1\nLes valeurs par défaut sont utilisées ; le fichier n'est pas "
                                          "remplacé tant que vous ne modifiez rien.")
                               .arg(settingsError));

            testhooks::beforeEventLoop();
            code = app.exec();
        }
        // The navigator and the shortcut end here, after the window that points to
        // them, then the error texts and the bundle.
    }
    return code;
}
