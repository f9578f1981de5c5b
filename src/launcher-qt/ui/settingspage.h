#pragma once
// The "Paramètres" page: every control is bound to one key of the settings
// document and writes it at once through the settings manager, then raises
// changed(key); the main window saves the file and applies the value. Buttons
// that act beyond one key only raise signals.

#include "ui/viewmodels.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace qvrl {
class SettingsManager;
}

namespace qvrl::ui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsManager& settings, QWidget* parent = nullptr);

    // Every control shows the stored value again; raises nothing.
    void reload();
    // The version row: the selected game's title, its projects and the current one.
    void setVersions(const QString& gameTitle, const QList<VersionChoice>& versions, const QString& currentId);
    void setDiagnostic(const QString& text);
    void focusDefault();

signals:
    void changed(QString key);
    void resetRequested();
    void clearCacheRequested();
    void openDataFolderRequested();
    void openLogsRequested();
    void versionChosen(QString projectId);
    void back();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using Options = QList<std::pair<QString, QJsonValue>>;
    // What a stored value means once the program reads it: the option in force.
    using InForce = std::function<QJsonValue(const QJsonValue&)>;

    QVBoxLayout* addCategory(const QString& title, const QString& description);
    void addCombo(QVBoxLayout* layout, const QString& key, const QString& label, const Options& options,
                  const QString& hint, InForce inForce = {}, bool showUnlistedValue = false);
    void addCheck(QVBoxLayout* layout, const QString& key, const QString& label, const QString& hint);
    void addSpin(QVBoxLayout* layout, const QString& key, const QString& label, int minimum, int maximum, int step,
                 const QString& specialText, const QString& suffix, const QString& hint);
    void addNote(QVBoxLayout* layout, const QString& text);
    // The one write path: nothing is written or raised when the value is the
    // stored one or the settings manager refuses it.
    void store(const QString& key, const QJsonValue& value);
    void chooseIsoFolder();

    SettingsManager& settings;
    QListWidget* categories = nullptr;
    QStackedWidget* stack = nullptr;
    std::vector<std::function<void()>> reloaders;
    QLabel* diagnosticLabel = nullptr;
    QLabel* versionLabel = nullptr;
    QComboBox* versionCombo = nullptr;
    QLineEdit* isoFolderEdit = nullptr;
    QLineEdit* shortcutEdit = nullptr;
};

} // namespace qvrl::ui
