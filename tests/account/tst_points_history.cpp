/*
 * Checks how a service entry becomes a history row, how the account service loads and orders those
 * rows, and how the page shows them. The first data-driven tests call historyRow directly; the
 * later ones send requests to the rig's devserver, with its demo data or a scripted answer. An
 * answer travels from there through loadPointsHistory into the account's pointsHistory, and the
 * changed signal brings it to the page. Every test starts signed out on a new rig, so one that
 * needs a user calls signIn first and scripts its answer before the load that should get it.
 */
#include "account/account_page_arguments.h"
#include "account/account_service.h"
#include "account/points_history.h"
#include "account/points_history_page.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "app/app_seams.h"
#include "app/router.h"
#include "connection/tunnel_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "core/app/service_locator.h"
#include "core/app/startup.h"
#include "core/hosts/host_state.h"
#include "core/l10n/locale_service.h"
#include "devserver/demo_service.h"
#include "routes/route_names.h"
#include "support/api_test_server.h"
#include "support/app_root_fixture.h"
#include "support/fake_channel_handler.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"
#include "ui/page_registry.h"
#include "ui/popup_dialog.h"

#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>
#include <ctime>

using namespace zatra;
using namespace std::chrono_literals;

namespace {

const char historyPath[] = "/api/app/user/points_history";

QJsonObject objectFrom(const QString &json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }

// A QJsonDocument holds only an object or an array, so the value is wrapped in an array and the
// two brackets are cut off again. The text Month becomes ["Month"] and then "Month" with its
// quotes, which keeps a JSON string apart from a number or an object in a comparison.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Wraps the entries as the service does, in points_histories inside data. The failure tests write
// their bodies by hand instead, because they need this nesting broken.
QString historyReply(const QJsonArray &entries)
{
    return compact(QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("points_histories"), entries}}}});
}

// An empty created leaves the key out altogether, which is how the tests make an undated entry.
// The points are fixed at 10, the figure the table test expects back.
QJsonObject entry(const QString &created, const QString &desc, const QString &type = QStringLiteral("welcome"))
{
    QJsonObject entry{{QStringLiteral("type"), type}, {QStringLiteral("desc"), desc}, {QStringLiteral("points"), 10}};
    if (!created.isEmpty()) entry.insert(QStringLiteral("created"), created);
    return entry;
}

// Rows still carry the entry's own desc, so the tests can use it as a label to follow entries
// through sorting.
QStringList descsOf(const QList<QJsonObject> &rows)
{
    QStringList descs;
    for (const QJsonObject &row : rows) descs.append(row.value(QStringLiteral("desc")).toString());
    return descs;
}

} // namespace

// The points history: an entry's mapping, the load against the devserver
// over TLS, and its page on a shown app root, in Shanghai time.
class TstPointsHistory : public QObject {
    Q_OBJECT
public:
    // Shanghai is eight hours ahead of UTC, so a late evening in UTC falls on the next local day
    // and a page that showed the UTC date would fail. tzset makes the C library read the changed
    // variable.
    TstPointsHistory()
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

private:
    std::unique_ptr<test::PageRig> m_rig;
    AppRoot *m_root = nullptr; // the rig's

    devserver::Server &server() { return m_rig->server(); }
    AccountService &account() { return *m_root->accountService(); }
    Navigator *navigator() const { return m_root->navigator(); }
    // Null while another page is on top. Tests rely on this both to wait for the page to open and
    // to see that it has closed.
    PointsHistoryPage *page() const { return qobject_cast<PointsHistoryPage *>(navigator()->topPage()); }
    // Counts from the clearRequests at the end of init, so requests made while the rig started are
    // left out.
    size_t historyRequests() const { return m_rig->server().requestsTo(historyPath).size(); }

    // Sets the devserver's answer for the history path alone. A delay keeps the load in flight
    // long enough for a test to look at the state in between; toStdString gives UTF-8, which the
    // charset declares.
    void script(const QString &body, std::chrono::milliseconds delay = {}, int status = 200)
    {
        devserver::ScriptedAnswer answer;
        answer.body = body.toStdString();
        answer.delay = delay;
        answer.status = status;
        answer.charset = "utf-8";
        server().script(historyPath, answer);
    }

    // Signs in by a status refresh with the given token, as the devserver knows its demo users by
    // token. The wait ends when the refresh has finished, so the user is in place for the next
    // line of the test.
    void signIn(const QString &token = QStringLiteral("demo-signed-in"))
    {
        StatusRefresh refresh;
        refresh.token = token;
        test::await(account().refreshUserStatus(refresh));
        QVERIFY(isSignedIn(account()));
    }

    // The push is detached, not awaited, and the page is then polled for, so the test goes on
    // while the page is still open.
    void openPage()
    {
        detach(m_root->router()->pushNamed(route_names::shareHistory));
        QTRY_VERIFY(page());
    }

    QList<PopupDialog *> openDialogs() const { return test::shownDialogs<PopupDialog>(m_root, QString()); }

    // Looks through the navigator's open modals by object name, so a second dialog stacked on the
    // first would be counted too.
    QList<QWidget *> accountDialogs() const
    {
        QList<QWidget *> shown;
        for (QWidget *content : navigator()->modalContents())
            if (content->objectName() == QLatin1String("AccountRequiredDialog")) shown.append(content);
        return shown;
    }

    // The table's text by row, the header first.
    QList<QStringList> tableRows() const
    {
        // Reads the grid position by position. A position without an item gives an empty string,
        // so a missing cell shows up in the comparison instead of shifting its neighbours. The
        // page must be on top and its table built, since neither is checked here.
        QList<QStringList> rows;
        const auto *grid = page()->findChild<QWidget *>(QStringLiteral("historyTable"))->findChild<QGridLayout *>();
        for (int row = 0; row < grid->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < grid->columnCount(); ++column) {
                QLayoutItem *item = grid->itemAtPosition(row, column);
                cells.append(item ? qobject_cast<QLabel *>(item->widget())->text() : QString());
            }
            rows.append(cells);
        }
        return rows;
    }

private Q_SLOTS:
    // Brings up a new rig for each test function and each data row. The stored account is loaded
    // before the user is cleared, as a load ending later could bring a user back.
    void init()
    {
        test::RigOptions options;
        options.appId = QStringLiteral("zatra-test-points-history");
        m_rig = std::make_unique<test::PageRig>(test::RigPages::account, options);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
        m_root = m_rig->root();
        m_root->localeService()->setLanguage(QStringLiteral("en"));
        test::await(account().loadFuture());
        account().setUser(std::nullopt);
        // The language change takes effect only once its texts are there, so the test waits for a
        // known English title. Tests that compare table text would otherwise see other words.
        QTRY_COMPARE(localeServiceOf().translate(QStringLiteral("history_title")), QStringLiteral("Points history"));
        server().clearRequests();
    }

    // The root belongs to the rig, so the borrowed pointer is dropped before the rig is destroyed.
    void cleanup()
    {
        m_root = nullptr;
        m_rig.reset();
    }

    // Rows pair an entry with the translation key and the item expected of it. The item is given
    // as JSON, so an empty string, written as two quotes, differs from no item at all.
    void mappingAnEntry_data()
    {
        QTest::addColumn<QString>("type"); // "-" for none
        QTest::addColumn<QString>("desc"); // "-" for none
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<QString>("item"); // as JSON; "-" for none
        // One name in two languages. The same object is used with en and with zh_hans to show that
        // the language picks the text.
        const QString names = QStringLiteral(R"({"name":{"en":"Month","cn":"月度"}})");
        QTest::newRow("referral with a name") << "referral"
                                              << R"({"name":"ann@x.example"})"
                                              << "en"
                                              << "history_user_signup"
                                              << R"("ann@x.example")";
        QTest::newRow("referral without a name") << "referral"
                                                 << R"({"id":3})"
                                                 << "en"
                                                 << "history_user_signup"
                                                 << "-";
        QTest::newRow("referral without desc") << "referral"
                                               << "-"
                                               << "en"
                                               << "history_user_signup"
                                               << "-";
        QTest::newRow("redeem in the language") << "redeem" << names << "en"
                                                << "history_redeem"
                                                << R"("Month")";
        // The object has no zh_hans key: the app's language code differs from the service's, and
        // the text comes from cn.
        QTest::newRow("redeem by cn only") << "redeem" << names << "zh_hans"
                                           << "history_redeem"
                                           << R"("月度")";
        // A redeem name must be an object of languages. A plain string there gives no item,
        // although the same shape is right for a referral.
        QTest::newRow("redeem named by no object") << "redeem"
                                                   << R"({"name":"Month"})"
                                                   << "en"
                                                   << "history_redeem"
                                                   << "-";
        QTest::newRow("redeem name no text") << "redeem"
                                             << R"({"name":{"en":5}})"
                                             << "en"
                                             << "history_redeem"
                                             << "-";
        // A desc that does not start with a brace is taken as the item word for word, whatever the
        // type.
        QTest::newRow("plain desc whatever the type") << "referee_buy"
                                                      << "Welcome bonus"
                                                      << "en"
                                                      << "referee_buy_desc"
                                                      << R"("Welcome bonus")";
        // An empty desc is still a desc: the item is present and empty, unlike in the rows marked
        // with a dash.
        QTest::newRow("empty desc") << "adjustment"
                                    << ""
                                    << "en"
                                    << "point_adjustment_desc"
                                    << R"("")";
        // The opening brace marks the desc as JSON, so when it does not parse the raw text is not
        // shown in its place.
        QTest::newRow("desc starting with { but no JSON") << "redeem"
                                                          << "{name"
                                                          << "en"
                                                          << "history_redeem"
                                                          << "-";
        // An unknown type falls back to the not_applicable key and brings no item, even though its
        // desc holds a readable name.
        QTest::newRow("unknown type") << "lottery"
                                      << R"({"name":"x"})"
                                      << "en"
                                      << "not_applicable"
                                      << "-";
        QTest::newRow("no type") << "-"
                                 << "-"
                                 << "en"
                                 << "not_applicable"
                                 << "-";
    }

    // A dash leaves the key out of the entry, which is not the same input as an empty string. The
    // result is checked the same way, by whether activityItem is there at all.
    void mappingAnEntry()
    {
        QFETCH(QString, type);
        QFETCH(QString, desc);
        QFETCH(QString, language);
        QFETCH(QString, activity);
        QFETCH(QString, item);
        QJsonObject entry;
        if (type != QLatin1String("-")) entry.insert(QStringLiteral("type"), type);
        if (desc != QLatin1String("-")) entry.insert(QStringLiteral("desc"), desc);
        const QJsonObject row = historyRow(entry, language);
        QCOMPARE(row.value(QStringLiteral("activity")).toString(), activity);
        if (item == QLatin1String("-")) QVERIFY(!row.contains(QStringLiteral("activityItem")));
        else QCOMPARE(compact(row.value(QStringLiteral("activityItem"))), item);
    }

    // A time without a zone is read as UTC, and the stored form is UTC with milliseconds and a Z.
    // With an offset, 01:00 on 2 January at +08:00 is eight hours earlier in UTC, 17:00 on 1
    // January.
    void theDateOfAnEntry_data()
    {
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("date"); // stored form; "-" for none
        QTest::newRow("service time in UTC") << "2030-01-01 23:30:00"
                                             << "2030-01-01 23:30:00.000Z";
        QTest::newRow("with an offset") << "2030-01-02T01:00:00+08:00"
                                        << "2030-01-01 17:00:00.000Z";
        QTest::newRow("not a date") << "yesterday"
                                    << "-";
        QTest::newRow("missing") << ""
                                 << "-";
    }

    void theDateOfAnEntry()
    {
        QFETCH(QString, created);
        QFETCH(QString, date);
        const QJsonObject row = historyRow(entry(created, QStringLiteral("x")), QStringLiteral("en"));
        // QJsonValue::isNull is false for a missing key, so the row has to hold date with an
        // explicit null, both for unreadable text and for an entry without created.
        if (date == QLatin1String("-")) QVERIFY(row.value(QStringLiteral("date")).isNull());
        else QCOMPARE(row.value(QStringLiteral("date")).toString(), date);
    }

    // Loads the demo user's five entries. One load gives one changed signal, leaves the busy mark
    // cleared and sends one request with the user's token.
    void theDemoHistoryNewestFirst()
    {
        signIn();
        // The spy is made after the sign-in so that its count covers the load alone.
        QSignalSpy changed(&account(), &AccountService::changed);
        test::await(account().loadPointsHistory());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!account().historyBusy);
        QStringList types;
        for (const QJsonObject &row : account().pointsHistory) types.append(row.value(QStringLiteral("type")).toString());
        QCOMPARE(types, (QStringList{"redeem", "referee_buy", "adjustment", "referral", "welcome"}));
        QCOMPARE(account().pointsHistory.first().value(QStringLiteral("activityItem")).toString(), QStringLiteral("Monthly VIP"));
        const auto sent = server().requestsTo(historyPath);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent.front().params.find("token")->second, std::string("demo-signed-in"));
    }

    // Dated entries come first, newest on top, and equal dates keep the order of the reply: jan-2
    // stays before jan-2-again. The undated ones follow at the end, also in reply order, though
    // undated-1 was sent first.
    void undatedEntriesFollowInTheirOrder()
    {
        signIn();
        script(historyReply({entry("", "undated-1"), entry("2030-01-02", "jan-2"), entry("", "undated-2"), entry("2030-01-05", "jan-5"),
                             entry("2030-01-02", "jan-2-again")}));
        test::await(account().loadPointsHistory());
        QCOMPARE(descsOf(account().pointsHistory), (QStringList{"jan-5", "jan-2", "jan-2-again", "undated-1", "undated-2"}));
    }

    void aMissingOrNullListIsEmpty_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("missing") << R"({"data":{}})";
        QTest::newRow("null") << R"({"data":{"points_histories":null}})";
    }

    void aMissingOrNullListIsEmpty()
    {
        QFETCH(QString, reply);
        signIn();
        // The first load fills the list with the five demo entries. Without it an empty list at
        // the end would prove nothing, as the list starts empty.
        test::await(account().loadPointsHistory());
        QCOMPARE(account().pointsHistory.size(), 5);
        script(reply);
        test::await(account().loadPointsHistory());
        QVERIFY(account().pointsHistory.isEmpty());
    }

    // The rows break the answer at different depths: the HTTP status, data, the list, a single
    // entry, and the connection itself. One bad entry is enough to refuse the whole reply.
    void aFailedLoadKeepsTheList_data()
    {
        QTest::addColumn<QString>("reply"); // "hang up" drops the connection
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << R"({"message":"busy"})" << 500;
        QTest::newRow("data no object") << R"({"data":"busy"})" << 200;
        QTest::newRow("list no list") << R"({"data":{"points_histories":{"type":"referral"}}})" << 200;
        QTest::newRow("an entry no object") << R"({"data":{"points_histories":[7]}})" << 200;
        QTest::newRow("transport failure") << "hang up" << 200;
    }

    // A failed load leaves the five rows of the load before it and the user signed in. The changed
    // signal still comes once, and by then the busy mark is cleared, so a page can stop showing
    // progress.
    void aFailedLoadKeepsTheList()
    {
        QFETCH(QString, reply);
        QFETCH(int, status);
        signIn();
        test::await(account().loadPointsHistory());
        if (reply == QLatin1String("hang up")) {
            devserver::ScriptedAnswer hangUp;
            hangUp.closeWithoutAnswer = true;
            server().script(historyPath, hangUp);
        } else {
            script(reply, {}, status);
        }
        QSignalSpy changed(&account(), &AccountService::changed);
        test::await(account().loadPointsHistory());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(account().pointsHistory.size(), 5);
        QVERIFY(!account().historyBusy);
        QVERIFY(isSignedIn(account()));
    }

    // A refused token does not sign the user out by itself: the dialog comes up while user and
    // list are still there, and dismissing it clears both. No request to delete the token is sent
    // for this sign-out.
    void anInvalidTokenSignsOutThroughTheDialog()
    {
        signIn();
        test::await(account().loadPointsHistory());
        script(R"({"message":"invalid token","reason":"invalid token"})", {}, 401);
        test::await(account().loadPointsHistory());
        QTRY_COMPARE(openDialogs().size(), 1);
        QCOMPARE(account().pointsHistory.size(), 5);
        openDialogs().first()->dismissButton()->click();
        QTRY_VERIFY(!account().user());
        QVERIFY(account().pointsHistory.isEmpty());
        QCOMPARE(server().requestsTo("/api/app/user/token/delete").size(), size_t(0));
    }

    void oneLoadAtATimeAndNoneForASignedOutUser()
    {
        signIn();
        // The delay keeps this load in flight through the second call and the sign-out below.
        script(historyReply({entry("2030-01-02", "old user's")}), 300ms);
        bool firstDone = false;
        // The lambda captures nothing and takes pointers as parameters. A coroutine's parameters
        // are copied into its frame, while captures would be gone with the temporary lambda once
        // it first suspends.
        detach([](AccountService *service, bool *done) -> QCoro::Task<> {
            co_await service->loadPointsHistory();
            *done = true;
        }(&account(), &firstDone));
        QVERIFY(account().historyBusy);
        // The second call returns while the first is still waiting, which firstDone shows, and it
        // sends no request of its own.
        test::await(account().loadPointsHistory());
        QVERIFY(!firstDone);
        // Signing out in mid-load: when the delayed answer arrives its entry must not land in the
        // list, since the user it was for has gone.
        test::await(account().signOutWithoutTokenRevocation());
        QTRY_VERIFY(firstDone);
        QCOMPARE(historyRequests(), size_t(1));
        QVERIFY(account().pointsHistory.isEmpty());
        QVERIFY(!account().historyBusy);
    }

    // With no user the page asks for an account instead of loading. Closing that dialog also
    // leaves the page, and no history request goes out at any point.
    void aVisitorGetsOneDialogAndNothingIsSent()
    {
        openPage();
        QTRY_COMPARE(accountDialogs().size(), 1);
        // More notifications while it is open bring no second one.
        Q_EMIT account().changed();
        Q_EMIT account().changed();
        // Lets queued work run before counting, so that a second dialog opened a turn later would
        // be seen.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(accountDialogs().size(), 1);
        QCOMPARE(historyRequests(), size_t(0));
        // Its close icon closes the page too.
        qobject_cast<PopupDialog *>(accountDialogs().first())->findChild<QPushButton *>(QStringLiteral("closeIcon"))->click();
        QTRY_VERIFY(!page());
        QVERIFY(accountDialogs().isEmpty());
        QCOMPARE(historyRequests(), size_t(0));
    }

    void aSignedInUserSeesTheTableLoadedOnce()
    {
        signIn();
        // Covers a row that shifts by the time zone, one with no date and no points, an undated
        // plain one, and a redeem named only in cn. The delay leaves time to see the progress bar
        // before the answer comes.
        script(historyReply({entry("2030-01-01 23:30:00", "{\"name\":\"ann\"}", "referral"),
                             QJsonObject{{QStringLiteral("type"), QStringLiteral("adjustment")}}, entry("", "Welcome bonus"),
                             entry("2029-12-31 10:00:00", "{\"name\":{\"cn\":\"月度\"}}", "redeem")}),
               300ms);
        openPage();
        QVERIFY(page()->findChild<QProgressBar *>(QStringLiteral("historyProgress")));
        QTRY_VERIFY(!account().historyBusy);
        QTRY_COMPARE(tableRows().size(), 5);
        // 23:30 UTC on 1 January is 07:30 on the 2nd in Shanghai, while 10:00 UTC on 31 December
        // stays on its day. Missing dates and points show as N/A, and the redeem falls back to its
        // cn name although the language is English.
        QCOMPARE(tableRows(), (QList<QStringList>{
                                  {"Date", "Activity", "Points"},
                                  {"2030/01/02", "ann signed up with your code", "10"},
                                  {"2029/12/31", "Redeemed 月度", "10"},
                                  {"N/A", "Points adjusted by the service", "N/A"},
                                  {"N/A", "Welcome bonus", "10"},
                              }));
        QVERIFY(!page()->findChild<QProgressBar *>(QStringLiteral("historyProgress")));
        // The page listens to this signal, and its own load emits it too. With the list already
        // loaded for this user it must not ask again, or each load would set off the next.
        Q_EMIT account().changed();
        QTest::qWait(0);
        QCOMPARE(historyRequests(), size_t(1));
        QVERIFY(accountDialogs().isEmpty());
    }

    // The page opened for a visitor loads by itself once a user appears. Six rows are the header
    // and the five demo entries, and a further notification leaves the count at one request.
    void aSignInWhileOpenLoadsOnce()
    {
        openPage();
        QTRY_COMPARE(accountDialogs().size(), 1);
        signIn();
        QTRY_COMPARE(historyRequests(), size_t(1));
        QTRY_VERIFY(!account().historyBusy);
        QTRY_COMPARE(tableRows().size(), 6);
        Q_EMIT account().changed();
        QTest::qWait(0);
        QCOMPARE(historyRequests(), size_t(1));
    }
};

ZATRA_TEST_MAIN(TstPointsHistory)
#include "tst_points_history.moc"
