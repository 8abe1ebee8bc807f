/*
 * Checks the table that turns Apple hardware identifiers into product names, from two sides.
 * Single lookups cover known identifiers and misses, which come back unchanged. The whole list is
 * then walked to count the rows of each family and to check that they are unique, named and
 * grouped. Both walks rely on familyOf() to sort an identifier into its family, so an identifier
 * of a new shape has to be taught to that helper first.
 */
#include "core/app/device_model_names.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace zatra;

namespace {

// These have no "digits,digits" ending, so the pattern in familyOf() would reject them as
// malformed.
const QStringList simulators = {QStringLiteral("i386"), QStringLiteral("x86_64"), QStringLiteral("arm64")};

// Family of an identifier: "MacBookPro16,1" -> "MacBookPro", "Mac15,13" -> "Mac".
// Simulator rows have no family of their own and are grouped together.
QString familyOf(const QString &identifier)
{
    if (simulators.contains(identifier)) return QStringLiteral("simulator");
    // Anchored at both ends, so the letters must run up to the first digit and nothing may follow
    // the second number. Static, so the pattern is built once for the hundreds of calls.
    static const QRegularExpression re(QStringLiteral("^([A-Za-z]+)\\d+,\\d+$"));
    const QRegularExpressionMatch m = re.match(identifier);
    // An empty result marks a malformed identifier; tableShape() fails on it, and familyCounts()
    // counts it for no family.
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class TstDeviceModelNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookup_data();
    void lookup();
    void familyCounts_data();
    void familyCounts();
    void tableShape();
};

void TstDeviceModelNames::lookup_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("name");

    // The rows tagged first and last sit at the edges of their groups, where a search that is off
    // by one would miss.
    QTest::newRow("first iPhone") << "iPhone1,1"
                                  << "iPhone";
    QTest::newRow("last iPhone") << "iPhone16,2"
                                 << "iPhone 15 Pro Max";
    QTest::newRow("iPhone SE 3") << "iPhone14,6"
                                 << "iPhone SE (3rd generation)";
    QTest::newRow("iPad Pro 12.9 6") << "iPad14,6"
                                     << "iPad Pro (12.9-inch) (6th generation)";
    QTest::newRow("first Mac") << "MacBookPro4,1"
                               << "MacBook Pro (15-inch, Early 2008)";
    QTest::newRow("last Mac") << "Mac15,13"
                              << "MacBook Air (15-inch, M3, 2024)";
    QTest::newRow("MacBook Pro Nov 2023") << "Mac15,7"
                                          << "MacBook Pro (16-inch, Nov 2023)";
    QTest::newRow("simulator x86_64") << "x86_64"
                                      << "iPhone Simulator";
    QTest::newRow("simulator arm64") << "arm64"
                                     << "iPhone Simulator";

    // Unknown identifiers pass through, including prefixes and extensions of known ones.
    QTest::newRow("unknown") << "iPhone99,1"
                             << "iPhone99,1";
    // "Mac15,1" is the start of the known "Mac15,13", so a lookup that matched by prefix would
    // wrongly return a name here.
    QTest::newRow("prefix of known") << "Mac15,1"
                                     << "Mac15,1";
    // The reverse case: the known "iPhone16,2" is the start of this one.
    QTest::newRow("extension of known") << "iPhone16,20"
                                        << "iPhone16,20";
    QTest::newRow("empty") << ""
                           << "";
}

void TstDeviceModelNames::lookup()
{
    QFETCH(QString, identifier);
    QFETCH(QString, name);
    QCOMPARE(deviceModelName(identifier), name);
}

// The counts add up to 325, the total in tableShape(). Adding a model means raising its family's
// count here and that total together.
void TstDeviceModelNames::familyCounts_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("count");

    QTest::newRow("simulator") << "simulator" << 3;
    QTest::newRow("iPhone") << "iPhone" << 53;
    QTest::newRow("iPad") << "iPad" << 90;
    QTest::newRow("iPod") << "iPod" << 7;
    QTest::newRow("Watch") << "Watch" << 44;
    QTest::newRow("AppleTV") << "AppleTV" << 8;
    QTest::newRow("MacBookPro") << "MacBookPro" << 40;
    QTest::newRow("MacBookAir") << "MacBookAir" << 15;
    QTest::newRow("MacBook") << "MacBook" << 6;
    QTest::newRow("iMac") << "iMac" << 24;
    QTest::newRow("iMacPro") << "iMacPro" << 1;
    QTest::newRow("Macmini") << "Macmini" << 9;
    QTest::newRow("MacPro") << "MacPro" << 4;
    QTest::newRow("Mac") << "Mac" << 21;
}

void TstDeviceModelNames::familyCounts()
{
    QFETCH(QString, family);
    QFETCH(int, count);

    int found = 0;
    const QStringList identifiers = deviceModelIdentifiers();
    // Whole family names are compared, so "MacBookPro16,1" counts for "MacBookPro" and not for
    // "MacBook" or "Mac".
    for (const QString &identifier : identifiers) found += familyOf(identifier) == family ? 1 : 0;
    QCOMPARE(found, count);
}

void TstDeviceModelNames::tableShape()
{
    const QStringList identifiers = deviceModelIdentifiers();
    QCOMPARE(deviceModelNameCount(), 325);
    // The count and the list come from separate functions, so they are held against each other
    // before the list is walked.
    QCOMPARE(identifiers.size(), deviceModelNameCount());

    QSet<QString> seen;
    QStringList blocks;
    for (const QString &identifier : identifiers) {
        const QString family = familyOf(identifier);
        // Comes first because the block check further down needs a real family; an empty one would
        // show up there only as a puzzling extra block.
        QVERIFY2(!family.isEmpty(), qPrintable("malformed identifier " + identifier));
        QVERIFY2(!seen.contains(identifier), qPrintable("duplicate identifier " + identifier));
        seen.insert(identifier);

        // A row whose name is empty or equal to its key would look like a miss to callers.
        const QString name = deviceModelName(identifier);
        QVERIFY2(!name.isEmpty() && name != identifier, qPrintable("no name for " + identifier));

        // A family is added whenever it differs from the one before. Rows in the order iPhone,
        // iPad, iPhone would give three entries, so a row filed in the wrong block breaks the
        // final comparison.
        if (blocks.isEmpty() || blocks.last() != family) blocks.append(family);
    }

    // Each family is one contiguous block, in this order.
    const QStringList expected = {"simulator",  "iPhone",  "iPad", "iPod",    "Watch",   "AppleTV", "MacBookPro",
                                  "MacBookAir", "MacBook", "iMac", "iMacPro", "Macmini", "MacPro",  "Mac"};
    QCOMPARE(blocks, expected);
}

// The lookups are plain functions, so the test runs without an application object.
QTEST_APPLESS_MAIN(TstDeviceModelNames)
#include "tst_device_model_names.moc"
