#include "app/loading_screen.h"

#include "core/l10n/locale_service.h"
#include "ui/app_theme.h"
#include "ui/view_visibility.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zatra {

// The bar has no title of its own (the brand name is the body's) but keeps the
// host buttons, so a launch that cannot reach the service can be reset here.
LoadingScreen::LoadingScreen(QWidget *parent) : LoadingScreen(new QWidget, parent) {}

LoadingScreen::LoadingScreen(QWidget *body, QWidget *parent)
    : PageScaffold(body, ScaffoldOptions{.title = QString()}, parent), m_name(new QLabel), m_progress(new QProgressBar), m_error(new QLabel)
{
    setObjectName(QStringLiteral("LoadingScreen"));

    const AppTheme &theme = appTheme();
    auto *name = m_name;
    name->setFont(appFont(34, QFont::Bold));
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.primary.name()));

    m_progress->setObjectName(QStringLiteral("launchProgress"));
    m_progress->setRange(0, 0);
    pauseStyleAnimationsWhileHidden(m_progress);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(200, 4);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                                  .arg(theme.swatch.value(100).name(), theme.colors.primary.name()));

    m_error->setObjectName(QStringLiteral("launchError"));
    m_error->setFont(appFont(14));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.error.name()));
    m_error->hide();

    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(24);
    layout->addStretch(3);
    layout->addWidget(name);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    layout->addWidget(m_error);
    layout->addStretch(4);
    watchLocale();
    rebuildNow();
}

void LoadingScreen::rebuildPage() { m_name->setText(locale().appDisplayName()); }

void LoadingScreen::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

} // namespace zatra
