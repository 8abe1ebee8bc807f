/*
 * Builds the about page as one scrolling column and keeps its texts, button and panel in step with
 * the language and the account. The constructor lays out empty widgets, and rebuildPage fills them
 * in, so it can run again at no cost to the layout. The logo arrives separately through a
 * coroutine that may outlive the page. The diagnostics panel is the one widget added and removed
 * later, by placePanel.
 */
#include "shell/about_page.h"

#include "account/account_service.h"
#include "core/analytics/analytics_service.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/shell_seam.h"
#include "shell/update_check.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/scroll_hint_view.h"
#include "ui/view_services.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace zatra {
namespace {

constexpr int logoSide = 150;
constexpr int sideMargin = 24;
constexpr int gapAfterLogo = 30;
constexpr int gapAfterVersion = 40;
constexpr int gapAfterIntent = 30;
constexpr int versionTextSize = 20;
constexpr int intentTextSize = 16;
constexpr int checkButtonHeight = 50;
const QString versionKey = QStringLiteral("version_current");
const QString intentKey = QStringLiteral("app_intent");
const QString checkKey = QStringLiteral("update_check");
const QString checkUpdateEvent = QStringLiteral("check_update");

QLabel *textLabel(const QString &name, int pixelSize, QFont::Weight weight)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    // Translated texts are shown as written, so characters that look like markup are not
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

} // namespace

// The column is created before the delegated constructor runs, because the base class needs it for
// the scroll view and m_column needs it as the layout's owner.
AboutPage::AboutPage(engine::Completer<QString> logo, QWidget *parent) : AboutPage(new QWidget, std::move(logo), parent) {}

AboutPage::AboutPage(QWidget *column, engine::Completer<QString> logo, QWidget *parent)
    : PageScaffold(new ScrollHintView(column), ScaffoldOptions{.title = QString()}, parent), m_column(new QVBoxLayout(column)),
      m_logo(new QLabel), m_version(textLabel(QStringLiteral("aboutVersion"), versionTextSize, QFont::Bold)),
      m_intent(textLabel(QStringLiteral("aboutIntent"), intentTextSize, QFont::Normal)), m_check(new QPushButton)
{
    setObjectName(page_names::aboutPage);
    column->setAutoFillBackground(false);
    m_column->setContentsMargins(sideMargin, 0, sideMargin, sideMargin);
    m_column->setSpacing(0);
    m_logo->setObjectName(QStringLiteral("aboutLogo"));
    m_logo->setFixedHeight(logoSide);
    m_logo->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_logo);
    m_column->addSpacing(gapAfterLogo);
    m_column->addWidget(m_version);
    m_column->addSpacing(gapAfterVersion);
    m_column->addWidget(m_intent);
    m_column->addSpacing(gapAfterIntent);
    m_check->setObjectName(QStringLiteral("updateCheckButton"));
    styleFilledButton(m_check);
    m_check->setFixedHeight(checkButtonHeight);
    m_column->addWidget(m_check);
    // The stretch has to stay the last item: placePanel inserts at count() - 1, which with these 8
    // items is index 7, and so pushes the stretch down to index 8. Anything added after it would
    // end up below the panel.
    m_column->addStretch();
    connect(m_check, &QPushButton::clicked, this, &AboutPage::checkPressed);
    watchService<AccountService>();
    watchLocale();
    rebuildNow();
    detach(showLogo(std::move(logo)));
}

QCoro::Task<> AboutPage::showLogo(engine::Completer<QString> logo)
{
    // The page can be destroyed while the path is still pending, so after the co_await no member
    // may be touched until this pointer has been checked.
    QPointer<AboutPage> self(this);
    const QString path = co_await logo.future();
    if (!self) co_return;
    const std::optional<QImage> image = loadAssetImage(path);
    // Without a usable image the label stays empty but keeps its fixed height, so the texts below
    // don't move.
    if (!image || image->isNull()) co_return;
    // The image is fitted inside the square with its proportions kept: 300 by 200 becomes 150 by
    // 100, centred by the label's alignment.
    m_logo->setPixmap(QPixmap::fromImage(image->scaled(QSize(logoSide, logoSide), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void AboutPage::rebuildPage()
{
    const LocaleService &texts = locale();
    m_version->setText(texts.translate(versionKey, {{QStringLiteral("version"), AppConfig::appVersion()}}));
    m_intent->setText(texts.translate(intentKey));
    m_check->setText(texts.translate(checkKey));
    m_check->setVisible(!RemoteState::appReviewMode);
    placePanel();
}

void AboutPage::placePanel()
{
    const auto *account = viewService<AccountService>(this);
    const bool admin = account && isAdmin(*account);
    // When the panel's presence already matches the role nothing is touched, so a rebuild for a
    // new language doesn't restart a panel that is at work.
    if (admin == bool(m_panel)) return;
    if (!admin) {
        // Deleting the widget takes it out of the layout and clears the QPointer, so a role that
        // comes back gets a new panel.
        delete m_panel.data();
        return;
    }
    // This may give null; m_panel then stays empty and the next rebuild for an administrator asks
    // again.
    m_panel = shellSeam().diagnosticsPanel(this);
    if (!m_panel) return;
    // Below the rest, above the stretch.
    m_column->insertWidget(m_column->count() - 1, m_panel);
}

void AboutPage::checkPressed()
{
    // A press while a check runs is ignored by the check itself, but still counted.
    detach(checkForUpdate(UpdateCheckOptions{.useRemoteMode = false}));
    logEvent(checkUpdateEvent);
}

} // namespace zatra
