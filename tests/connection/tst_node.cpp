/*
 * Pins down how a JSON entry becomes a Node, on plain values and without a network. Two readers
 * are driven: Node::fromJson, which fills gaps and converts loose types, and parseServerNode,
 * which gives no node at all when a field is unfit. The data functions list JSON texts with the
 * outcome expected, and the test of the same name runs once per row. Rows share no state, so they
 * can be added or reordered freely.
 */
#include "connection/node.h"
#include "support/test_main.h"

#include <QJsonDocument>

using namespace zatra;

namespace {

// Text that doesn't parse gives an empty object here and no error, so a row's JSON must be well
// formed for the row to test what its name says.
QJsonObject entryOf(const char *json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

class TstNode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected column is compared as text, so it fixes the order of the keys as well as their
    // values, and shows what an absent field turns into: null, 0 or false.
    void readsEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("serialised");
        // The missing type is taken from the "vip" passed to fromJson, the numbers 7 and 443
        // become text, and the absent status_ip is filled from ip, 10.0.0.1.
        QTest::newRow("no type, number port, flag disable, no status_ip")
            << R"({"id":7,"host":"a.example","ip":"10.0.0.1","port":443,"disable":true,"region":"us_2"})"
            << R"({"type":"vip","id":"7","name":null,"host":"a.example","ip":"10.0.0.1","status_ip":"10.0.0.1","port":"443","region":"us_2","provider":null,"max_online":0,"ipv6_enable":false,"disable":true,"ms":null})";
        // An empty status_ip is filled from ip just like a missing one. "12.9" is cut to 12, not
        // rounded to 13, and the text "true" works as a flag.
        QTest::newRow("text true disable, empty status_ip, 12.9 max_online")
            << R"({"type":"free","host":"h","ip":"1.2.3.4","status_ip":"","port":"8443","disable":"true","max_online":"12.9","ipv6_enable":"true","ms":"250"})"
            << R"({"type":"free","id":null,"name":null,"host":"h","ip":"1.2.3.4","status_ip":"1.2.3.4","port":"8443","region":null,"provider":null,"max_online":12,"ipv6_enable":true,"disable":true,"ms":250})";
        // Unusable numbers end differently by field: "lots" makes max_online 0, while "1.5" leaves
        // ms null instead of cutting it to 1.
        QTest::newRow("max_online no number, ms no integer, false flags")
            << R"({"type":"regular","host":"h","ip":"::1","status_ip":"s.example","port":"1","max_online":"lots","ms":"1.5","ipv6_enable":false,"disable":"no"})"
            << R"({"type":"regular","id":null,"name":null,"host":"h","ip":"::1","status_ip":"s.example","port":"1","region":null,"provider":null,"max_online":0,"ipv6_enable":false,"disable":false,"ms":null})";
        // A type that is present but not text doesn't get the "vip" default. It ends the reading,
        // so even the valid host, port and disable after it keep their initial values.
        QTest::newRow("type no text stops reading")
            << R"({"type":3,"host":"h","ip":"1.2.3.4","port":"443","disable":"true"})"
            << R"({"type":null,"id":null,"name":null,"host":null,"ip":null,"status_ip":null,"port":null,"region":null,"provider":null,"max_online":0,"ipv6_enable":false,"disable":false,"ms":null})";
    }

    void readsEntry()
    {
        QFETCH(QString, entry);
        QFETCH(QString, serialised);
        const Node node = Node::fromJson(entryOf(entry.toUtf8()), QStringLiteral("vip"));
        QCOMPARE(node.toString(), serialised);
        // The stored form reads back to the same value, field for field.
        QCOMPARE(Node::fromJson(node.toJson().toJsonObject()), node);
    }

    // Contrasts sameNode with operator==: a new name and a dropped ms leave the same node but an
    // unequal value, whereas moving the port from 443 to 444 makes it another node.
    void identity()
    {
        Node a = Node::fromJson(entryOf(R"({"id":"1","name":"A","host":"h","ip":"1.2.3.4","port":"443","ms":5})"));
        Node b = a;
        b.name = QStringLiteral("B");
        b.ms.reset();
        QVERIFY(sameNode(a, b));
        QVERIFY(a != b);
        b.port = QStringLiteral("444");
        QVERIFY(!sameNode(a, b));
    }

    // A rejected row spoils or omits a single field of an otherwise acceptable entry, so that the
    // verdict can only come from that field.
    void validatesServerFields_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("good") << R"({"host":"n1.example.com","ip":"203.0.113.5","status_ip":"2001:db8::1","port":"443"})" << true;
        // Unlike host, ip may be either an address or a name. 65535 is the highest port, given
        // here as a number.
        QTest::newRow("ip a name") << R"({"host":"n1","ip":"edge.example.com","port":65535})" << true;
        QTest::newRow("host an address with a colon") << R"({"host":"::1","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host with a space") << R"({"host":"a b","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host label starts with a hyphen") << R"({"host":"-a.example","ip":"1.2.3.4","port":"443"})" << false;
        // One character over the 63 that DNS allows for a label.
        QTest::newRow("host label of 64") << QStringLiteral(R"({"host":"%1.example","ip":"1.2.3.4","port":"443"})").arg(QString(64, u'a'))
                                          << false;
        QTest::newRow("host missing") << R"({"ip":"1.2.3.4","port":"443"})" << false;
        // A host is sent as a name: an address, or what resolvers read as one, is none.
        QTest::newRow("host 127.0.0.1") << R"({"host":"127.0.0.1","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host 10.0.0.1") << R"({"host":"10.0.0.1","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host [::1]") << R"({"host":"[::1]","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host a whole number") << R"({"host":"2130706433","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host a hex number") << R"({"host":"0x7f000001","ip":"1.2.3.4","port":"443"})" << false;
        QTest::newRow("host with an all-digit last label") << R"({"host":"node.443","ip":"1.2.3.4","port":"443"})" << false;
        // The counterpart to the row above: digits are fine in the other labels as long as the
        // last one, here "example", isn't all digits.
        QTest::newRow("host with digits inside") << R"({"host":"10.0.0.1.nip.example","ip":"1.2.3.4","port":"443"})" << true;
        // Three labels of 63 with their dots make 192, then 54 and ".example" bring it to 254, one
        // over the limit. The next row drops one d to land on 253.
        QTest::newRow("host of 254 characters") << QStringLiteral(R"({"host":"%1.%2.%3.%4.example","ip":"1.2.3.4","port":"443"})")
                                                       .arg(QString(63, u'a'), QString(63, u'b'), QString(63, u'c'), QString(54, u'd'))
                                                << false;
        QTest::newRow("host of 253 characters") << QStringLiteral(R"({"host":"%1.%2.%3.%4.example","ip":"1.2.3.4","port":"443"})")
                                                       .arg(QString(63, u'a'), QString(63, u'b'), QString(63, u'c'), QString(53, u'd'))
                                                << true;
        QTest::newRow("ip with a slash") << R"({"host":"h","ip":"1.2.3.4/8","port":"443"})" << false;
        QTest::newRow("ip with a scope") << R"({"host":"h","ip":"fe80::1%eth0","port":"443"})" << false;
        QTest::newRow("status_ip bad") << R"({"host":"h","ip":"1.2.3.4","status_ip":"x;y","port":"443"})" << false;
        QTest::newRow("port 0") << R"({"host":"h","ip":"1.2.3.4","port":"0"})" << false;
        QTest::newRow("port 65536") << R"({"host":"h","ip":"1.2.3.4","port":65536})" << false;
        // QString's own integer conversion accepts a leading plus, so this row fails if the port
        // is checked by conversion alone.
        QTest::newRow("port signed") << R"({"host":"h","ip":"1.2.3.4","port":"+443"})" << false;
        QTest::newRow("port fraction") << R"({"host":"h","ip":"1.2.3.4","port":443.5})" << false;
        QTest::newRow("port missing") << R"({"host":"h","ip":"1.2.3.4"})" << false;
    }

    void validatesServerFields()
    {
        QFETCH(QString, entry);
        QFETCH(bool, accepted);
        QCOMPARE(parseServerNode(entryOf(entry.toUtf8()), QStringLiteral("vip")).has_value(), accepted);
    }
};

ZATRA_TEST_MAIN(TstNode)
#include "tst_node.moc"
