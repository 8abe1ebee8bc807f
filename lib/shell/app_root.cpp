#include "shell/app_root.h"

#include "engine/engine.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace zatra {

void runAppRoot()
{
    // Until the router lands, the root view is the bare brand page.
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("AppRoot"));
    auto *layout = new QVBoxLayout(root);
    auto *title = new QLabel(QStringLiteral("Zatra"), root);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(28);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: #F8B500;"));
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
    engine::Engine::instance().setRootView(root);
}

} // namespace zatra
