/*
 * Drives the referral page as a user would, by clicks on its buttons, plan rows, share sheet and
 * popups, and checks the requests, events, clipboard and files that result. Plans, balance and
 * exchanges come from the rig's devserver, where they share one path and are told apart by a
 * command, so answers are scripted per command. Most tests sign in, open the page, which waits for
 * its plan rows, and then act. An answer the page needs at opening has to be scripted before that.
 * The mail handler, ads, Downloads folder and file manager are replaced so that nothing leaves the
 * test.
 */
#include "account/account_service.h"
#include "account/guest_dialogs.h"
#include "account/referral_page.h"
#include "account/share_action_sheet.h"
#include "app/app_root.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "filemanager/file_manager.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/placement_ads.h"
#include "support/qr_image_check.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "support/url_catcher.h"
#include "ui/confirm_dialog.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"
#include "ui/qr_code_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QUrlQuery>

using namespace zatra;
using namespace std::chrono_literals;
using zatra::test::fieldOf;

namespace {

const QString invite = QStringLiteral("https://www.zatra.example/invite");
const QString imageFile = QStringLiteral("zatra_qr_code.png");

QString compact(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// A point plan of the price reply whose price object holds points as given (none: no "points").
QJsonObject pointPlan(const QString &pid, const QString &name, int weight, const QJsonValue &points)
{
    // An undefined value leaves the key out, giving an empty price object. That differs from a
    // points value that is there but cannot be read.
    QJsonObject price;
    if (!points.isUndefined()) price.insert(QStringLiteral("points"), points);
    // The price goes into the plan as JSON text, not as a nested object, so points of 155 are sent
    // as the string {"points":155}.
    return {{QStringLiteral("pid"), pid},
            {QStringLiteral("method"), QStringLiteral("point")},
            {QStringLiteral("name"), name},
            {QStringLiteral("weight"), weight},
            {QStringLiteral("price"), compact(price)}};
}

QString priceReply(const QJsonArray &plans)
{
    return compact({{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("prices"), plans}});
}

QString downloads() { return qEnvironmentVariable("HOME") + QStringLiteral("/Downloads"); }

// The desktop's file manager on the test's own session bus: records what it was asked to show.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // A connection with a name of its own is separate from the application's shared session
    // connection, so the app's call crosses the bus as it would to another process.
    FileManagerStandIn() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-file-manager"))) {}
    // Gives the service name back, so that a following data row that expects no file manager
    // really finds none.
    ~FileManagerStandIn() override
    {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("test-file-manager"));
    }

    // The object is registered before the service name, so a caller that finds the name also finds
    // something to call. False when the bus or either registration fails.
    bool start()
    {
        return m_bus.isConnected()
               && m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

    // One entry for each call received, holding the URIs of that call.
    QList<QStringList> shown;

public Q_SLOTS:
    // The slot's name and parameters are the D-Bus method itself, exported under the interface
    // named in the class info. Renaming it or changing a parameter type would make the call fail.
    // The second argument is the startup id, which is not needed here.
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }

private:
    QDBusConnection m_bus;
};

} // namespace

// The referral page, its share sheet and the points exchange on a shown app
// root with the real account and plan services against the devserver over
// TLS; the Downloads folder lies in the test's own HOME and the file manager
// is a stand-in on the test's own session bus.
class TstReferralPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;
    // Set only by the test that looks at ads and null in the others.
    std::unique_ptr<test::PlacementAds> m_ads;
    // Belongs to the test object and not to the rig, so it lives across tests and init has to
    // empty it.
    test::UrlCatcher m_mail;

    Navigator *navigator() const { return m_rig->navigator(); }
    // Null unless the referral page is on top, and most helpers below use it unchecked, so they
    // need openPage first.
    ReferralPage *page() const { return qobject_cast<ReferralPage *>(navigator()->topPage()); }
    QStringList modals() const { return test::modalNames(navigator()); }
    // The method parameter of the share events logged so far. An empty list shows that no share
    // was recorded.
    QStringList shareEvents() const { return m_rig->eventParameters(QStringLiteral("share"), QStringLiteral("method")); }
    QWidget *qrCard() const { return page()->findChild<QWidget *>(QStringLiteral("qrCard")); }
    QString balance() const { return page()->findChild<QLabel *>(QStringLiteral("pointsBalance"))->text(); }
    QPushButton *button(const char *name) const { return page()->findChild<QPushButton *>(QLatin1String(name)); }
    QList<QRadioButton *> choices() const { return page()->findChildren<QRadioButton *>(QStringLiteral("planChoice")); }
    // Only a direct child of the navigator is taken as the bar. An empty result means that no bar
    // is up.
    QString snackText() const
    {
        const auto *bar = navigator()->findChild<QWidget *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly);
        return bar ? bar->findChild<QLabel *>(QStringLiteral("snackText"))->text() : QString();
    }

    // Opens the page and waits for its point plans.
    ReferralPage *openPage()
    {
        // Null when the page does not open or when no plan row appears in time. The callers check
        // the result, and after that the rows can be read at once.
        if (!m_rig->open(route_names::share)) return nullptr;
        return test::waitUntil([this] { return !choices().isEmpty(); }) ? page() : nullptr;
    }

    // Each plan row as its name, then "|" and the price when it shows one.
    QStringList planRows() const
    {
        QStringList rows;
        for (QWidget *row : page()->findChildren<QWidget *>(QStringLiteral("planRow"))) {
            QString text = row->findChild<QRadioButton *>()->text();
            if (const auto *price = row->findChild<QLabel *>(QStringLiteral("planPrice"))) text += QLatin1Char('|') + price->text();
            rows.append(text);
        }
        return rows;
    }

    // The fallback text is not empty because an empty pid is a real value: a plan without a pid
    // can be the selected one.
    QString selectedPid() const
    {
        for (QRadioButton *choice : choices())
            if (choice->isChecked()) return choice->property("pid").toString();
        return QStringLiteral("<none>");
    }

    // Clicks 5 pixels from the left edge at half height, where the indicator is. A radio button
    // takes clicks only on its indicator and label, which may end before the middle of a wide row.
    // A pid that no row has clicks nothing.
    void choose(const QString &pid)
    {
        for (QRadioButton *choice : choices())
            if (choice->property("pid").toString() == pid) QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(5, choice->height() / 2));
    }

    // The exchange button, then the confirmation's answer; the confirmation when it came.
    ConfirmDialog *tapExchange()
    {
        QTest::mouseClick(button("exchangeButton"), Qt::LeftButton);
        // The popup is handed back unanswered: each test clicks confirm or cancel itself, after
        // checking that it came.
        return test::waitForTopModal<ConfirmDialog>(navigator());
    }

    // Works only for a signed-in user. A visitor's click on the same button brings the account
    // dialog instead, which is why aVisitor clicks it directly.
    ShareActionSheet *openSheet()
    {
        QTest::mouseClick(button("shareButton"), Qt::LeftButton);
        return test::waitForTopModal<ShareActionSheet>(navigator());
    }

    // Takes the options by object name, which is also the name tapOption finds them by. The
    // sheet's close icon is a button too and is left out.
    QStringList optionsOf(const ShareActionSheet *sheet) const
    {
        QStringList names;
        for (const QAbstractButton *option : sheet->findChildren<QAbstractButton *>())
            if (option->objectName() != QLatin1String("closeIcon")) names.append(option->objectName());
        return names;
    }

    void tapOption(ShareActionSheet *sheet, const QString &name)
    {
        QTest::mouseClick(sheet->findChild<QAbstractButton *>(name), Qt::LeftButton);
    }

private Q_SLOTS:
    // The language, the link and the folder are set after the rig has started and before any page
    // opens. Waiting for a translated title makes sure that later text comparisons see English.
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_rig->root()->localeService()->setLanguage(QStringLiteral("en"));
        QTRY_COMPARE(translated(QStringLiteral("share_title")), QStringLiteral("Invite friends"));
        appConfig().remoteConfig.insert(QStringLiteral("referral_link"), invite);
        // Sends mailto links to the catcher, so no mail program starts and the tests can read the
        // URL.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_mail, "open");
        m_mail.opened.clear();
        // Points Downloads back at its usual place, since one row of sharingTheCard moves it to a
        // path that cannot exist.
        QVERIFY(test::useDownloads(QStringLiteral("Downloads")));
    }

    // The handler is removed first, so that no link can reach the catcher between tests. Deleting
    // the folder lets the next test count on finding only the file it saved itself.
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        m_ads.reset();
        m_rig.reset();
        QDir(downloads()).removeRecursively();
    }

    void theLinkCarriesTheUidEncoded_data()
    {
        QTest::addColumn<QString>("configured"); // "-": none
        QTest::addColumn<QString>("uid");        // "-": none
        QTest::addColumn<QString>("link");
        // Characters with a meaning in a query are percent-encoded: & becomes %26, = becomes %3D
        // and the space %20. Unencoded, the uid a&b=c d would split into the fields u and b.
        QTest::newRow("a field of its own") << invite << "a&b=c d" << invite + "?u=a%26b%3Dc%20d";
        // A link needs both halves. With either the configured address or the uid missing, the
        // result is an empty string and not a half-built link.
        QTest::newRow("no link") << "-"
                                 << "10001"
                                 << "";
        QTest::newRow("no uid") << invite << "-"
                                << "";
    }

    void theLinkCarriesTheUidEncoded()
    {
        QFETCH(QString, configured);
        QFETCH(QString, uid);
        QFETCH(QString, link);
        // Turns the dash into an absent optional, which the tested function takes as not
        // configured or not signed in.
        const auto given = [](const QString &value) { return value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value); };
        QCOMPARE(referralLink(given(configured), given(uid)), link);
    }

    // No QR card; sharing asks for an account; exchanging with no points
    // shows the ad and nothing more, although the button stays enabled.
    void aVisitor()
    {
        // Stands in for the ad shown at the redeem_point placement and records what was shown. It
        // is made before the page opens, so it is there when the button is tapped.
        m_ads = std::make_unique<test::PlacementAds>(QStringList{QStringLiteral("redeem_point")});
        QVERIFY(openPage());
        // isVisibleTo asks whether the card would be shown within the page, whether or not the
        // window itself is on the screen.
        QVERIFY(!qrCard()->isVisibleTo(page()));
        QCOMPARE(balance(), QStringLiteral("0"));
        QTest::mouseClick(button("shareButton"), Qt::LeftButton);
        auto *dialog = test::waitForTopModal<AccountRequiredDialog>(navigator());
        QVERIFY(dialog);
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(navigator()->modalCount(), 0);

        QVERIFY(button("exchangeButton")->isEnabled());
        QTest::mouseClick(button("exchangeButton"), Qt::LeftButton);
        QTRY_COMPARE(m_ads->shown, QStringList{"redeem_point"});
        // Gives a popup that would follow the ad a chance to open before the test says there is
        // none.
        QCoreApplication::processEvents();
        QCOMPARE(modals(), QStringList());
        QCOMPARE(m_rig->commands("exchange").size(), size_t(0));
    }

    // The price shows only for "points" in whole tenths; the first plan is
    // chosen until another row is.
    void planRowsAndTheirChoice()
    {
        // The plans go through the shapes points can take: a whole number, plain text, a real
        // number, a real number written as text, nothing, and a whole number as text.
        m_rig->script(
            "/light/dispatch/v2",
            priceReply({pointPlan("1", "Whole", 1, 155), pointPlan("2", "Text", 2, QStringLiteral("abc")), pointPlan("3", "Real", 3, 15.5),
                        pointPlan("4", "Written real", 4, QStringLiteral("150.0")), pointPlan("5", "Without", 5, QJsonValue::Undefined),
                        pointPlan("6", "Whole text", 6, QStringLiteral("9"))}),
            "price");
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        // Points are counted in tenths and the remainder is dropped: 155 shows as 15, and the text
        // 9 as 0. Values that are not whole, such as 15.5 or the text 150.0, leave the row without
        // a price but still choosable.
        QCOMPARE(planRows(), (QStringList{"Whole|15 Points", "Text", "Real", "Written real", "Without", "Whole text|0 Points"}));
        QCOMPARE(selectedPid(), QStringLiteral("1"));
        choose(QStringLiteral("3"));
        QTRY_COMPARE(selectedPid(), QStringLiteral("3"));
        QCOMPARE(choices().size(), 6);
    }

    // The plan chosen at first is one the points pay for; the confirmation names it with its price.
    void thePreselectedPlanIsAffordable_data()
    {
        QTest::addColumn<QJsonArray>("plans");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("named"); // the confirmation's plan line
        // With 60 points, 3800 tenths are 380 and too many, while 500 tenths are 50 and within
        // reach. The week is taken although the day would be cheaper, as the first match in order
        // wins.
        QTest::newRow("the first the points pay for")
            << QJsonArray{pointPlan("1", "Quarter", 1, 3800), pointPlan("2", "Week", 2, 500), pointPlan("3", "Day", 3, 200)} << "2"
            << "Week for 50 points";
        // 380 and 150 points are both more than 60, so the choice falls back to the first plan and
        // the row list is not left without a selection.
        QTest::newRow("none paid for: the first") << QJsonArray{pointPlan("1", "Quarter", 1, 3800), pointPlan("2", "Month", 2, 1500)} << "1"
                                                  << "Quarter for 380 points";
        // An unreadable price is not taken as zero, which would have made the first plan look
        // free. The choice moves on to the day, at 20 points.
        QTest::newRow("a price that does not read counts for none")
            << QJsonArray{pointPlan("1", "Odd", 1, QStringLiteral("abc")), pointPlan("2", "Day", 2, 200)} << "2"
            << "Day for 20 points";
    }

    // The choice is checked twice, in the rows and in the confirmation opened without touching
    // them, so both must go by the same plan. Cancelling leaves the test without an open popup.
    void thePreselectedPlanIsAffordable()
    {
        QFETCH(QJsonArray, plans);
        QFETCH(QString, pid);
        QFETCH(QString, named);
        m_rig->script("/light/dispatch/v2", priceReply(plans), "price");
        // 60 points.
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-new-user")));
        QVERIFY(openPage());
        QCOMPARE(selectedPid(), pid);
        ConfirmDialog *confirm = tapExchange();
        QVERIFY(confirm);
        const QLabel *plan = confirm->findChild<QLabel *>(QStringLiteral("redeemPlanName"));
        QVERIFY(plan);
        QCOMPARE(plan->text(), named);
        QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(navigator()->modalCount(), 0);
    }

    // The two demo users differ in whether they already pay: the new one is on the free plan and
    // the other a VIP.
    void theConfirmationExplainsOnlyToPayingUsers_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("explained");
        QTest::newRow("free") << "demo-new-user" << false;
        QTest::newRow("vip") << "demo-signed-in" << true;
    }

    void theConfirmationExplainsOnlyToPayingUsers()
    {
        QFETCH(QString, token);
        QFETCH(bool, explained);
        QVERIFY(m_rig->signInAs(token));
        QVERIFY(openPage());
        ConfirmDialog *confirm = tapExchange();
        QVERIFY(confirm);
        QStringList texts;
        // The explanation has no name to find it by here, so the texts of the popup's labels are
        // gathered and searched. The title is looked for first, which shows that the labels were
        // really read.
        for (const QLabel *label : confirm->findChildren<QLabel *>()) texts.append(label->text());
        QVERIFY(texts.contains(translated(QStringLiteral("redeem_confirmation_title"))));
        QCOMPARE(texts.contains(translated(QStringLiteral("redeem_confirmation_msg"))), explained);
        QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(navigator()->modalCount(), 0);
        // Cancelling the confirmation must not send the exchange.
        QCOMPARE(m_rig->commands("exchange").size(), size_t(0));
    }

    void exchangeOutcomes_data()
    {
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("exchange"); // the scripted reply; "-": the demo's own, "500": an HTTP failure
        QTest::addColumn<QString>("status");   // the scripted status reply after it; "-": the demo's own
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("titleKey");
        QTest::addColumn<QString>("message"); // "key:" for a translation, "+key" for one it holds, "*" for any
        QTest::addColumn<QString>("points");
        // The demo service carries this one out: the balance falls from 125 to 75, so the plan
        // costs 50 points.
        QTest::newRow("ok") << "301"
                            << "-"
                            << "-"
                            << "RedeemSuccessDialog"
                            << "redeem_success"
                            << ""
                            << "75";
        // Here the demo service itself refuses. This reason has a popup and a text of its own,
        // unlike the other refusals below.
        QTest::newRow("not enough score") << "304"
                                          << "-"
                                          << "-"
                                          << "RedeemWarningDialog"
                                          << "point_insufficient_title"
                                          << "key:point_insufficient_msg"
                                          << "125";
        // A reason the app has no text for is shown word for word.
        QTest::newRow("another reason") << "301"
                                        << R"({"status":"fail","reason":"plan sold out"})"
                                        << "-"
                                        << "RedeemErrorDialog"
                                        << "redeem_failed"
                                        << "plan sold out"
                                        << "125";
        // With nothing to quote, the popup falls back to the general error text and is not left
        // blank. A body that does not parse ends the same way in the next row.
        QTest::newRow("fail without a reason") << "301"
                                               << R"({"status":"fail"})"
                                               << "-"
                                               << "RedeemErrorDialog"
                                               << "redeem_failed"
                                               << "key:unexpected_error"
                                               << "125";
        QTest::newRow("a body that is no JSON object") << "301"
                                                       << "plan sold out"
                                                       << "-"
                                                       << "RedeemErrorDialog"
                                                       << "redeem_failed"
                                                       << "key:unexpected_error"
                                                       << "125";
        // The wording for an HTTP failure is not fixed here; it is enough that the popup says
        // something.
        QTest::newRow("an error map") << "301"
                                      << "500"
                                      << "-"
                                      << "RedeemErrorDialog"
                                      << "redeem_failed"
                                      << "*"
                                      << "125";
        // The service may have exchanged: the page shows the balance it holds, the error says so.
        QTest::newRow("the answer lost") << "301"
                                         << "drop"
                                         << "-"
                                         << "RedeemErrorDialog"
                                         << "redeem_failed"
                                         << "+action_may_have_gone_through"
                                         << "125";
        // The exchange goes through, but the status request after it is refused for its token. The
        // sign-out popup then takes the place of the success popup, because the new balance cannot
        // be fetched.
        QTest::newRow("ok, then an expired token") << "301"
                                                   << R"({"status":"ok"})"
                                                   << R"({"status":"fail","reason":"invalid token"})"
                                                   << "DeviceLoggedOutDialog"
                                                   << "device_logged_out_title"
                                                   << "key:device_logged_out_msg"
                                                   << "125";
    }

    // Through the page: the ad, the confirmation, one exchange request, then
    // one result popup and no loading popup left.
    void exchangeOutcomes()
    {
        QFETCH(QString, pid);
        QFETCH(QString, exchange);
        QFETCH(QString, status);
        QFETCH(QString, dialog);
        QFETCH(QString, titleKey);
        QFETCH(QString, message);
        QFETCH(QString, points);
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        QCOMPARE(balance(), QStringLiteral("125"));
        // The failing answers are bound to the exchange command. Status and price requests use the
        // same path and must go on working.
        if (exchange == QLatin1String("500")) {
            devserver::ScriptedAnswer failing;
            failing.status = 500;
            failing.cmd = "exchange";
            m_rig->server().script("/light/dispatch/v2", failing);
        } else if (exchange == QLatin1String("drop")) {
            devserver::ScriptedAnswer lost;
            lost.closeWithoutAnswer = true;
            lost.cmd = "exchange";
            m_rig->server().script("/light/dispatch/v2", lost);
        } else if (exchange != QLatin1String("-")) {
            m_rig->script("/light/dispatch/v2", exchange, "exchange");
        }
        // Scripted only now, after the sign-in, which needs the demo's own status answer to
        // succeed.
        if (status != QLatin1String("-")) m_rig->script("/light/dispatch/v2", status, "status");
        // From here on the counts cover the exchange alone, so the price count below shows whether
        // the plans were fetched again.
        m_rig->server().clearRequests();
        choose(pid);
        QTRY_COMPARE(selectedPid(), pid);

        ConfirmDialog *confirm = tapExchange();
        QVERIFY(confirm);
        QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
        // Waits until the expected popup is the only modal left, so a loading popup that stayed
        // behind would fail here too.
        QTRY_COMPARE(modals(), QStringList{dialog});
        auto *result = qobject_cast<PopupDialog *>(navigator()->modalContents().constFirst());
        QVERIFY(result);
        QCOMPARE(result->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(), translated(titleKey));
        // value(0) gives an empty string for a popup without paragraphs, which is what the success
        // row expects.
        const QString shown = result->paragraphs().value(0);
        if (message == QLatin1String("*")) QVERIFY(!shown.isEmpty());
        else if (message.startsWith(QLatin1String("key:"))) QCOMPARE(shown, translated(message.mid(4)));
        else if (message.startsWith(u'+')) QVERIFY(result->paragraphs().join(u'\n').contains(translated(message.mid(1))));
        else QCOMPARE(shown, message);

        const auto sent = m_rig->commands("exchange");
        // A dropped reused connection may be tried again by the client.
        if (exchange == QLatin1String("drop")) QVERIFY(!sent.empty());
        else QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(fieldOf(sent[0], "award"), std::string("five"));
        QCOMPARE(fieldOf(sent[0], "pid"), pid.toStdString());
        QCOMPARE(fieldOf(sent[0], "token"), std::string("demo-signed-in"));
        // For the demo's own answer the expected popup tells whether the exchange went through.
        // For a scripted one, the quoted word ok in the body does, which the marks 500 and drop do
        // not contain.
        const bool exchanged =
            exchange == QLatin1String("-") ? dialog == QLatin1String("RedeemSuccessDialog") : exchange.contains(QLatin1String("\"ok\""));
        // The balance is fetched again after a success and also after a lost answer, where the
        // points may be gone. A clear refusal changes nothing on the service, so no status request
        // follows it.
        QCOMPARE(m_rig->commands("status").size(), size_t(exchanged || exchange == QLatin1String("drop") ? 1 : 0));
        // The same user: the point plans are not fetched again.
        QCOMPARE(m_rig->commands("price").size(), size_t(0));
        // Dismissing this popup signs the user out, which hides the card with the user's code. The
        // balance column does not apply any more, so the row ends here.
        if (dialog == QLatin1String("DeviceLoggedOutDialog")) {
            QTest::mouseClick(result->dismissButton(), Qt::LeftButton);
            QTRY_VERIFY(!m_rig->account().user());
            QTRY_COMPARE(modals(), QStringList());
            QTRY_VERIFY(!qrCard()->isVisibleTo(page()));
            return;
        }
        QTRY_COMPARE(balance(), points);
    }

    // A plan without a pid of its own is exchanged with "pid=" and nothing after it.
    void anEmptyPidIsSentEmpty()
    {
        // The plan's pid is empty but present. The exchange is left to the demo service, which
        // knows no such plan and answers with an error.
        m_rig->script("/light/dispatch/v2", priceReply({pointPlan(QString(), "Nameless", 1, 100)}), "price");
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        // An empty string here means that the nameless plan is selected; with no selection the
        // helper would give its fallback text.
        QCOMPARE(selectedPid(), QString());
        ConfirmDialog *confirm = tapExchange();
        QVERIFY(confirm);
        QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(modals(), QStringList{"RedeemErrorDialog"});
        const auto sent = m_rig->commands("exchange");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(fieldOf(sent[0], "pid"), std::string());
        // Looks at the raw request target, so that an empty pid that was sent is not mistaken for
        // a field left out.
        QVERIFY(sent[0].target.find("&pid=&") != std::string::npos);
    }

    // Loaded at the first check, again at once for another user, never while
    // a load is in flight, and not for a notification of the same user.
    void thePointPlansLoad()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        QCOMPARE(m_rig->commands("price").size(), size_t(1));
        // A notification without a change of user must not fetch the plans again, as this signal
        // also comes for other account changes.
        Q_EMIT m_rig->account().changed();
        QCoreApplication::processEvents();
        QCOMPARE(m_rig->commands("price").size(), size_t(1));

        // Fresh for 60 s, yet another user's plans come at once.
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-admin")));
        QTRY_COMPARE(m_rig->commands("price").size(), size_t(2));
        // The request must carry the new user's token, since plans fetched for the one before
        // would be shown to the wrong account.
        QCOMPARE(fieldOf(m_rig->commands("price")[1], "token"), std::string("demo-admin"));

        // That load has ended (its end clears the mark), and another one runs.
        const std::shared_ptr<ApiClient> client = locator().get<ApiClient>();
        // The running load clears this mark when it ends. Setting the mark before that would let
        // the load's end wipe it out and spoil the next step.
        QTRY_VERIFY(!client->inFlight().value(QStringLiteral("planspoint")));
        // Sets by hand the mark that a running load leaves, so the page believes that one is under
        // way without a request being held open.
        client->setInFlight(QStringLiteral("planspoint"), true);
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QCoreApplication::processEvents();
        QCOMPARE(m_rig->commands("price").size(), size_t(2));
        // The change of user came while the mark was set and its load was skipped. Once the mark
        // is gone, the next notification makes up for it with the token of the user signed in by
        // then.
        client->setInFlight(QStringLiteral("planspoint"), false);
        Q_EMIT m_rig->account().changed();
        QTRY_COMPARE(m_rig->commands("price").size(), size_t(3));
        QCOMPARE(fieldOf(m_rig->commands("price")[2], "token"), std::string("demo-signed-in"));
    }

    // The uid goes in as the first query field or, when the configured address already has a
    // query, after an &. Without an address the sheet keeps only the option that needs no link,
    // the bare code.
    void theReferralLink_data()
    {
        QTest::addColumn<QString>("configured"); // "-": none
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("options");
        const QStringList all{"qrcode", "qrcode_save", "link", "link_copy", "code_copy"};
        QTest::newRow("plain") << invite << invite + "?u=10001" << all;
        QTest::newRow("with a query") << invite + "?src=app" << invite + "?src=app&u=10001" << all;
        QTest::newRow("none") << "-"
                              << "" << QStringList{"code_copy"};
    }

    // The link's form and the options the sheet offers for it; the link copy
    // puts it on the clipboard.
    void theReferralLink()
    {
        QFETCH(QString, configured);
        QFETCH(QString, link);
        QFETCH(QStringList, options);
        // The key is removed and not set to an empty text, so the app sees a link that was not
        // configured.
        if (configured == QLatin1String("-")) appConfig().remoteConfig.remove(QStringLiteral("referral_link"));
        else appConfig().remoteConfig.insert(QStringLiteral("referral_link"), configured);
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        QVERIFY(qrCard()->isVisibleTo(page()));
        QCOMPARE(page()->findChild<QLabel *>(QStringLiteral("shareCode"))->text(), QStringLiteral("10001"));
        ShareActionSheet *sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(optionsOf(sheet), options);
        // With no link the sheet has no link_copy option to tap.
        if (link.isEmpty()) return;
        tapOption(sheet, QStringLiteral("link_copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), link);
    }

    void copying_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<QString>("what");
        QTest::newRow("the code") << "code_copy"
                                  << "10001"
                                  << "Referral code";
        QTest::newRow("the link") << "link_copy" << invite + "?u=10001"
                                  << "Referral link";
    }

    // Each copy option logs itself as the share method, closes the sheet and names in the snack
    // bar what was copied.
    void copying()
    {
        QFETCH(QString, option);
        QFETCH(QString, copied);
        QFETCH(QString, what);
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        ShareActionSheet *sheet = openSheet();
        QVERIFY(sheet);
        // Emptied first, because the clipboard outlives a single test and an equal text from an
        // earlier one would let a failed copy pass.
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        tapOption(sheet, option);
        QCOMPARE(shareEvents(), QStringList{option});
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), copied);
        QTRY_COMPARE(navigator()->modalCount(), 0);
        QCOMPARE(snackText(), QStringLiteral("Copied: ") + what);
    }

    void mailingTheLink()
    {
        // The address holds both an & and a space, so a link put into the mail's query without
        // encoding would break apart.
        appConfig().remoteConfig.insert(QStringLiteral("referral_link"), invite + "?src=app&x=a b");
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        ShareActionSheet *sheet = openSheet();
        QVERIFY(sheet);
        tapOption(sheet, QStringLiteral("link"));
        QCOMPARE(shareEvents(), QStringList{"link"});
        QTRY_COMPARE(m_mail.opened.size(), 1);
        const QUrl mail = m_mail.opened.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        // The path of a mailto address is its recipient. It is empty, so the user picks whom to
        // write to.
        QCOMPARE(mail.path(), QString());
        const QUrlQuery query(mail);
        // Exactly one field: if the link's own & were not encoded, the x and u parts would show up
        // here as fields of the mail.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), invite + "?src=app&x=a b&u=10001");
        QTRY_COMPARE(navigator()->modalCount(), 0);
    }

    // The saved card's code is the encoder's own for the link.
    void savingTheCard()
    {
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        ShareActionSheet *sheet = openSheet();
        QVERIFY(sheet);
        tapOption(sheet, QStringLiteral("qrcode_save"));
        QCOMPARE(shareEvents(), QStringList{"qrcode_save"});
        QTRY_COMPARE(navigator()->modalCount(), 0);
        QCOMPARE(snackText(), QStringLiteral("Saved to Downloads as zatra_qr_code.png."));
        // The whole folder is listed, so a copy under a second name or a leftover temporary file
        // would be noticed.
        QCOMPARE(QDir(downloads()).entryList(QDir::Files), QStringList{imageFile});
        // Where the code stood in the card as it was drawn: the page has settled since it opened.
        const QWidget *card = qrCard();
        const QWidget *code = card->findChild<QrCodeView *>();
        // The code's place in the card's own coordinates, because the saved image shows the card
        // and not the page.
        const QRectF codeArea(code->mapTo(card, QPoint(0, 0)), code->size());
        QImage image(downloads() + QLatin1Char('/') + imageFile, "PNG");
        QVERIFY(!image.isNull());
        // The image may hold more pixels than the card has logical units. An image 600 wide of a
        // card 300 wide gets a ratio of 2, and codeArea, measured on the card, then fits the
        // image.
        image.setDevicePixelRatio(double(image.width()) / card->width());
        QVERIFY(test::showsCodeOf(image, codeArea, invite + "?u=10001"));
    }

    void sharingTheCard_data()
    {
        QTest::addColumn<bool>("fileManager");
        QTest::addColumn<bool>("downloadsFolder");
        QTest::newRow("shown in the file manager") << true << true;
        QTest::newRow("no file manager") << false << true;
        QTest::newRow("no Downloads folder") << true << false;
    }

    // The card goes to Downloads and the file manager shows it; "qrcode" is
    // logged once it answered. Without a file manager a snack bar gives the
    // file's path; no event either way a failure ends.
    void sharingTheCard()
    {
        QFETCH(bool, fileManager);
        QFETCH(bool, downloadsFolder);
        // Lives for one row only. Unless it is started it owns no name on the bus, which makes the
        // row without a file manager.
        FileManagerStandIn files;
        if (fileManager) QVERIFY(files.start());
        // A regular file stands where the parent folder would have to be, so Downloads cannot be
        // created whatever rights the test runs with.
        if (!downloadsFolder) {
            QFile plain(qEnvironmentVariable("HOME") + QStringLiteral("/plain-file"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            plain.close();
            QVERIFY(test::useDownloads(QStringLiteral("plain-file/Downloads")));
        }
        QVERIFY(m_rig->signInAs(QStringLiteral("demo-signed-in")));
        QVERIFY(openPage());
        ShareActionSheet *sheet = openSheet();
        QVERIFY(sheet);
        tapOption(sheet, QStringLiteral("qrcode"));
        const QString saved = downloads() + QLatin1Char('/') + imageFile;
        // When saving fails the sheet stays open, the file manager is not asked and no event is
        // logged. The plain file lies outside the folder that cleanup deletes, so it is removed
        // here.
        if (!downloadsFolder) {
            QCoreApplication::processEvents();
            QCOMPARE(modals(), QStringList{"ShareActionSheet"});
            QVERIFY(files.shown.isEmpty());
            QCOMPARE(shareEvents(), QStringList());
            QFile::remove(qEnvironmentVariable("HOME") + QStringLiteral("/plain-file"));
            return;
        }
        QTRY_COMPARE(navigator()->modalCount(), 0);
        QVERIFY(!QImage(saved, "PNG").isNull());
        if (fileManager) {
            // The call crosses the bus, so its arrival is waited for, and the event after it too,
            // as that is logged only once the file manager has answered.
            QTRY_COMPARE(files.shown.size(), 1);
            // The file manager interface takes URIs, so a bare path would not match.
            QCOMPARE(files.shown.first(), QStringList{QUrl::fromLocalFile(saved).toString()});
            QTRY_COMPARE(shareEvents(), QStringList{"qrcode"});
        } else {
            // Answers on the bus come in order: once a later call has its
            // refusal, the sheet's call has had its own.
            QVERIFY(!test::await(platform::showInFileManager(saved)));
            QCOMPARE(shareEvents(), QStringList());
            // Where the image went, in full, since nothing showed it.
            QTRY_VERIFY(snackText().contains(saved));
            return;
        }
        // With the file shown in the file manager, the snack bar with its path is not needed.
        QCOMPARE(snackText(), QString());
    }
};

ZATRA_TEST_MAIN(TstReferralPage)
#include "tst_referral_page.moc"
