/*
 * Checks the rules that choose the tabs of the nodes page, decide whether the country icon shows
 * and build the location message. They are called as plain functions, with no page, server or
 * account behind them. Inputs and results are short strings: groupsOf() parses node groups and
 * render() writes the tabs out, so a failed comparison shows both sides in readable form.
 */
#include "connection/nodes_page_rules.h"
#include "support/test_main.h"

using namespace zatra;

namespace {

// "type:region type:region" -> groups of one node per region.
NodeGroups groupsOf(const QString &spec)
{
    // "free:jp free_signup:us" gives two types with one region and one node each. Repeating an
    // entry adds a second node to the same region, and an empty spec gives no groups.
    NodeGroups groups;
    for (const QString &entry : spec.split(u' ', Qt::SkipEmptyParts)) {
        Node node;
        node.type = entry.section(u':', 0, 0);
        node.region = entry.section(u':', 1);
        groups[*node.type][*node.region].append(node);
    }
    return groups;
}

// "type=key,key; …"
QString render(const QList<NodesTab> &tabs)
{
    QStringList parts;
    // Tabs and label keys both keep their order, so a change in either fails the comparison.
    for (const NodesTab &tab : tabs) parts.append(tab.type + u'=' + tab.labelKeys.join(u','));
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TstNodesPageRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tabs_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("newUser");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("disabled");
        QTest::addColumn<QString>("tabs");

        const QString usual = QStringLiteral("free=node_free; regular=node_vip; vip=node_svip");
        QTest::newRow("a user") << false << false << "free:jp free_signup:us"
                                << "" << usual;
        // The signup region has disabled nodes only, and that is not enough: a new user without
        // the administrator role keeps the three usual tabs.
        QTest::newRow("a new user without signup regions") << false << true << "free:jp"
                                                           << "free_signup:us" << usual;
        QTest::newRow("a new user with signup regions") << false << true << "free_signup:us"
                                                        << ""
                                                        << "free_signup=node_free_signup,node_free; regular=node_vip; vip=node_svip";
        // Signup regions do not move to the front for an administrator who is not new. They come
        // as a fourth tab after the usual three.
        QTest::newRow("an administrator") << true << false << "free_signup:us"
                                          << ""
                                          << usual + "; free_signup=node_admin_free_signup,node_admin_free,node_free_signup,node_free";
        // The signup region is disabled here as well, but for an administrator it counts: signup
        // takes the first tab, and free, which it displaced, moves to the fourth.
        QTest::newRow("a new administrator finds free in the fourth tab")
            << true << true << "free:jp"
            << "free_signup:us"
            << "free_signup=node_free_signup,node_free; regular=node_vip; vip=node_svip; free=node_admin_free,node_free";
    }

    void tabs()
    {
        QFETCH(bool, admin);
        QFETCH(bool, newUser);
        QFETCH(QString, enabled);
        QFETCH(QString, disabled);
        QFETCH(QString, tabs);
        // Enabled and disabled groups are separate arguments, so a table row can tell whether a
        // region counts through either of them.
        QCOMPARE(render(nodesTabs(admin, newUser, groupsOf(enabled), groupsOf(disabled))), tabs);
    }

    void countryIcon_data()
    {
        // The column is optional so that a missing setting and an empty one stay two different
        // cases.
        QTest::addColumn<std::optional<QString>>("setting");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("shown");
        QTest::newRow("listed code") << std::optional<QString>("us|de") << "US" << false;
        // Case is ignored on both sides: lower-case "de" matches the "DE" of the list, and "US" in
        // the row above matches "us".
        QTest::newRow("listed in another case") << std::optional<QString>("US|DE") << "de" << false;
        QTest::newRow("code not listed") << std::optional<QString>("us|de") << "JP" << true;
        QTest::newRow("all") << std::optional<QString>("all") << "JP" << false;
        QTest::newRow("empty setting, no code") << std::optional<QString>("") << "" << false;
        QTest::newRow("missing setting, no code") << std::optional<QString>() << "" << false;
        QTest::newRow("missing setting, a code") << std::optional<QString>() << "jp" << true;
        // Without a code nothing on the list can match, so the icon shows. With no usable setting
        // either, as in the two cases named for it above, it stays hidden.
        QTest::newRow("a setting, no code") << std::optional<QString>("us") << "" << true;
    }

    void countryIcon()
    {
        QFETCH(std::optional<QString>, setting);
        QFETCH(QString, code);
        QFETCH(bool, shown);
        QCOMPARE(countryIconShown(setting, code), shown);
    }

    void locationMessage()
    {
        // The order of the keys matters: the line about the unknown country comes before the
        // general message, which is there in both cases.
        QCOMPARE(locationMessageKeys(QString()), (QStringList{"country_location_empty_msg", "country_location_msg"}));
        QCOMPARE(locationMessageKeys(QStringLiteral("us")), QStringList{"country_location_msg"});
        // The country name is text; the message's own markup stays text too.
        const QString html = locationMessageHtml(QStringLiteral("In {{country}} <i>now</i>, {{country}}"), QStringLiteral("A&B <script>"));
        // Both placeholders are replaced, and the country is escaped before it is put in bold, so
        // the ampersand and angle brackets in it come out as text.
        QVERIFY2(html.contains(QStringLiteral("In <b>A&amp;B &lt;script&gt;</b> &lt;i&gt;now&lt;/i&gt;, <b>A&amp;B &lt;script&gt;</b>")),
                 qPrintable(html));
    }
};

ZATRA_TEST_MAIN(TstNodesPageRules)
#include "tst_nodes_page_rules.moc"
