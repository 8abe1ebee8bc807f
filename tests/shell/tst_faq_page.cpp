/*
 * Checks how the FAQ feed becomes held content and then a page. Tests script the feed on the
 * devserver, after which either loadFaq or an opened page fetches it; the result sits in the
 * locale service's faqContent, keyed by language, and the page builds its tiles from there. Each
 * test has its own rig, so feedRequests counts that test's fetches alone, which is how reuse,
 * sharing and forcing of a fetch are told apart. The title rule is tested on its own, without the
 * feed.
 */
#include "app/app_root.h"
#include "core/api/api_client.h"
#include "core/app/service_locator.h"
#include "core/l10n/locale_service.h"
#include "routes/route_names.h"
#include "shell/faq_content.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"

#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

using namespace zatra;
using test::visibleIn;

namespace {

const std::string faqPath = "/proxy/web-content/en/api/faq/feed";

// JSON written with single quotes, so it reads in a C++ string.
std::string js(std::string text)
{
    // Every single quote is replaced, so texts passed in cannot contain an apostrophe. An escaped
    // one becomes an escaped double quote, which is how JSON inside a JSON string is written
    // below.
    std::replace(text.begin(), text.end(), '\'', '"');
    return text;
}

// Flattens the categories in order, so one comparison covers both the order of categories and that
// of the items within each.
QStringList titlesOf(const QList<FaqCategory> &categories)
{
    QStringList titles;
    for (const FaqCategory &category : categories)
        for (const QJsonValue &item : category.items) titles.append(item.toObject().value(QStringLiteral("title")).toString());
    return titles;
}

} // namespace

// The FAQ's load into the locale service and its page, against the devserver.
class TstFaqPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PageRig> m_rig;

    LocaleService &locale() { return *m_rig->root()->localeService(); }
    int feedRequests() { return int(m_rig->server().requestsTo(faqPath).size()); }

private Q_SLOTS:
    void init()
    {
        m_rig = std::make_unique<test::PageRig>(test::RigPages::shell);
        QString error;
        QVERIFY2(m_rig->start(&error), qPrintable(error));
    }

    void cleanup() { m_rig.reset(); }

    void titleRule_data()
    {
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<bool>("contain");
        QTest::addColumn<QStringList>("expanded");
        QTest::newRow("exact, any case") << QVariant("VPN") << false << QStringList{"vpn"};
        QTest::newRow("contained") << QVariant("VPN") << true << QStringList{"vpn", "<b>What is a VPN?</b>"};
        // Every title contains the empty string, so an empty title with contain on selects
        // everything, while a missing title in the next row selects nothing.
        QTest::newRow("empty title, contain on: all") << QVariant("") << true << QStringList{"vpn", "<b>What is a VPN?</b>", "Plans"};
        QTest::newRow("no title: none") << QVariant() << true << QStringList{};
    }

    void titleRule()
    {
        QFETCH(QVariant, title);
        QFETCH(bool, contain);
        QFETCH(QStringList, expanded);
        // "vpn" and "Plans" start out expanded, so the rule has to clear marks as well as set
        // them: the title "VPN" without contain must leave "Plans" closed.
        QList<FaqCategory> categories{
            {QStringLiteral("A"),
             QJsonDocument::fromJson(js("[{'title':'vpn','expanded':true},{'title':'<b>What is a VPN?</b>'}]").c_str()).array()},
            {QStringLiteral("B"), QJsonDocument::fromJson(js("[{'title':'Plans','expanded':true}]").c_str()).array()},
        };
        // An invalid QVariant stands for no title at all, which the rule treats differently from
        // an empty one.
        applyFaqTitleRule(categories, title.isValid() ? std::optional<QString>(title.toString()) : std::nullopt, contain);
        QStringList marked;
        for (const FaqCategory &category : categories)
            for (const QJsonValue &item : category.items)
                if (item.toObject().value(QStringLiteral("expanded")).toBool())
                    marked.append(item.toObject().value(QStringLiteral("title")).toString());
        QCOMPARE(marked, expanded);
    }

    // Categories in feed order, other apps' items left out; an element that is
    // no object stops the load and keeps what came before, fetch time kept.
    void loadKeepsFeedOrderAndStopsAtANonObject()
    {
        m_rig->scriptFeed(faqPath, js("[{'title':'b1','field_category':'B'},{'title':'a1','field_category':'A'},"
                                      "{'title':'hidden','field_apps':'other'},{'title':'b2','field_category':'B'},"
                                      "7,{'title':'after'}]"));
        test::await(loadFaq(locale()));
        const QList<FaqCategory> held = locale().faqContent.value(QStringLiteral("en"));
        QCOMPARE(held.size(), 2);
        QCOMPARE(held.at(0).title, QStringLiteral("B"));
        // b2 joins b1 in category B although a1 came between them, and B stands first because b1
        // opened the feed. "after" is missing because the 7 ended the load.
        QCOMPARE(titlesOf(held), (QStringList{"b1", "b2", "a1"}));
        // The stopped load still counts as a recent fetch, so this one sends nothing and the count
        // stays at 1.
        test::await(loadFaq(locale()));
        QCOMPARE(feedRequests(), 1);
    }

    void linksBecomeButtonsOnlyWhenTheyDecode()
    {
        m_rig->setRemote({{QStringLiteral("official_web_domain"), QStringLiteral("https://www.zatra.example")}});
        // field_links is itself JSON text: elements joined by commas, without the brackets of a
        // list. In the first item the 7 is no object and adds no button; the second item's text
        // does not decode, yet its answer still shows.
        m_rig->scriptFeed(faqPath,
                          js("[{'title':'good','body':'<p>x</p>','field_links':'{\\'title\\':\\'Guide\\',\\'uri\\':\\'/guide\\'},7'},"
                             "{'title':'bad','field_app_content':'','body':'y','field_links':'{broken'}]"));
        // Loaded before the opening, whose title rule expands what is held then.
        test::await(loadFaq(locale()));
        // An empty title with contain on expands both tiles, which puts their answers and link
        // buttons in view.
        QWidget *page = m_rig->open(route_names::faq, {{QStringLiteral("title"), QString()}, {QStringLiteral("contain"), true}});
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QWidget>(page, QStringLiteral("faqAnswer")).size(), 2);
        const QList<QPushButton *> buttons = visibleIn<QPushButton>(page, QStringLiteral("faqLinkButton"));
        QCOMPARE(buttons.size(), 1);
        QVERIFY(visibleIn<QPushButton>(page, QStringLiteral("faqMoreButton")).isEmpty());
        QCOMPARE(buttons.first()->text(), QStringLiteral("Guide"));
        buttons.first()->click();
        // The link's uri is only a path, so it opens below the configured official_web_domain.
        QTRY_COMPARE(m_rig->urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.zatra.example/guide"))});
    }

    // Two openings and a refresh during one fetch send one request; both pages show the content when it lands.
    void oneFetchWhileOneIsInFlight()
    {
        // The 400 milliseconds hold the answer back so that the second opening and the tap on
        // refresh both happen while the request is still out.
        m_rig->scriptFeed(faqPath, js("[{'title':'q','field_category':'C'}]"), std::chrono::milliseconds(400));
        QWidget *first = m_rig->open(route_names::faq);
        QVERIFY(first);
        QWidget *second = m_rig->open(route_names::faq);
        QVERIFY(second);
        QTRY_VERIFY(!visibleIn<QPushButton>(second, QStringLiteral("faqRefreshButton")).isEmpty());
        visibleIn<QPushButton>(second, QStringLiteral("faqRefreshButton")).first()->click();
        QTRY_COMPARE(visibleIn<QWidget>(second, QStringLiteral("faqTile")).size(), 1);
        QCOMPARE(feedRequests(), 1);
        // The first page was covered by the second, and visibleIn looks only at what is visible,
        // so it can be checked only once it is on top again.
        m_rig->navigator()->pop();
        QTRY_COMPARE(visibleIn<QWidget>(first, QStringLiteral("faqTile")).size(), 1);
    }

    // An empty FAQ offers a refresh that fetches again, forced.
    void emptyFaqRefreshes()
    {
        m_rig->setRemote({{QStringLiteral("faq_link"), QStringLiteral("https://www.zatra.example/faq")}});
        m_rig->scriptFeed(faqPath, "[]");
        QWidget *page = m_rig->open(route_names::faq);
        QVERIFY(page);
        QTRY_COMPARE(visibleIn<QWidget>(page, QStringLiteral("faqEmpty")).size(), 1);
        visibleIn<QPushButton>(page, QStringLiteral("faqMoreButton")).first()->click();
        QTRY_COMPARE(m_rig->urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.zatra.example/faq"))});
        // The new answer has to be in place before the tap, which fetches at once.
        m_rig->scriptFeed(faqPath, js("[{'title':'q'}]"));
        visibleIn<QPushButton>(page, QStringLiteral("faqRefreshButton")).first()->click();
        QTRY_COMPARE(visibleIn<QWidget>(page, QStringLiteral("faqTile")).size(), 1);
        // One request for the opening and one for the tap. The content was only just fetched, so a
        // load without force would have left the count at 1.
        QCOMPARE(feedRequests(), 2);
        // A tap on the heading expands the tile.
        QWidget *heading = visibleIn<QWidget>(page, QStringLiteral("faqHeading")).first();
        QTest::mouseClick(heading, Qt::LeftButton);
        // The item has no body, yet its expanded tile still brings an answer widget.
        QTRY_COMPARE(visibleIn<QWidget>(page, QStringLiteral("faqAnswer")).size(), 1);
    }
};

ZATRA_TEST_MAIN(TstFaqPage)
#include "tst_faq_page.moc"
