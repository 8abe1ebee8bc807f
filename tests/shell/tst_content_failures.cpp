#include "account/account_service.h"
#include "core/api/api_constants.h"
#include "support/page_rig.h"
#include "support/test_main.h"

#include <QLabel>
#include <QPushButton>

using namespace zatra;
using test::visibleIn;

namespace {

// A content page, the request that fills it and what it shows once filled.
struct ContentPage {
    QString route;
    std::string path;
    std::string cmd;    // a dispatcher command, else empty
    QString prefix;     // of its state lines and refresh button
    QString filledName; // a widget its content brings
    QString emptyName;  // its empty line; empty when the page has none
    bool signedIn = false;
};

const ContentPage faq{"faq", "/proxy/web-content/en/api/faq/feed", {}, "faq", "faqTile", "faqEmpty"};
const ContentPage topSites{"topSites", "/proxy/web-content/en/api/top-sites/feed", {}, "topSites", "topSiteTile", "topSitesEmpty"};
const ContentPage history{"shareHistory", "/api/app/user/points_history", {}, "history", "historyCell", {}, true};
const ContentPage referral{"share", "/light/dispatch/v2", "price", "plans", "planChoice", {}, true};

enum class Answer { badGateway, wrongType, overLimit, empty };

devserver::ScriptedAnswer scripted(const ContentPage &page, Answer kind)
{
    devserver::ScriptedAnswer answer;
    answer.cmd = page.cmd;
    answer.acceptUnsigned = true;
    switch (kind) {
    case Answer::badGateway:
        answer.status = 502;
        answer.contentType = "text/html";
        answer.body = "<html><body>502 Bad Gateway</body></html>";
        break;
    // A number where every page wants a list text or an object.
    case Answer::wrongType: answer.body = R"({"data":7})"; break;
    case Answer::overLimit: answer.streamBytes = size_t(api::answerBodyLimit) + 1; break;
    case Answer::empty:
        if (page.route == history.route) answer.body = R"({"data":{"points_histories":[]}})";
        else if (page.route == referral.route) answer.body = R"({"status":"ok","prices":[]})";
        else answer.body = R"({"data":"[]"})";
        break;
    }
    return answer;
}

} // namespace

Q_DECLARE_METATYPE(ContentPage)
Q_DECLARE_METATYPE(Answer)

// A content page whose load failed says the service could not be reached and
// offers its refresh; an empty answer is never taken for a failure.
class TstContentFailures : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    bool requested(const ContentPage &page)
    {
        for (const auto &request : m_rig->server().requestsTo(page.path))
            if (page.cmd.empty() || test::fieldOf(request, "cmd") == page.cmd) return true;
        return false;
    }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::content);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
    }

    void cleanup() { m_rig.reset(); }

    void failedLoadsSayTheServiceWasNotReached_data()
    {
        QTest::addColumn<ContentPage>("page");
        QTest::addColumn<Answer>("answer");
        const std::pair<const char *, Answer> answers[] = {{"502", Answer::badGateway},
                                                           {"wrong type", Answer::wrongType},
                                                           {"over the limit", Answer::overLimit},
                                                           {"empty", Answer::empty}};
        for (const ContentPage &page : {faq, topSites, history, referral})
            for (const auto &[name, answer] : answers)
                QTest::newRow(qPrintable(page.route + QStringLiteral(", ") + QLatin1String(name))) << page << answer;
    }

    void failedLoadsSayTheServiceWasNotReached()
    {
        QFETCH(ContentPage, page);
        QFETCH(Answer, answer);
        if (page.signedIn) QVERIFY(m_rig->signInAs(QStringLiteral("demo-new-user")));
        m_rig->server().script(page.path, scripted(page, answer));
        m_rig->server().clearRequests();

        QWidget *shown = m_rig->open(page.route);
        QVERIFY(shown);
        const QString failedName = page.prefix + QStringLiteral("LoadFailed");
        if (answer == Answer::empty) {
            QTRY_VERIFY(requested(page));
            if (!page.emptyName.isEmpty()) QTRY_COMPARE(visibleIn<QLabel>(shown, page.emptyName).size(), 1);
            // The answer is on loopback and the page rebuilds in the next turn after it.
            else test::expectNothingFor(300, "a failure line for an empty answer");
            QVERIFY(visibleIn<QLabel>(shown, failedName).isEmpty());
            return;
        }
        QTRY_COMPARE(visibleIn<QLabel>(shown, failedName).size(), 1);
        QCOMPARE(visibleIn<QLabel>(shown, failedName).first()->text(),
                 QStringLiteral("The service could not be reached. Check your connection and try again."));
        if (!page.emptyName.isEmpty()) QVERIFY(visibleIn<QLabel>(shown, page.emptyName).isEmpty());

        // The page's refresh asks again; the demo's own content then shows.
        m_rig->server().clearScripts();
        const QList<QPushButton *> refresh = visibleIn<QPushButton>(shown, page.prefix + QStringLiteral("RefreshButton"));
        QCOMPARE(refresh.size(), 1);
        refresh.first()->click();
        QTRY_VERIFY(!visibleIn<QWidget>(shown, page.filledName).isEmpty());
        QVERIFY(visibleIn<QLabel>(shown, failedName).isEmpty());
    }
};

ZATRA_TEST_MAIN(TstContentFailures)
#include "tst_content_failures.moc"
