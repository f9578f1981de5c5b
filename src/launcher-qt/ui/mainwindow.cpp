#include "ui/mainwindow.h"

#include "core/appcontext.h"
#include "ui/gamepadnavigator.h"
#include "ui/secretshortcut.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace qvrl::ui {

MainWindow::MainWindow(AppContext& context, GamepadNavigator* nav, SecretShortcut* sc, QWidget* parent)
    : QMainWindow(parent), ctx(context), navigator(nav), shortcut(sc)
{
    setWindowTitle(QStringLiteral("QVR Launcher"));
    const QString icon = ctx.covers.resolveImage({QStringLiteral("launcher_icon")});
    if (!icon.isEmpty())
        setWindowIcon(QIcon(icon));

    auto* root = new QWidget(this);
    root->setObjectName(QStringLiteral("root"));
    auto* layout = new QVBoxLayout(root);

    auto* topBar = new QWidget(root);
    topBar->setObjectName(QStringLiteral("topBar"));
    auto* top = new QVBoxLayout(topBar);
    auto* title = new QLabel(QStringLiteral("QVR Launcher"), topBar);
    title->setObjectName(QStringLiteral("appTitle"));
    auto* subtitle = new QLabel(QStringLiteral("Reconstruction native des ISO PS2 · sans émulation"), topBar);
    subtitle->setObjectName(QStringLiteral("appSubtitle"));
    top->addWidget(title);
    top->addWidget(subtitle);
    layout->addWidget(topBar);
    layout->addStretch(1);

    setCentralWidget(root);
    resize(1280, 800);
}

MainWindow::~MainWindow() = default;

} // namespace qvrl::ui
