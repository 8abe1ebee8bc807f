/*
 * Drives the account page in a running app, clicks its controls with the mouse and checks what the
 * navigator shows, what the service received, what the keyring holds and what was logged. A rig
 * built afresh for each test and data row carries the app, the service and the host, while the
 * global app configuration outlives it and is reset around each run. Most tests script the
 * service's answers first, then open the page signed in, click, and poll for the expected dialog.
 * Scripts for what the page loads must be in place before it opens, and those for a deletion or a
 * switch before its question is confirmed.
 */
#include "account/access_service.h"
#include "account/account_page.h"
#include "account/account_service.h"
#include "account/guest_dialogs.h"
#include "account/plan_switcher.h"
#include "app/app_root.h"
#include "connection/node_service.h"
#include "connection/tunnel_service.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "core/l10n/translated.h"
#include "core/storage/preference_keys.h"
#include "core/storage/secure_storage.h"
#include "routes/route_names.h"
#include "support/app_root_fixture.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "support/top_modal.h"
#include "ui/confirm_dialog.h"
#include "ui/html_content.h"
#include "ui/navigator.h"
#include "ui/popup_dialog.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

using namespace zatra;
using namespace std::chrono_literals;
using zatra::test::fieldOf;
using zatra::test::pageNames;

namespace {

// These two paths serve both to script an answer and to count the requests that a click really
// caused.
const char userDelete[] = "/api/app/user/delete";
const char planSwitch[] = "/api/app/user_plan/switch";
// The deletion and switch tests look for this token in the sent requests as a literal of their
// own, so a change here has to be made there too.
const QString signedInToken = QStringLiteral("demo-signed-in");

// Gives a scripted body as one line of text, which can also be nested whole in another, as the
// "not time" row does for its "data" member.
QString compact(const QJsonObject &object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// Builds the expected text from the same translation keys as the page, so no test depends on the
// wording of a language. For 29 and true it fills in 29 and "+"; for false the plus is passed as
// an empty text rather than left out.
QString daysLine(qint64 days, bool plus)
{
    return translated(QStringLiteral("plan_switch_days_remain_plus"),
                      {{QStringLiteral("days"), days},
                       {QStringLiteral("day_unit"), translated(QStringLiteral("day_unit"))},
                       {QStringLiteral("day_plus"), plus ? QStringLiteral("+") : QString()}});
}

// A status reply of the demo's signed-in account, as the switch and the status requests send it.
QString statusReply(const QString &name, const QString &type, const QString &oid, const QString &status = QStringLiteral("ok"),
                    const QString &reason = {})
{
    // An empty type still yields an "access" object with a "type" member, which is how the "no
    // type" row of the greeting test gets its case.
    QJsonObject user{
        {"uid", "10001"}, {"name", name}, {"oid", oid}, {"access", QJsonObject{{"type", type}}}, {"endtime", "2031-01-01 00:00:00"}};
    // The single device has the same id as the token, 1001. A test that needs more devices
    // replaces the "tokens" member, as theSwitchQuestion does.
    QJsonObject reply{{"status", status},
                      {"token", QJsonObject{{"token", ""}, {"id", 1001}}},
                      {"user", user},
                      {"tokens", QJsonArray{QJsonObject{{"id", 1001}, {"device", "demo-device-1001"}}}}};
    // Without a reason the member is absent, not empty.
    if (!reason.isEmpty()) reply.insert("reason", reason);
    return compact(reply);
}

} // namespace

// The account page on a shown app root with the real services against the
// demo service over TLS and the real keyring, in Shanghai time.
class TstAccountPage : public QObject {
    Q_OBJECT
public:
    // Done in the constructor so that the zone is set before the first init() starts the app, and
    // dates do not depend on the machine's own zone.
    TstAccountPage() { qputenv("TZ", "Asia/Shanghai"); }

private:
    // Lives from init() to cleanup(). Pages and dialogs reached through it must not be kept beyond
    // the test that found them.
    std::unique_ptr<test::PageRig> m_rig;

    Navigator *navigator() const { return m_rig->navigator(); }
    AccountService &account() const { return m_rig->account(); }
    // Null while another page is on top. The helpers below use the result unchecked, so they may
    // be called only while the account page is the top one.
    AccountPage *page() const { return qobject_cast<AccountPage *>(navigator()->topPage()); }
    // A missing button gives null, which theDeleteButtonAsOpened takes as "not shown".
    QPushButton *deleteButton() const { return page()->findChild<QPushButton *>(QStringLiteral("deleteAccountButton")); }
    QString labelText(const QString &name) const { return page()->findChild<QLabel *>(name)->text(); }
    // Comparing the whole list checks two things at once: the expected dialog is up, and no other
    // one, such as a loading dialog, is left beside it.
    QStringList modalNames() const
    {
        QStringList names;
        for (const QWidget *modal : navigator()->modalContents()) names.append(modal->objectName());
        return names;
    }
    // The rows of the last build; those of earlier ones wait hidden for their deletion.
    QList<QWidget *> rows() const
    {
        QList<QWidget *> shown;
        // isHidden() tells the row's own state and, unlike isVisible(), does not depend on whether
        // its ancestors are shown.
        for (QWidget *each : page()->findChildren<QWidget *>(QStringLiteral("planRow")))
            if (!each->isHidden()) shown.append(each);
        return shown;
    }
    // Null for an unknown oid. Callers click on the result or read its labels without a check, so
    // the oid must be among the rows already loaded.
    QWidget *row(const QString &oid) const
    {
        for (QWidget *each : rows())
            if (each->property("oid").toString() == oid) return each;
        return nullptr;
    }
    // The order is fixed, as thePeriodsAsRows reads by position: 0 the name, 1 the pay time, 2 the
    // days, 3 the devices.
    static QStringList rowTexts(const QWidget *row)
    {
        QStringList texts;
        for (const char *name : {"planName", "planPayTime", "planDays", "planDevices"})
            texts.append(row->findChild<QLabel *>(QLatin1String(name))->text());
        return texts;
    }
    // Returns the first checked row. The text for "no row" cannot be mistaken for an oid and reads
    // clearly in a failed comparison.
    QString markedOid() const
    {
        for (QWidget *each : rows())
            if (each->findChild<QRadioButton *>()->isChecked()) return each->property("oid").toString();
        return QStringLiteral("<none>");
    }
    int events(const char *name) const { return int(m_rig->eventParameters(QLatin1String(name), QStringLiteral("value")).size()); }
    // Waits for the asynchronous read to end. An empty optional means that the key has no entry,
    // which differs from an entry with an empty value.
    std::optional<QString> stored(const QString &key) const { return test::await(secureRead(key)); }

    // Signed in as the demo's account of token, on the account page once
    // its periods and its status refresh (with the devices) have come.
    AccountPage *openSignedIn(const QString &token = signedInToken, int periods = 3)
    {
        if (!m_rig->signInAs(token)) return nullptr;
        // Drops the requests made so far, so that the status count below covers only what opening
        // the page causes.
        m_rig->server().clearRequests();
        // The spy has to exist before the page opens, or a change signalled during the opening
        // would be missed.
        QSignalSpy refreshed(&account(), &AccountService::changed);
        if (!m_rig->open(route_names::account)) return nullptr;
        // All three conditions must hold together: the expected number of rows, exactly one status
        // request and at least one change signal. A second status request while loading would
        // therefore fail the wait and return null, as would a script that yields another number of
        // periods than the caller passed.
        const bool loaded =
            test::waitUntil([&] { return rows().size() == periods && m_rig->commands("status").size() == 1 && !refreshed.isEmpty(); });
        return loaded ? page() : nullptr;
    }

    // Needs the delete button to be there, since the click does not check for it. Callers verify
    // the returned dialog before they use it, because null means that no question came up.
    ConfirmDialog *askToDelete()
    {
        QTest::mouseClick(deleteButton(), Qt::LeftButton);
        return test::waitForTopModal<ConfirmDialog>(navigator());
    }

    // The current period's row chooses nothing; another enabled one asks first.
    ConfirmDialog *chooseRow(const QString &oid)
    {
        QTest::mouseClick(row(oid), Qt::LeftButton);
        return test::waitForTopModal<ConfirmDialog>(navigator());
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each of its data rows, so no row
    // sees the state of another.
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        // Switches the delete button on by default. A test that wants it otherwise has to change
        // the entry before it opens the page.
        appConfig().remoteConfig.insert(QStringLiteral("acc_deletion_status"), QStringLiteral(R"({"status":"true","macos":"all"})"));
        // The held update test fills this global value and cleanup() leaves it alone, so it is
        // emptied here; otherwise an update could be offered in a later test.
        appConfig().updateInfo = {};
    }

    void cleanup()
    {
        // The app goes first, so no live page is there when its configuration is emptied.
        m_rig.reset();
        appConfig().remoteConfig.clear();
    }

    // A visitor: one account-required dialog however many notifications come;
    // its close icon leaves the page, "login" takes its place.
    void aVisitorIsAskedOnce_data()
    {
        QTest::addColumn<QString>("answer");
        // The expected page stack, bottom first. With "login" the account page is gone from it,
        // not covered.
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("close icon") << "close" << QStringList{"HomePage"};
        QTest::newRow("login") << "login" << QStringList{"HomePage", "LoginPage"};
    }

    void aVisitorIsAskedOnce()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, pages);
        // Nobody signed in beforehand, which is what makes this a visitor.
        QVERIFY(m_rig->open(route_names::account));
        auto *dialog = test::waitForTopModal<AccountRequiredDialog>(navigator());
        QVERIFY(dialog);
        // Emits the signal by hand, as three account changes in a row would. Processing the events
        // then gives further dialogs the chance to appear before the list is compared.
        for (int i = 0; i < 3; ++i) Q_EMIT account().changed();
        QCoreApplication::processEvents();
        QCOMPARE(modalNames(), QStringList{"AccountRequiredDialog"});
        // Without an account there is no status to ask for, so opening the page must send no such
        // command.
        QCOMPARE(m_rig->commands("status").size(), size_t(0));
        QPushButton *button =
            answer == QLatin1String("close") ? dialog->closeButton() : dialog->findChild<QPushButton *>(QStringLiteral("extraButton"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // Polls, since the click need not change the pages before it returns.
        QTRY_COMPARE(pageNames(navigator()), pages);
        QCOMPARE(modalNames(), QStringList());
    }

    // The delete button follows the remote switch as the page opens, and a later change of it changes nothing.
    void theDeleteButtonAsOpened_data()
    {
        QTest::addColumn<QString>("switchValue"); // "<none>": missing
        // A missing entry and one that cannot be parsed both count as off. The "not JSON" value
        // lacks its closing brace, although its status reads "true".
        QTest::addColumn<bool>("shown");
        QTest::newRow("on") << R"({"status":"true","macos":"all"})" << true;
        QTest::newRow("off") << R"({"status":"false","macos":"all"})" << false;
        QTest::newRow("missing") << "<none>" << false;
        QTest::newRow("not JSON") << R"({"status":"true")" << false;
    }

    void theDeleteButtonAsOpened()
    {
        QFETCH(QString, switchValue);
        QFETCH(bool, shown);
        // Takes away or replaces the value set by init(). This has to come before openSignedIn(),
        // because the page looks at the switch as it opens.
        if (switchValue == QLatin1String("<none>")) appConfig().remoteConfig.remove(QStringLiteral("acc_deletion_status"));
        else appConfig().remoteConfig.insert(QStringLiteral("acc_deletion_status"), switchValue);
        QVERIFY(openSignedIn());
        QCOMPARE(deleteButton() != nullptr, shown);
        // Always the opposite of the start. In the "on" row the entry turns to "false" and the
        // account signals a change, yet the button must still be there; in the other rows it turns
        // on and none may appear.
        const QString flipped = shown ? QStringLiteral(R"({"status":"false"})") : QStringLiteral(R"({"status":"true","macos":"all"})");
        appConfig().remoteConfig.insert(QStringLiteral("acc_deletion_status"), flipped);
        Q_EMIT account().changed();
        QCoreApplication::processEvents();
        QCOMPARE(deleteButton() != nullptr, shown);
        if (shown) QCOMPARE(deleteButton()->text(), translated(QStringLiteral("delete_account")));
    }

    void theGreetingAndBadge_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("greeted");
        QTest::addColumn<QString>("typeKey");
        // The greeting drops the country code and the spaces, so "+86 138 0000 0000" is greeted as
        // "13800000000".
        QTest::newRow("a phone number") << "+86 138 0000 0000"
                                        << "vip"
                                        << "13800000000"
                                        << "vip_user";
        QTest::newRow("an e-mail address") << "demo@zatra.example"
                                           << "regular"
                                           << "demo@zatra.example"
                                           << "regular_user";
        // A type that is empty falls back to the text for free users.
        QTest::newRow("no type") << "demo@zatra.example"
                                 << ""
                                 << "demo@zatra.example"
                                 << "free_user";
    }

    void theGreetingAndBadge()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, greeted);
        QFETCH(QString, typeKey);
        // Several commands share this path, so the last argument limits the script to "status" and
        // leaves the periods to the demo service. The oid is that of the demo's current period.
        m_rig->script("/light/dispatch/v2", statusReply(name, type, QStringLiteral("p10001")), "status");
        QVERIFY(openSignedIn());
        QCOMPARE(labelText(QStringLiteral("accountGreeting")), translated(QStringLiteral("user_greeting"), {{"username", greeted}}));
        QCOMPARE(labelText(QStringLiteral("accountType")), translated(typeKey));
        // QPixmap has no equality operator, so both sides are turned into images, which compare by
        // their pixels.
        const QImage badge = page()->findChild<QLabel *>(QStringLiteral("accountBadge"))->pixmap().toImage();
        // Two null images would compare as equal, so a badge that failed to load has to be caught
        // first.
        QVERIFY(!badge.isNull());
        QCOMPARE(badge, userTypeBadge(type).toImage());
        QVERIFY(page()->findChild<QWidget *>(QStringLiteral("userStatusStrip")));
    }

    // Each badge is its own: the two images and the icon differ.
    void theBadgesDiffer()
    {
        const QImage vip = userTypeBadge(QStringLiteral("vip")).toImage();
        const QImage regular = userTypeBadge(QStringLiteral("regular")).toImage();
        const QImage other = userTypeBadge(QStringLiteral("free")).toImage();
        // The sizes are checked first, so that the inequality below cannot be met by a mere
        // difference in size.
        for (const QImage *image : {&vip, &regular, &other}) QCOMPARE(image->size(), QSize(28, 28));
        QVERIFY(vip != regular && vip != other && regular != other);
    }

    // Cancelled or dismissed: "delete_acc" 0 and nothing sent.
    void aDeletionNotConfirmed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("outside tap") << "outside";
    }

    void aDeletionNotConfirmed()
    {
        QFETCH(QString, how);
        QVERIFY(openSignedIn());
        ConfirmDialog *dialog = askToDelete();
        QVERIFY(dialog);
        // The tap outside goes to the widget that holds the dialog, at a point close to its top
        // left corner.
        if (how == QLatin1String("cancel")) QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
        // Waits for the logged event, which marks the end of the handling; the checks after it can
        // then look once. The exact list also shows that the event was logged a single time.
        QTRY_COMPARE(m_rig->eventParameters(QStringLiteral("delete_acc"), QStringLiteral("value")), QStringList{"0"});
        QCOMPARE(modalNames(), QStringList());
        QCOMPARE(m_rig->server().requestsTo(userDelete).size(), size_t(0));
        QVERIFY(isSignedIn(account()));
    }

    // The question's body: none without a text, HTML as HTML, else plain text.
    void theDeletionQuestion_data()
    {
        // An empty text from the service is a case of its own: it overrides the app's text and
        // leaves the question without a body, whereas with no text from the service the app's own
        // is used.
        QTest::addColumn<QString>("serverText"); // "<none>": the app's own
        QTest::addColumn<QString>("body");       // "none", "html" or "text"
        QTest::newRow("no text") << ""
                                 << "none";
        QTest::newRow("HTML") << "<p>All <b>gone</b></p>"
                              << "html";
        QTest::newRow("the app's own") << "<none>"
                                       << "text";
    }

    void theDeletionQuestion()
    {
        QFETCH(QString, serverText);
        QFETCH(QString, body);
        // Must come before the page opens, like the other scripts for what is loaded.
        if (serverText != QLatin1String("<none>")) m_rig->serverTexts(compact({{"acc_deletion_msg", serverText}}));
        QVERIFY(openSignedIn());
        ConfirmDialog *dialog = askToDelete();
        QVERIFY(dialog);
        // Searches the labels for the title and prints them joined if it is not among them.
        QStringList labels;
        for (const QLabel *label : dialog->findChildren<QLabel *>()) labels.append(label->text());
        QVERIFY2(labels.contains(translated(QStringLiteral("acc_deletion_title"))), qPrintable(labels.join(u'|')));
        QCOMPARE(dialog->confirmButton()->text(), translated(QStringLiteral("delete")));
        QVERIFY(dialog->cancelButton());
        QWidget *message = dialog->findChild<QWidget *>(QStringLiteral("deletionMessage"));
        QCOMPARE(message == nullptr, body == QLatin1String("none"));
        // The class of the widget tells how the text is rendered: HtmlContent for HTML, a plain
        // label otherwise.
        if (body == QLatin1String("html")) QVERIFY(qobject_cast<HtmlContent *>(message));
        if (body == QLatin1String("text"))
            QCOMPARE(qobject_cast<QLabel *>(message)->text(), translated(QStringLiteral("acc_deletion_msg")));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(modalNames(), QStringList());
    }

    // Accepted by the service: nothing of the account stays, also while no
    // host is known; closing the success popup goes home, signed out.
    void aConfirmedDeletion_data()
    {
        QTest::addColumn<bool>("hostKnown");
        QTest::newRow("host known") << true;
        QTest::newRow("no host known") << false;
    }

    void aConfirmedDeletion()
    {
        QFETCH(bool, hostKnown);
        // Seeds the keyring, so that finding the entries gone later proves they were removed and
        // not that they never existed. The user entry is not seeded, as signing in stores it.
        for (const QString &key : {securekey::username, securekey::password, securekey::lastOid})
            test::await(secureWrite(key, QStringLiteral("kept-") + key));
        QVERIFY(openSignedIn());
        NodeService *nodes = m_rig->root()->nodeService();
        const Node node = Node::fromJson(QJsonObject{{"id", "101"}, {"name", "us_1"}, {"ip", "198.51.100.11"}}, QStringLiteral("free"));
        // The chosen node is put both in memory and in the keyring, because the deletion has to
        // clear the two separately.
        nodes->setSelection(NodeSelection{QStringLiteral("free"), QStringLiteral("us_1"), node});
        test::await(secureWrite(securekey::node, nodes->selection()->toJsonText()));
        account().pointsHistory = {QJsonObject{{"points", 100}}};
        // Makes the app take the tunnel for running, so that the deletion has something to stop.
        // The calls recorded so far are dropped next, so an "off" found later comes from the
        // deletion.
        locator().get<TunnelService>()->setTunneled(true);
        m_rig->host().clear();
        // Set just before the click, so that signing in and loading are over and only the deletion
        // meets an unknown host.
        hostState().apiHostKnown = hostKnown;

        QTest::mouseClick(askToDelete()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(modalNames(), QStringList{"accountDeleted"});
        auto *done = qobject_cast<PopupDialog *>(navigator()->modalContents().last());
        QCOMPARE(m_rig->eventParameters(QStringLiteral("delete_acc"), QStringLiteral("value")), QStringList{"1"});
        const auto sent = m_rig->server().requestsTo(userDelete);
        QCOMPARE(sent.size(), size_t(1));
        // The uid and the token travel in the request target itself, so the check reads that and
        // not the body.
        QVERIFY2(sent[0].target.find("uid=10001&token=demo-signed-in") != std::string::npos, sent[0].target.c_str());

        // The only wait on the keyring here. The keys below are read once each, so they have to be
        // gone by the time the node entry is.
        QTRY_VERIFY(!stored(securekey::node));
        QVERIFY(!account().user());
        for (const QString &key : {securekey::user, securekey::username, securekey::password, securekey::lastOid})
            QVERIFY2(!stored(key), qPrintable(key));
        QVERIFY(!nodes->selection());
        QVERIFY(account().pointsHistory.isEmpty());
        QVERIFY(m_rig->root()->accessService()->enabledAccesses().isEmpty());
        // Polled because the stop may reach the host after the popup is already shown.
        QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        // The deletion request is enough: the token is not revoked by a second request to its own
        // path.
        QCOMPARE(m_rig->server().requestsTo("/api/app/user/token/delete").size(), size_t(0));

        // Going home hangs on this click; up to here the popup is still open over the account
        // page.
        QTest::mouseClick(done->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QCOMPARE(modalNames(), QStringList());
        // The service forgot the account.
        QVERIFY(!m_rig->signInAs(signedInToken));
        QVERIFY(m_rig->open(route_names::login));
        QTRY_COMPARE(pageNames(navigator()).last(), QStringLiteral("LoginPage"));
        // A password was seeded at the start, so an empty field shows that no remembered one is
        // filled in.
        QCOMPARE(navigator()->topPage()->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->text(), QString());
    }

    // Refused: an expired token signs out through its own dialog; any other
    // failure shows the deletion's error, never its own text. No loading dialog stays.
    void aRefusedDeletion_data()
    {
        // A refusal is recognised by the status code or by the body. A 200 counts as refused when
        // its status is "fail" or when it has an "error" member, be that an object or a plain
        // text. The reason "invalid token" leads to the signed-out dialog under a 401 and a 200
        // alike.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("popup");
        QTest::newRow("invalid token") << 401 << R"({"message":"invalid token","reason":"invalid token"})"
                                       << "DeviceLoggedOutDialog";
        QTest::newRow("server error") << 500 << R"({"message":"database down"})"
                                      << "accountDeletionFailed";
        QTest::newRow("an error member") << 403 << R"({"error":{"message":"not allowed"}})"
                                         << "accountDeletionFailed";
        QTest::newRow("a refusal in a 200") << 200 << R"({"status":"fail","reason":"not allowed"})"
                                            << "accountDeletionFailed";
        QTest::newRow("an error member in a 200") << 200 << R"({"error":"busy"})"
                                                  << "accountDeletionFailed";
        // Perhaps an earlier deletion went through unanswered.
        QTest::newRow("invalid token in a 200") << 200 << R"({"status":"fail","reason":"invalid token"})"
                                                << "DeviceLoggedOutDialog";
    }

    void aRefusedDeletion()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, popup);
        for (const QString &key : {securekey::username, securekey::password, securekey::lastOid, securekey::node})
            test::await(secureWrite(key, QStringLiteral("kept-") + key));
        QVERIFY(openSignedIn());
        devserver::ScriptedAnswer refused;
        refused.status = status;
        refused.body = body.toStdString();
        // Replaces the demo's own answer on this path, so the account still exists on the service
        // whatever the page concludes.
        m_rig->server().script(userDelete, refused);
        QTest::mouseClick(askToDelete()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(modalNames(), QStringList{popup});
        auto *shown = qobject_cast<PopupDialog *>(navigator()->modalContents().last());
        // The popup holds one paragraph, the app's own. "database down" from the 500 row must not
        // show up in it.
        if (popup == QLatin1String("accountDeletionFailed"))
            QCOMPARE(shown->paragraphs(), QStringList{translated(QStringLiteral("acc_deletion_error_msg"))});
        QTest::mouseClick(shown->dismissButton(), Qt::LeftButton);
        if (popup == QLatin1String("DeviceLoggedOutDialog")) {
            // Signed out on the page: it asks for an account.
            QTRY_COMPARE(modalNames(), QStringList{"AccountRequiredDialog"});
            QVERIFY(!isSignedIn(account()));
            // The seeded entries, the chosen node among them, go with the expired token, just as
            // after a deletion that succeeded.
            for (const QString &key : {securekey::user, securekey::username, securekey::password, securekey::lastOid, securekey::node})
                QVERIFY2(!stored(key), qPrintable(key));
            // The checks below are for an account that is still signed in, which does not hold
            // after this branch.
            return;
        }
        QTRY_COMPARE(modalNames(), QStringList());
        QVERIFY(isSignedIn(account()));
        QVERIFY(stored(securekey::user));
        // Compared by value, so an entry that was removed and written anew with something else
        // would be noticed.
        QCOMPARE(stored(securekey::password), std::optional<QString>(QStringLiteral("kept-") + securekey::password));
        // The page takes another tap at once: nothing held it busy.
        QVERIFY(askToDelete());
    }

    // An update check that the deletion held back runs once home is shown, without refreshing or a progress dialog.
    void theHeldUpdateCheckRunsAfter()
    {
        QVERIFY(openSignedIn());
        // Filled in after the page has opened, so the update dialog expected at the end cannot
        // come from the loading.
        appConfig().remoteConfig.insert(QStringLiteral("update_all_channel"), QStringLiteral("check"));
        appConfig().updateInfo = QJsonObject{{"isUpdating", true}, {"version", "99.0.0"}, {"url", "https://www.zatra.example/download"}};
        QTest::mouseClick(askToDelete()->confirmButton(), Qt::LeftButton);
        // The exact list also shows that the update dialog stays away while the success popup is
        // open.
        QTRY_COMPARE(modalNames(), QStringList{"accountDeleted"});
        // From here on the recorded requests are those that follow the closing of the popup.
        m_rig->server().clearRequests();
        QTest::mouseClick(qobject_cast<PopupDialog *>(navigator()->modalContents().last())->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(pageNames(navigator()), QStringList{"HomePage"});
        QTRY_COMPARE(modalNames(), QStringList{"updateDialog"});
        // No "const" command went out, so the dialog was made from the update details already held
        // in the configuration.
        QCOMPARE(m_rig->commands("const").size(), size_t(0));
    }

    // The rows as the Part counts their days and devices.
    void aPeriodsLines_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<qint64>("length");
        // Carried as an int and cast back to PeriodDays in the test.
        QTest::addColumn<int>("counted"); // PeriodDays
        QTest::addColumn<qint64>("days");
        QTest::addColumn<bool>("plus");
        // 3 * 86400 + 7200 is 266400 seconds: three whole days and a rest of two hours, and the
        // rest is what brings the "+".
        QTest::newRow("current, 3 days 2 hours left")
            << qint64(3 * 86400 + 7200) << qint64(30 * 86400) << int(PeriodDays::left) << qint64(3) << true;
        // The time left is over 90 days and the length 2592000 / 86400 = 30 with no rest, so a
        // result counted from the wrong field would show at once.
        QTest::newRow("waiting, 30 days long") << qint64(90 * 86400 + 5) << qint64(2592000) << int(PeriodDays::length) << qint64(30)
                                               << false;
        // Nothing left gives 0 days and no "+", although the length is still 30 days.
        QTest::newRow("ran out") << qint64(0) << qint64(2592000) << int(PeriodDays::left) << qint64(0) << false;
    }

    void aPeriodsLines()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, length);
        QFETCH(int, counted);
        QFETCH(qint64, days);
        QFETCH(bool, plus);
        // Needs no page: the text is made from these two fields and the way of counting.
        Access period;
        period.secondsLeft = secondsLeft;
        period.time = length;
        QCOMPARE(periodDaysText(localeServiceOf(), period, PeriodDays(counted)), daysLine(days, plus));
    }

    // Only 1 of the three counts takes the singular text; 0 goes with the plural like 3.
    void aPeriodsDevices()
    {
        const LocaleService &texts = localeServiceOf();
        QCOMPARE(periodDevicesText(texts, 1), translated(QStringLiteral("plan_device"), {{"count", 1}}));
        QCOMPARE(periodDevicesText(texts, 0), translated(QStringLiteral("plan_device_plural"), {{"count", 0}}));
        QCOMPARE(periodDevicesText(texts, 3), translated(QStringLiteral("plan_device_plural"), {{"count", 3}}));
    }

    // The demo account's periods as rows: enabled first (the current one
    // marked, counted by its time left), then the disabled one.
    void thePeriodsAsRows()
    {
        QVERIFY(openSignedIn());
        QStringList oids;
        for (const QWidget *each : rows()) oids.append(each->property("oid").toString());
        // Enabled ones first, each list by its pay time, the latest first.
        QCOMPARE(oids, (QStringList{"p10001-next", "p10001", "p10001-old"}));
        // The mark follows the account's current period and not the position: here it sits on the
        // second row, below the waiting one.
        QCOMPARE(markedOid(), QStringLiteral("p10001"));
        const QStringList current = rowTexts(row(QStringLiteral("p10001")));
        QCOMPARE(current.at(0), QStringLiteral("Monthly VIP"));
        // Checks the form of the date, as in 2026/01/02, and not its value.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2}$")).match(current.at(1)).hasMatch(), qPrintable(current.at(1)));
        // 30 days left at the demo's reading, a little less at ours.
        QCOMPARE(current.at(2), daysLine(29, true));
        QCOMPARE(current.at(3), translated(QStringLiteral("plan_device_plural"), {{"count", 3}}));
        // Waiting: its length, 30 days.
        QCOMPARE(rowTexts(row(QStringLiteral("p10001-next"))).at(2), daysLine(30, false));
        QCOMPARE(rowTexts(row(QStringLiteral("p10001-old"))).at(2), daysLine(0, false));
        // A period that is over keeps its row, but its radio button cannot be used.
        QVERIFY(!row(QStringLiteral("p10001-old"))->findChild<QRadioButton *>()->isEnabled());
    }

    // The marked row and a disabled one choose nothing.
    void rowsThatChooseNothing()
    {
        QVERIFY(openSignedIn());
        for (const char *oid : {"p10001", "p10001-old"}) {
            QTest::mouseClick(row(QLatin1String(oid)), Qt::LeftButton);
            // Nothing can be waited for when no dialog is expected, so the pending events are run
            // to let a wrong one appear.
            QCoreApplication::processEvents();
            QCOMPARE(modalNames(), QStringList());
        }
        QCOMPARE(m_rig->server().requestsTo(planSwitch).size(), size_t(0));
    }

    // The question warns when the period allows fewer devices than are signed in.
    void theSwitchQuestion_data()
    {
        // The number of devices that the other period allows, against four signed in: 3 is fewer
        // than 4 and brings the warning, 5 is enough and brings none.
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("warned");
        QTest::newRow("link 3 under 4 devices") << 3 << true;
        QTest::newRow("link 5") << 5 << false;
    }

    void theSwitchQuestion()
    {
        QFETCH(int, link);
        QFETCH(bool, warned);
        QJsonArray devices;
        for (int id = 1; id <= 4; ++id) devices.append(QJsonObject{{"id", id}, {"device", QStringLiteral("device-%1").arg(id)}});
        // Reads the reply back into an object to put the four devices in place of its single one.
        // Its oid "a-1" makes the first period below the current one.
        QJsonObject status = QJsonDocument::fromJson(statusReply("demo@zatra.example", "vip", "a-1").toUtf8()).object();
        status.insert("tokens", devices);
        m_rig->script("/light/dispatch/v2", compact(status), "status");
        // Both periods are enabled, so either could be chosen; "a-2" can be clicked because it is
        // not the current one.
        const QJsonArray periods{
            QJsonObject{{"oid", "a-1"}, {"name", "Now"}, {"state", "enable"}, {"paytime", "2026-01-02 00:00:00"}, {"link", 5}},
            QJsonObject{{"oid", "a-2"}, {"name", "Next"}, {"state", "enable"}, {"paytime", "2026-01-01 00:00:00"}, {"link", link}}};
        m_rig->script("/light/dispatch/v2", compact({{"status", "ok"}, {"accesses", periods}}), "accesses");
        QVERIFY(openSignedIn(signedInToken, 2));
        // The warning rests on this count, so it is confirmed first that the scripted devices have
        // arrived.
        QCOMPARE(account().user()->tokens.size(), 4);
        ConfirmDialog *dialog = chooseRow(QStringLiteral("a-2"));
        QVERIFY(dialog);
        QLabel *body = dialog->findChild<QLabel *>(QStringLiteral("planSwitchBody"));
        QCOMPARE(body != nullptr, warned);
        if (body) QCOMPARE(body->text(), translated(QStringLiteral("switch_plan_confirm_body")));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(modalNames(), QStringList());
        // Cancelling must leave the mark where it was, as the click on the row alone does not
        // switch.
        QCOMPARE(markedOid(), QStringLiteral("a-1"));
        QCOMPARE(m_rig->server().requestsTo(planSwitch).size(), size_t(0));
    }

    void aSwitchEnds_data()
    {
        // Apart from "demo", the text is the body to send. "drop" is special too: it makes the
        // service close the connection without an answer.
        QTest::addColumn<QString>("answer"); // "demo": the demo service's own
        QTest::addColumn<QString>("popup");
        // "unexpected_error" stands for the translation of that key. A leading "+" means that the
        // translation of the rest has to occur in the popup, possibly among other text. Anything
        // else is expected word for word.
        QTest::addColumn<QString>("message"); // of a failed switch
        // Left empty where the account ends up signed out, and the checks of the marked row are
        // then skipped.
        QTest::addColumn<QString>("marked");  // after it
        QTest::addColumn<bool>("tunnelOff");
        const QString next = QStringLiteral("p10001-next");
        QTest::newRow("ok, the token kept") << "demo"
                                            << "planSwitchSuccess"
                                            << "" << next << false;
        // A reply of "fail" with the reason "not time" still counts as a switch: the new oid is
        // taken over and the success popup comes, but the tunnel has to be stopped.
        QTest::newRow("not time")
            << QStringLiteral(R"({"data":%1})").arg(statusReply("demo@zatra.example", "vip", next, "fail", "not time"))
            << "planSwitchSuccess"
            << "" << next << true;
        // Unlike a failed deletion, a failed switch shows the service's own message.
        QTest::newRow("an error map") << R"({"error":{"message":"plan locked"}})"
                                      << "planSwitchFailed"
                                      << "plan locked"
                                      << "p10001" << false;
        // A status of "ok" is not enough: without the token object the answer is refused and the
        // old period stays, though the reply names another oid.
        QTest::newRow("no token object") << R"({"data":{"status":"ok","user":{"uid":"10001","name":"demo@zatra.example","oid":"x"}}})"
                                         << "planSwitchFailed"
                                         << "unexpected_error"
                                         << "p10001" << false;
        QTest::newRow("no JSON object") << "busy"
                                        << "planSwitchFailed"
                                        << "unexpected_error"
                                        << "p10001" << false;
        // The switch may have been made: the status is asked again before the error, which says so.
        QTest::newRow("the answer lost") << "drop"
                                         << "planSwitchFailed"
                                         << "+action_may_have_gone_through"
                                         << "p10001" << false;
        // With no uid in the reply the account counts as signed out, whatever the reason says.
        QTest::newRow("fail without uid") << R"({"data":{"status":"fail","reason":"gone"}})"
                                          << "DeviceLoggedOutDialog"
                                          << ""
                                          << "" << false;
    }

    // Every end logs "switch_plan" once and leaves no loading dialog.
    void aSwitchEnds()
    {
        QFETCH(QString, answer);
        QFETCH(QString, popup);
        QFETCH(QString, message);
        QFETCH(QString, marked);
        QFETCH(bool, tunnelOff);
        if (answer != QLatin1String("demo")) {
            devserver::ScriptedAnswer scripted;
            scripted.body = answer.toStdString();
            scripted.closeWithoutAnswer = answer == QLatin1String("drop");
            m_rig->server().script(planSwitch, scripted);
        }
        QVERIFY(openSignedIn());
        // The count after loading is the baseline; a lost answer has to raise it, which shows that
        // the status was asked again.
        const size_t statusAsked = m_rig->commands("status").size();
        // The app takes the tunnel for running in each row, so the rows that expect no stop really
        // test that it is left alone.
        locator().get<TunnelService>()->setTunneled(true);
        m_rig->host().clear();
        ConfirmDialog *dialog = chooseRow(QStringLiteral("p10001-next"));
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("planSwitchBody")));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(modalNames(), QStringList{popup});
        // Counts the logged events without looking at their value, which may differ with the
        // outcome.
        QCOMPARE(events("switch_plan"), 1);
        const auto sent = m_rig->server().requestsTo(planSwitch);
        // A dropped reused connection may be tried again by the client.
        if (answer == QLatin1String("drop")) QVERIFY(!sent.empty());
        else QCOMPARE(sent.size(), size_t(1));
        // Checked on the first request, which exists in each case, including a retry after a
        // dropped connection.
        QCOMPARE(fieldOf(sent[0], "token"), std::string("demo-signed-in"));
        QCOMPARE(fieldOf(sent[0], "oid"), std::string("p10001-next"));
        auto *shown = qobject_cast<PopupDialog *>(navigator()->modalContents().last());
        if (message.startsWith(u'+')) {
            QVERIFY(shown->paragraphs().join(u'\n').contains(translated(message.mid(1))));
            QVERIFY(m_rig->commands("status").size() > statusAsked);
        } else if (popup == QLatin1String("planSwitchFailed")) {
            const QString expected = message == QLatin1String("unexpected_error") ? translated(message) : message;
            QCOMPARE(shown->paragraphs(), QStringList{expected});
        }
        if (!marked.isEmpty()) {
            // Polls, since the rows are rebuilt after a switch. Once the mark is right, the
            // account's own oid has to agree with it and the token must be the one used to sign
            // in.
            QTRY_COMPARE(markedOid(), marked);
            QCOMPARE(account().user()->oid.value_or(QString()), marked);
            QCOMPARE(account().user()->token, signedInToken);
            QCOMPARE(account().lastStatusRefresh().has_value(), true);
        }
        // The switch starts the stop without waiting for it.
        if (tunnelOff) QTRY_VERIFY(m_rig->host().methods().contains(QStringLiteral("off")));
        QTest::mouseClick(shown->dismissButton(), Qt::LeftButton);
        // Closing the signed-out dialog leaves the account page without an account, so it asks for
        // one; after the other popups nothing may remain.
        const QStringList after = popup == QLatin1String("DeviceLoggedOutDialog") ? QStringList{"AccountRequiredDialog"} : QStringList();
        QTRY_COMPARE(modalNames(), after);
        // Counted again to catch a second event logged as the popup closes.
        QCOMPARE(events("switch_plan"), 1);
        // Checked last, so that a stop started late has had the waits above in which to show up.
        if (!tunnelOff) QVERIFY(!m_rig->host().methods().contains(QStringLiteral("off")));
    }
};

// A class with Q_OBJECT in a .cpp file needs its generated moc code included after it, as done
// below; without that the test would not link.
ZATRA_TEST_MAIN(TstAccountPage)
#include "tst_account_page.moc"
