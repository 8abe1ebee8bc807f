/*
 * Checks the way from a server's feed answer to what a page may show: fetching and decoding the
 * list, rewriting links, filtering items by app and channel, and reading how many images to load
 * ahead. The table of fetches scripts an answer for each path and compares both the result and the
 * exact paths asked, which shows a retry as well as its absence. The remaining functions are
 * called directly; the rewriter takes its host, language and official domain from app-wide state,
 * which its test sets first.
 */
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "core/hosts/host_state.h"
#include "devserver/demo_service_content.h"
#include "shell/top_sites.h"
#include "shell/web_content.h"
#include "support/page_rig.h"
#include "support/test_main.h"

#include <QJsonDocument>

using namespace zatra;

namespace {

// One path and the answer the server gives there; a row lists one for each request it expects.
struct Scripted {
    std::string path;
    int status;
    std::string body;
};

// Text that doesn't parse gives an empty array, so a typing error in an expected list would look
// like an empty feed.
QJsonArray arrayOf(const char *json) { return QJsonDocument::fromJson(json).array(); }

// The fetcher's list, or none when it raised ApiException.
QCoro::Task<std::optional<QJsonArray>> fetchOutcome(QString feed, QString language)
{
    // The raw pointer is used across a co_await, so the client has to stay alive until the task
    // ends. The parameters are taken by value for the same reason: the coroutine keeps its own
    // copies while suspended.
    ApiClient *client = locator().get<ApiClient>().get();
    try {
        QJsonArray list;
        // Any name other than "ads" and "top-sites" falls through to the FAQ feed.
        if (feed == QLatin1String("ads")) list = co_await fetchAdsFeed(client, language);
        else if (feed == QLatin1String("top-sites")) list = co_await fetchTopSitesFeed(client, language);
        else list = co_await fetchFaqFeed(client, language);
        co_return list;
    } catch (const ApiException &) {
        // Only ApiException becomes an empty result. Another exception type is not caught here, so
        // it can't pass for an expected "raises".
        co_return std::nullopt;
    }
}

// Builds the usual body around a list given as text; rows that need another shape write their body
// by hand.
std::string dataText(const std::string &text) { return devserver::feedBody(text); }

} // namespace

// Lets a vector of answers travel in a test column. The macro has to stand outside any namespace
// and before the first use of the type.
Q_DECLARE_METATYPE(std::vector<Scripted>)

// The feeds against the devserver over TLS, the link rewriting and the item filter.
class TstWebContent : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        m_rig.reset();
        // These values are app-wide and not part of the rig, so a language or official domain set
        // by one test would reach the next.
        appConfig().remoteConfig.clear();
        appConfig().languageCode = QStringLiteral("en");
    }

    void feedAnswers_data()
    {
        QTest::addColumn<QString>("feed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::vector<Scripted>>("answers");
        QTest::addColumn<QString>("expected"); // "raises" for ApiException
        // The proxy paths in the order they were asked. One too many, such as an unwanted retry,
        // fails the row just as a missing one does.
        QTest::addColumn<QStringList>("requested");

        const std::string faqEn = "/proxy/web-content/en/api/faq/feed";
        const std::string faqZh = "/proxy/web-content/zh-hans/api/faq/feed";
        // The language code as the app writes it, with an underscore. It is asked second, and only
        // after the hyphenated path has answered 404.
        const std::string faqZhRaw = "/proxy/web-content/zh_hans/api/faq/feed";
        const std::string list = R"([{"title":"a"},{"title":"b"}])";
        const QString listText = QString::fromStdString(list);
        const QStringList en{QString::fromStdString(faqEn)};
        // Covers the plain case of one English answer with status 200; rows with other statuses,
        // feeds or several answers are written out.
        const auto row = [&](const char *name, const std::string &body, const QString &expected) {
            QTest::newRow(name) << "faq"
                                << "en" << std::vector<Scripted>{{faqEn, 200, body}} << expected << en;
        };
        // An empty list is a valid result and differs from a raise, which gives no list at all.
        row("empty list", dataText("[]"), "[]");
        row("a list", dataText(list), listText);
        // An answer that holds no feed is a failed load, never an empty feed.
        row("a trailing newline", dataText(list + "\n"), "raises");
        // JSON itself allows this line break, as it does the newline and the indented form in the
        // neighbouring rows. The fetcher is stricter: a list text broken over lines is not taken
        // as a feed.
        row("a carriage return between items", dataText("[{\"title\":\"a\"},\r{\"title\":\"b\"}]"), "raises");
        // The escape is decoded together with the body, so the list text then holds a real line
        // separator inside a title.
        row("a line separator inside a text", "{\"data\":\"[{\\\"title\\\":\\\"a\\u2028b\\\"}]\"}", "raises");
        row("pretty-printed", dataText("[\n  {\"title\": \"a\"}\n]"), "raises");
        // "data" has to be a string that contains the list, not the list itself.
        row("data as a JSON list", R"({"data":[{"title":"a"}]})", "raises");
        row("an object", dataText(R"({"title":"a"})"), "raises");
        // The outer brackets look like a list, so this reaches the decoder, and the failure there
        // has to raise too.
        row("brackets that do not decode", dataText("[{]"), "raises");
        // The counterpart to the wrapped form: a body that is itself the list is accepted without
        // "data".
        row("the list as the body", list, listText);
        // "en" reads the same in both spellings, so there is no second path to try.
        QTest::newRow("en 404 raises at once") << "faq"
                                               << "en" << std::vector<Scripted>{{faqEn, 404, "{}"}} << "raises" << en;

        const QStringList both{QString::fromStdString(faqZh), QString::fromStdString(faqZhRaw)};
        QTest::newRow("zh-hans 404, then zh_hans")
            << "faq"
            << "zh_hans" << std::vector<Scripted>{{faqZh, 404, "{}"}, {faqZhRaw, 200, dataText(list)}} << listText << both;
        // The underscored path is the last one: its 404 raises, and nothing more is asked.
        QTest::newRow("404 twice raises") << "faq"
                                          << "zh_hans" << std::vector<Scripted>{{faqZh, 404, "{}"}, {faqZhRaw, 404, "{}"}} << "raises"
                                          << both;
        // Only a 404 leads to the other spelling. With a 500 the second path must not appear in
        // the list.
        QTest::newRow("zh-hans 500 raises without a retry")
            << "faq"
            << "zh_hans" << std::vector<Scripted>{{faqZh, 500, "{}"}} << "raises" << QStringList{QString::fromStdString(faqZh)};
        QTest::newRow("top sites path") << "top-sites"
                                        << "zh_hans"
                                        << std::vector<Scripted>{{"/proxy/web-content/zh-hans/api/top-sites/feed", 200, dataText(list)}}
                                        << listText << QStringList{"/proxy/web-content/zh-hans/api/top-sites/feed"};
        QTest::newRow("ads path") << "ads"
                                  << "en" << std::vector<Scripted>{{"/proxy/web-content/en/api/ads/feed", 200, dataText(list)}} << listText
                                  << QStringList{"/proxy/web-content/en/api/ads/feed"};
    }

    void feedAnswers()
    {
        QFETCH(QString, feed);
        QFETCH(QString, language);
        QFETCH(std::vector<Scripted>, answers);
        QFETCH(QString, expected);
        QFETCH(QStringList, requested);
        for (const Scripted &scripted : answers) {
            devserver::ScriptedAnswer answer;
            answer.status = scripted.status;
            answer.body = scripted.body;
            answer.charset = "utf-8";
            // Feed requests carry no signature, so the scripted answer has to be marked to accept
            // that.
            answer.acceptUnsigned = true;
            m_rig->server().script(scripted.path, answer);
        }
        // Drops what the rig's start has sent, so that just this fetch is compared.
        m_rig->server().clearRequests();

        const std::optional<QJsonArray> result = test::await(fetchOutcome(feed, language));

        // When a list is expected but the fetch raised, the comparison gets ["raised"], which no
        // row expects, so the failure shows up as a plain difference.
        if (expected == QLatin1String("raises")) QVERIFY(!result);
        else QCOMPARE(result.value_or(QJsonArray{QStringLiteral("raised")}), arrayOf(expected.toUtf8().constData()));
        QStringList paths;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Requests outside "/proxy/", such as configuration calls, are left out.
        for (const auto &request : m_rig->server().requests())
            if (request.path.rfind("/proxy/", 0) == 0) paths.append(QString::fromStdString(request.path));
        QCOMPARE(paths, requested);
    }

    // Unsigned, with the common fields; "lang" is the app's language whatever the feed's.
    void feedRequestIsUnsignedWithCommonFields()
    {
        // Differs from the feed's zh_hans on purpose; with equal languages "lang" couldn't show
        // which of them it follows.
        appConfig().languageCode = QStringLiteral("en");
        m_rig->server().clearRequests();
        const std::optional<QJsonArray> sites = test::await(fetchOutcome(QStringLiteral("top-sites"), QStringLiteral("zh_hans")));
        // Nothing is scripted here, so the eight items are the devserver's own and the number has
        // to follow its demo content.
        QVERIFY(sites && sites->size() == 8);
        const auto requests = m_rig->server().requestsTo("/proxy/web-content/zh-hans/api/top-sites/feed");
        QCOMPARE(requests.size(), size_t(1));
        const auto &params = requests.front().params;
        QVERIFY(!params.count("sign") && !params.count("timestamp"));
        for (const char *field : {"app", "version", "platform", "device", "channel"}) QVERIFY2(params.count(field), field);
        QCOMPARE(params.find("lang")->second, std::string("en"));
    }

    void rewrite_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("html");
        QTest::addColumn<bool>("useOfficialWeb");
        QTest::addColumn<QString>("official");
        QTest::addColumn<QString>("expected");
        // One sample for each pairing: a link and an image, each once with a leading slash and
        // once with "internal:".
        const QString page =
            QStringLiteral(R"(<a href="/faq/1">a</a><img src="/i.png"><a href="internal:help">h</a><img src="internal:x.png">)");
        const QString proxy = QStringLiteral("https://api.test/proxy/web-content/");
        // Only the links go to the official site; the images stay on the proxy. The domain keeps
        // its http scheme and loses "/some/path". An "internal:" image gains the language folder,
        // while "/i.png" does not.
        QTest::newRow("html, official with scheme and path")
            << page << true << true << "http://www.zatra.example/some/path"
            << QStringLiteral(
                   R"(<a href="http://www.zatra.example/faq/1">a</a><img src="%1i.png"><a href="http://www.zatra.example/help">h</a>)"
                   R"(<img src="%1zh-hans/x.png">)")
                   .arg(proxy);
        QTest::newRow("html, no official domain")
            << page << true << true << ""
            << QStringLiteral(R"(<a href="%1faq/1">a</a><img src="%1i.png"><a href="%1zh-hans/help">h</a><img src="%1zh-hans/x.png">)")
                   .arg(proxy);
        // In HTML just the attribute is rewritten; the loose "/a" in the text stays.
        QTest::newRow("html, official off") << R"(<a href="/x">x</a> /a)" << true << false << "www.zatra.example"
                                            << QStringLiteral(R"(<a href="%1x">x</a> /a)").arg(proxy);
        // A domain without a scheme gets https. The port 8443 is kept and the path "/x/y" is
        // dropped.
        QTest::newRow("plain /a, official without scheme") << "/a" << false << true << "www.zatra.example:8443/x/y"
                                                           << "https://www.zatra.example:8443/a";
        QTest::newRow("plain /a, no official") << "/a" << false << true << "" << proxy + "a";
        QTest::newRow("plain /a, official off") << "/a" << false << false << "www.zatra.example" << proxy + "a";
        QTest::newRow("plain internal:help") << "internal:help" << false << true << "" << proxy + "zh-hans/help";
        QTest::newRow("plain internal:help, official") << "internal:help" << false << true << "https://www.zatra.example"
                                                       << "https://www.zatra.example/help";
        // Plain text counts as a link only if it starts with one; here "see" comes first, so
        // nothing changes.
        QTest::newRow("plain: only a leading one") << "see /a or internal:b" << false << true << ""
                                                   << "see /a or internal:b";
        QTest::newRow("plain: tags go, references decode") << "<b>Tom &amp; Jerry</b>" << false << true << ""
                                                           << "Tom & Jerry";
    }

    void rewrite()
    {
        QFETCH(QString, value);
        QFETCH(bool, html);
        QFETCH(bool, useOfficialWeb);
        QFETCH(QString, official);
        QFETCH(QString, expected);
        // The proxy prefix in the expected texts is built from this host.
        hostState().chosenHost = QStringLiteral("https://api.test");
        // The underscored code turns into the "zh-hans" folder in the results.
        appConfig().languageCode = QStringLiteral("zh_hans");
        // Rows without an official domain store an empty string, which has to act like no domain
        // and send links to the proxy.
        appConfig().remoteConfig.insert(QStringLiteral("official_web_domain"), official);
        RewriteOptions options;
        options.html = html;
        options.useOfficialWeb = useOfficialWeb;
        QCOMPARE(rewriteWebContent(value, options), std::optional<QString>(expected));
        // A JSON null gives no value at all and not an empty text, so the two can be told apart.
        QCOMPARE(rewriteWebContent(QJsonValue(), options), std::nullopt);
    }

    void itemVisible_data()
    {
        QTest::addColumn<QString>("apps");
        QTest::addColumn<QString>("channels");
        QTest::addColumn<bool>("visible");
        // Splitting "|" leaves only empty names, which count as no restriction, the same as an
        // empty field.
        QTest::newRow("only separators") << "|"
                                         << "" << true;
        QTest::newRow("empty") << ""
                               << "" << true;
        // One match in the list is enough, and case doesn't matter.
        QTest::newRow("listed in another case") << "other|Zatra"
                                                << "" << true;
        QTest::newRow("another app only") << "other"
                                          << "" << false;
        // This field works the other way round from the apps: a match hides the item.
        QTest::newRow("build channel excluded, upper case") << ""
                                                            << "ZATRA_501" << false;
        QTest::newRow("build channel among others") << ""
                                                    << "x|zatra_501" << false;
        // Names are compared whole: zatra_502 shares its beginning with the excluded zatra_501 but
        // is a different channel.
        QTest::newRow("another channel") << ""
                                         << "zatra_502" << true;
    }

    void itemVisible()
    {
        QFETCH(QString, apps);
        QFETCH(QString, channels);
        QFETCH(bool, visible);
        QJsonObject item{{QStringLiteral("field_apps"), apps}, {QStringLiteral("field_exclude_channels"), channels}};
        // The filter is given the normalised item, so the raw "field_" names have to pass through
        // normalizeTopSite first.
        QCOMPARE(contentItemVisible(normalizeTopSite(item)), visible);
    }

    void precacheCounts_data()
    {
        QTest::addColumn<QVariant>("remote");
        QTest::addColumn<int>("count");
        QTest::newRow("missing") << QVariant() << 0;
        QTest::newRow("3") << QVariant("3") << 3;
        // The text is not cut down to 2: anything but a whole number counts as 0, which loads
        // nothing ahead.
        QTest::newRow("not a whole number") << QVariant("2.5") << 0;
        QTest::newRow("words") << QVariant("many") << 0;
    }

    void precacheCounts()
    {
        QFETCH(QVariant, remote);
        QFETCH(int, count);
        // An invalid variant stands for a missing remote value, since the column can't be left out
        // of a row; it is passed on as nullopt.
        QCOMPARE(precacheCount(remote.isValid() ? std::optional<QString>(remote.toString()) : std::nullopt), count);
    }
};

ZATRA_TEST_MAIN(TstWebContent)
#include "tst_web_content.moc"
