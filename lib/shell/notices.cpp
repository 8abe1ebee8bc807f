/*
 * Shows the configured notices: the home text in a dialog that remembers what was closed, the home
 * and shop texts together on request, and the link of the notice bar. For the home text,
 * showHomePopupNotice decides, waits until no other dialog is open, and opens its own; a detached
 * task then waits for the closing, stores the text and follows the link if the user agreed. The
 * hidden flag and the showing mark live in the HomePageState. The page can be destroyed during a
 * wait, so it is held by QPointer and looked up again afterwards.
 */
#include "shell/notices.h"

#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/config/remote_config.h"
#include "core/l10n/locale_service.h"
#include "core/storage/preference_keys.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_storage.h"
#include "shell/notice_keys.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/ui_constants.h"

#include <QPointer>

namespace zatra {
namespace {

// Taken from the configuration once per notice, so the dialog and the work after its closing agree
// on text and link even if the configuration changes in between.
struct HomeNotice {
    QString text;
    QString link;
    bool canOpen = false;
};

// Null for a page that has been destroyed as well as for a widget that is no HomePageState.
HomePageState *stateOf(const QPointer<QWidget> &home) { return home ? dynamic_cast<HomePageState *>(home.data()) : nullptr; }

// The page's flag, read from the preferences the first time it is asked.
bool hiddenFlag(HomePageState &state)
{
    HomeNoticeState &notice = state.homeNotice();
    if (!notice.hidden) {
        const auto prefs = AppContext::preferences();
        // Without preferences or a stored value the answer is false, and it is kept like any
        // other, so the preferences are not asked again.
        notice.hidden = prefs && prefs->getBool(prefkey::hideHomeNotice).value_or(false);
    }
    return *notice.hidden;
}

void storeHidden(HomePageState &state, bool hidden)
{
    // Set before the preferences and independently of them, so hiddenFlag gives the new value even
    // when nothing can be stored.
    state.homeNotice().hidden = hidden;
    if (const auto prefs = AppContext::preferences()) prefs->setBool(prefkey::hideHomeNotice, hidden);
}

void onNotShowAgainChanged(const QPointer<QWidget> &home, bool value)
{
    if (HomePageState *state = stateOf(home)) storeHidden(*state, value);
}

PopupDialog *homeNoticeDialog(const QPointer<QWidget> &home, const HomeNotice &notice)
{
    // onHomeNoticeClosed takes this back; a dialog made here but not followed by that call would
    // leave the page marked as showing.
    if (HomePageState *state = stateOf(home)) state->homeNotice().showing = true;
    auto *dialog = new PopupDialog([home, notice] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.title = locale.translate(notice_keys::homeTitle);
        options.message = notice.text;
        options.textAlign = std::nullopt;
        // With an openable link the button leads to it, so a close icon is added as the way out
        // without following it. Without one the button merely dismisses.
        options.dismissText = locale.translate(notice.canOpen ? notice_keys::redirect : ui_keys::popupDismiss);
        options.showCloseIcon = notice.canOpen;
        HomePageState *state = stateOf(home);
        options.checkboxValue = state && hiddenFlag(*state);
        options.checkboxLabel = locale.translate(notice_keys::notShowAgain);
        options.onCheckboxChanged = [home](bool value) { onNotShowAgainChanged(home, value); };
        return options;
    });
    dialog->setObjectName(QStringLiteral("HomeNoticeDialog"));
    return dialog;
}

// Runs for every way of closing: the text counts as closed whatever the answer was. The parameters
// are values because the coroutine goes on after its starter has returned, when references could
// dangle.
QCoro::Task<> onHomeNoticeClosed(QPointer<QWidget> home, HomeNotice notice, QVariant answer)
{
    // Not awaited: the keyring keeps the order of its work on a key, so a later read sees this.
    detach(secureWrite(securekey::homeNotice, notice.text));
    if (HomePageState *state = stateOf(home)) state->homeNotice().showing = false;
    // The type is checked first because QVariant::toBool also turns other kinds, such as a
    // non-zero number, into true. Only a real true opens the link.
    const bool confirmed = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    if (!notice.canOpen || !confirmed) co_return;
    LinkOptions options;
    options.type = notice_keys::launchHomeNotice;
    co_await launchLink(notice.link, options);
}

QCoro::Task<> awaitHomeNoticeClosed(QPointer<QWidget> home, HomeNotice notice, ModalHandle dialog)
{
    const QVariant answer = co_await dialog.result();
    co_await onHomeNoticeClosed(home, notice, answer);
}

} // namespace

QCoro::Task<> showHomePopupNotice(QWidget *homeWidget, HomeNoticeOffer offer)
{
    const QPointer<QWidget> home(homeWidget);
    const QString text = remoteText(notice_keys::homePopup);
    if (text.isEmpty()) {
        // Forgetting the last closed text lets the same notice count as new if it is configured
        // again later.
        co_await secureWrite(securekey::homeNotice, QString());
        co_return;
    }
    HomePageState *state = stateOf(home);
    if (!state) co_return;
    // With the flag off and onlyIfNew false the stored text is not consulted, so a notice that was
    // closed before is shown again.
    if (offer.onlyIfNew || hiddenFlag(*state)) {
        const SecureReadResult closed = co_await secureReadResult(securekey::homeNotice);
        // A keyring that cannot answer keeps the user's choice rather than wiping it.
        if (closed.state == SecureReadResult::State::Unavailable) co_return;
        if (closed.state == SecureReadResult::State::Present && closed.value == text) co_return;
        // The pointer from before the read may be stale by now, so it is fetched anew.
        state = stateOf(home);
        if (!state) co_return;
        // Reached only with a text other than the last one closed. The user's choice was about the
        // old text, so the dialog's checkbox starts unticked.
        storeHidden(*state, false);
    }
    HomeNotice notice;
    notice.text = text;
    notice.link = remoteText(notice_keys::homePopupLink);
    notice.canOpen = canOpenLink(notice.link);
    // One dialog at a time: a notice that finds another one open comes after it.
    const QPointer<Navigator> shownOn(Navigator::of(home));
    const bool free = co_await untilNoModalOpen(shownOn);
    // The wait can be long: the page may have been destroyed or may no longer be shown, and then
    // the notice is dropped. Nothing is stored in that case, so the text does not count as closed.
    state = stateOf(home);
    if (!free || !state || !state->homeShown()) co_return;
    Navigator *navigator = Navigator::of(home);
    if (!navigator) co_return;
    const ModalHandle dialog = navigator->openModal(homeNoticeDialog(home, notice));
    // Awaiting the closing here would hold the caller until the user answers.
    detach(awaitHomeNoticeClosed(home, notice, dialog));
}

PopupDialog *noticesDialog(const QString &homeText, const QString &shopText)
{
    // Empty texts are left out, so one configured text gives one paragraph and none gives the
    // "no_notice" line.
    QStringList texts;
    for (const QString &text : {homeText, shopText})
        if (!text.isEmpty()) texts.append(text);
    auto *dialog = new PopupDialog([texts] {
        const LocaleService &locale = localeServiceOf();
        PopupOptions options;
        options.title = locale.translate(notice_keys::contactTitle);
        options.textAlign = std::nullopt;
        options.paragraphs = texts.isEmpty() ? QStringList{locale.translate(notice_keys::noNotice)} : texts;
        return options;
    });
    dialog->setObjectName(QStringLiteral("NoticesDialog"));
    return dialog;
}

void showNotices(QWidget *context)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator) return;
    navigator->openModal(noticesDialog(remoteText(notice_keys::homePopup), remoteText(notice_keys::shopPopup)));
}

void openHomeNoticeBarLink(QWidget *context)
{
    const QString link = remoteText(notice_keys::homeNoticeBarLink);
    if (link.isEmpty()) return;
    LinkOptions options;
    options.context = context;
    options.type = notice_keys::launchNoticeBar;
    // The function returns at once; opening the link goes on by itself.
    detach(openLink(link, options));
}

} // namespace zatra
