/*
 * Checks how nodes, weights, role and selection become the rows of a region list, and how regions
 * and nodes get their titles. Table rows write nodes, weights and selection as short specs, which
 * the helpers parse into a RegionRowsInput. render() then flattens the resulting row tree into one
 * string, so order, nesting, expansion and highlighting are compared in a single step. The title
 * tests call the naming functions directly and walk through their fallbacks.
 */
#include "connection/region_rows.h"
#include "support/test_main.h"

using namespace zatra;

namespace {

const QString freeType = QStringLiteral("free");

// Name and ip follow from the id: id 1 gives "n1" and 10.0.0.1. Two calls with the same id and
// region give equal nodes, so expected nodes can simply be built again for a comparison.
Node node(const QString &id, const QString &region)
{
    Node node;
    node.type = freeType;
    node.id = id;
    node.name = QStringLiteral("n") + id;
    node.ip = QStringLiteral("10.0.0.") + id;
    node.region = region;
    return node;
}

// "region:id,id region:id" -> nodes by region, in that order.
NodesByRegion nodesOf(const QString &spec)
{
    NodesByRegion nodes;
    for (const QString &entry : spec.split(u' ', Qt::SkipEmptyParts)) {
        const QString region = entry.section(u':', 0, 0);
        // The region is created by its first id, so a region written without ids does not appear
        // in the result at all.
        for (const QString &id : entry.section(u':', 1).split(u',', Qt::SkipEmptyParts)) nodes[region].append(node(id, region));
    }
    return nodes;
}

// "us_b=2 jp=1" -> weights.
QMap<QString, int> weightsOf(const QString &spec)
{
    // A region left out of the spec gets no entry. That is how the cases below make a region
    // unweighted, as opposed to giving it a low weight.
    QMap<QString, int> weights;
    for (const QString &entry : spec.split(u' ', Qt::SkipEmptyParts))
        weights.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1).toInt());
    return weights;
}

// Rows as text: a highlighted row ends in "*", a disabled node row in "!";
// a group shows "+" or "-" for expanded and its children in braces; an
// administrator row starts with "@"; the divider is "|".
QString render(const QList<RegionRow> &rows)
{
    QStringList parts;
    for (const RegionRow &row : rows) {
        QString text = row.kind == RegionRowKind::divider ? QStringLiteral("|") : row.title;
        if (row.kind == RegionRowKind::adminGroup) text.prepend(u'@');
        // The highlight mark goes before the disabled mark, so a selected disabled node reads "n2
        // (disabled)*!".
        if (row.highlighted) text += u'*';
        if (row.disabled) text += u'!';
        // Only group rows show whether they are expanded. Children are rendered by the same
        // function, with their "; " turned into ", ", so a semicolon in the final text always
        // separates top-level rows.
        if (row.kind == RegionRowKind::group || row.kind == RegionRowKind::adminGroup)
            text += (row.expanded ? QStringLiteral("+{") : QStringLiteral("-{"))
                    + render(row.children).replace(QStringLiteral("; "), QStringLiteral(", ")) + u'}';
        parts.append(text);
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

class TstRegionRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("disabled");
        QTest::addColumn<QString>("weights");
        QTest::addColumn<bool>("admin");
        // "type region id"; empty: nothing selected.
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("rows");

        // Lower weights come first: jp with 1, then the two us regions with 2 each, ordered by
        // key. sg has no weight and goes last, although it stands first in the input.
        QTest::newRow("weights, then keys ignoring case, unweighted last") << "sg:1 us_b:2 us_a:3 jp:4"
                                                                           << ""
                                                                           << "us_b=2 us_a=2 jp=1" << false << ""
                                                                           << "jp; us-{us_a, us_b}; sg";
        // "US_c" joins the "us" group despite its case. Compared by character code it would
        // precede "us_a", so its place at the end shows that case is ignored.
        QTest::newRow("equal weights ignore case") << "us_b:1 US_c:2 us_a:3"
                                                   << ""
                                                   << "us_b=5 US_c=5 us_a=5" << false << ""
                                                   << "us-{us_a, us_b, US_c}";
        // By weight the regions run us_2, jp, de, us_1. The group takes the place of us_2, and
        // us_1 moves up into it although its own weight is the highest.
        QTest::newRow("a region of its own is a region row, a group keeps its first region's place")
            << "de:1 us_2:2 jp:3 us_1:4"
            << ""
            << "us_2=1 jp=2 de=3 us_1=4" << false << ""
            << "us-{us_2, us_1}; jp; de";
        QTest::newRow("all disabled: nothing for a user") << "jp:1"
                                                          << "sg:2"
                                                          << "" << false << ""
                                                          << "jp";
        // The administrator gets a second part below the divider with all countries, enabled ones
        // included. "sg" has no enabled node and therefore appears only there.
        QTest::newRow("all disabled: a disabled node row for an administrator") << "jp:1"
                                                                                << "sg:2"
                                                                                << "" << true << ""
                                                                                << "jp; |; @jp-{n1}; @sg-{n2 (disabled)!}";
        // The disabled region counts towards grouping: "us" is a group in the upper part although
        // us_1 is its only child there. Below the divider a country with two regions gets a level
        // of region groups, each holding its nodes.
        QTest::newRow("a group of two with one enabled region") << "us_1:1"
                                                                << "us_2:2"
                                                                << "" << true << ""
                                                                << "us-{us_1}; |; @us-{@us_1-{n1}, @us_2-{n2 (disabled)!}}";
        QTest::newRow("node rows: enabled first") << "jp:1"
                                                  << "jp:2"
                                                  << "" << true << ""
                                                  << "jp; |; @jp-{n1, n2 (disabled)!}";
        // The group opens so that the highlighted region can be seen. The highlight itself stays
        // on us_b and is not repeated on the group.
        QTest::newRow("selection highlights its region and expands its group") << "jp:1 us_a:2 us_b:3"
                                                                               << ""
                                                                               << "jp=1" << false << "free us_b 3"
                                                                               << "jp; us+{us_a, us_b*}";
        // The same region and node as above, but the rows are built for the free type, so a vip
        // selection neither highlights nor opens anything.
        QTest::newRow("selection of another type highlights nothing") << "jp:1 us_a:2 us_b:3"
                                                                      << ""
                                                                      << "jp=1" << false << "vip us_b 3"
                                                                      << "jp; us-{us_a, us_b}";
        // Above the divider the region us_a is highlighted, below it the node n2. Both levels over
        // that node open, while the sibling us_b stays closed and the administrator's groups get
        // no highlight.
        QTest::newRow("administrator: the selected node and only its region's row")
            << "us_a:1,2 us_b:3"
            << "us_a:4"
            << "" << true << "free us_a 2"
            << "us+{us_a*, us_b}; |; @us+{@us_a+{n1, n2*, n4 (disabled)!}, @us_b-{n3}}";
        // The selected node is disabled and still highlights the region row at the top, because
        // that row goes by the region and not by the node.
        QTest::newRow("administrator: a country of one region expands with its selection") << "jp:1"
                                                                                           << "jp:2"
                                                                                           << "" << true << "free jp 2"
                                                                                           << "jp*; |; @jp+{n1, n2 (disabled)*!}";
    }

    void rows()
    {
        QFETCH(QString, enabled);
        QFETCH(QString, disabled);
        QFETCH(QString, weights);
        QFETCH(bool, admin);
        QFETCH(QString, selection);
        QFETCH(QString, rows);
        RegionRowsInput input;
        input.type = freeType;
        input.enabled = nodesOf(enabled);
        input.disabled = nodesOf(disabled);
        input.weights = weightsOf(weights);
        input.admin = admin;
        if (!selection.isEmpty()) {
            // The three words are type, region and node id, as in "free us_b 3". The node itself
            // is built as free whatever the first word says, so in the vip case only the
            // selection's own type differs.
            const QStringList parts = selection.split(u' ');
            input.selection = NodeSelection{parts[0], parts[1], node(parts[2], parts[1])};
        }
        QCOMPARE(render(regionRows(input)), rows);
    }

    void tapsTestWhatTheRowShows()
    {
        RegionRowsInput input;
        input.type = freeType;
        input.enabled = nodesOf(QStringLiteral("jp:1,2"));
        input.disabled = nodesOf(QStringLiteral("jp:3"));
        input.admin = true;
        const QList<RegionRow> rows = regionRows(input);
        QCOMPARE(rows[0].region, QStringLiteral("jp"));
        // The region row carries the enabled nodes 1 and 2 but not the disabled node 3, so a tap
        // on it tests just those two.
        QCOMPARE(rows[0].nodes, (QList<Node>{node("1", "jp"), node("2", "jp")}));
        // Row 0 is the region and row 1 the divider, which makes row 2 the administrator's
        // country.
        const RegionRow &adminJp = rows[2];
        QCOMPARE(adminJp.children.size(), 3);
        // Disabled nodes come last, so index 2 is node 3. Its row carries that node alone, and a
        // tap on it can test a disabled node by itself.
        QCOMPARE(adminJp.children[2].nodes, QList<Node>{node("3", "jp")});
        QCOMPARE(adminJp.children[2].region, QStringLiteral("jp"));
        QCOMPARE(adminJp.flag, QStringLiteral("jp"));
    }

    void titles_data()
    {
        QTest::addColumn<QString>("names");        // server names "key=name,…"
        QTest::addColumn<QString>("translations"); // "key=text,…"
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("regionTitle");
        QTest::addColumn<QString>("groupTitle");

        // Region and country are looked up separately: "us_2" gives the region's title, while the
        // group's title comes from "us".
        QTest::newRow("server name of the region") << "us_2=US West,us=USA"
                                                   << ""
                                                   << "us_2"
                                                   << "US West"
                                                   << "USA";
        // A server name for the country wins over a translation of the region itself: both server
        // names are tried before any translation.
        QTest::newRow("server name of the country, in Chinese") << "us=美国"
                                                                << "us_2=US West"
                                                                << "us_2"
                                                                << "美国"
                                                                << "美国";
        QTest::newRow("translation of the region") << ""
                                                   << "us_2=US West,us=USA"
                                                   << "us_2"
                                                   << "US West"
                                                   << "USA";
        // The server names do not know this region or its country, and there is no translation for
        // "us_2" either. Both titles therefore end at the translation of "us".
        QTest::newRow("translation of the country") << "jp=Japan"
                                                    << "us=USA"
                                                    << "us_2"
                                                    << "USA"
                                                    << "USA";
        // With nothing to look up, the region keeps its key as written, "US_2", while the group
        // shows its code in lower case, "us".
        QTest::newRow("the key itself") << ""
                                        << ""
                                        << "US_2"
                                        << "US_2"
                                        << "us";
    }

    void titles()
    {
        QFETCH(QString, names);
        QFETCH(QString, translations);
        QFETCH(QString, region);
        QFETCH(QString, regionTitle);
        QFETCH(QString, groupTitle);
        RegionNaming naming;
        // The comma separates entries and the first "=" ends the key, so names in the table must
        // not contain a comma.
        for (const QString &entry : names.split(u',', Qt::SkipEmptyParts))
            naming.serverNames.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        for (const QString &entry : translations.split(u',', Qt::SkipEmptyParts))
            naming.translations.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // The namespace is needed: the fetched strings regionTitle and groupTitle have the same
        // names as the functions and hide them in this scope.
        QCOMPARE(zatra::regionTitle(naming, region), regionTitle);
        QCOMPARE(zatra::groupTitle(naming, regionGroupCode(region)), groupTitle);
    }

    void nodeTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<QString>("title");
        QTest::newRow("name and provider") << "Tokyo 1"
                                           << "7"
                                           << "acme" << false << "Tokyo 1 (acme)";
        // Without a name the id takes its place, and without a provider its parentheses are left
        // out altogether.
        QTest::newRow("no name: the id, disabled") << ""
                                                   << "7"
                                                   << "" << true << "7 (disabled)";
        QTest::newRow("neither: the ip") << ""
                                         << ""
                                         << "acme" << true << "10.0.0.9 (acme) (disabled)";
    }

    void nodeTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, provider);
        QFETCH(bool, disabled);
        QFETCH(QString, title);
        Node entry;
        // Empty table cells leave the field unset instead of storing an empty string, so the
        // fallbacks are tested with absent values.
        if (!name.isEmpty()) entry.name = name;
        if (!id.isEmpty()) entry.id = id;
        if (!provider.isEmpty()) entry.provider = provider;
        // Set for all cases so that the last fallback has something to show. It appears only when
        // both name and id are missing.
        entry.ip = QStringLiteral("10.0.0.9");
        QCOMPARE(nodeRowTitle(entry, disabled), title);
    }
};

ZATRA_TEST_MAIN(TstRegionRows)
#include "tst_region_rows.moc"
