/*
 * Tests the choice of an update offer and the building of its address with tables of inputs and
 * expected results. offer() goes the whole way: it puts the mode into the remote config, lets
 * updateMode() pick one, and gives that to updateOffer() with the server's part and the app's
 * version. address() tests the last step alone, on URLs of many shapes. The address gets a v
 * parameter with the offered version, and for zh_hans the word manifest becomes manifest_zh_hans.
 */
#include "core/app/app_context.h"
#include "core/config/update_offer.h"
#include "support/test_environment.h"
#include "support/test_main.h"

using namespace zatra;

namespace {

// Marks a table cell whose key is left out of the JSON altogether, which is a different input from
// an empty text.
const QString missing = QStringLiteral("<missing>");

QJsonObject updatePart(const QString &version, const QString &forceVersion)
{
    QJsonObject update{{update_keys::url, QStringLiteral("https://dl.example/manifest.json")}};
    if (version != missing) update.insert(update_keys::version, version);
    if (forceVersion != missing) update.insert(update_keys::forceVersion, forceVersion);
    return update;
}

} // namespace

// Which update the server's part offers, how it is forced, and its address.
class TstUpdateOffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // offer() writes into the global remote config, so without the reset one row's mode would leak
    // into the next.
    void init() { test::resetAppState(); }

    void offer_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("force");
        QTest::addColumn<QString>("remoteMode");
        QTest::addColumn<bool>("useRemoteMode");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("forced");
        QTest::newRow("revision 10 beats 1") << "2.3.1"
                                             << "2.3.10" << missing << "check" << true << true << false;
        // The second part decides: 4 beats 3, so 2.4 is newer than 2.3.9 although it has no third
        // part.
        QTest::newRow("missing revision counts 0") << "2.3.9"
                                                   << "2.4" << missing << "check" << true << true << false;
        // Force mode and a force version above the app's do not matter while the server has
        // nothing newer.
        QTest::newRow("same version") << "2.3.1"
                                      << "2.3.1"
                                      << "9.0.0"
                                      << "force" << true << false << false;
        QTest::newRow("older server") << "2.3.1"
                                      << "2.2.9" << missing << "check" << true << false << false;
        QTest::newRow("no server version") << "2.3.1" << missing << "9.0.0"
                                           << "force" << true << false << false;
        // Forcing takes an app version strictly below the force version: 1.0.0 is below 1.5.0,
        // while 1.5.0 in the next row is offered the update without force.
        QTest::newRow("force below force version") << "1.0.0"
                                                   << "2.0.0"
                                                   << "1.5.0"
                                                   << "force" << true << true << true;
        QTest::newRow("force at force version") << "1.5.0"
                                                << "2.0.0"
                                                << "1.5.0"
                                                << "force" << true << true << false;
        // The same versions as in the first force row, so only the mode makes the difference.
        QTest::newRow("check never forces") << "1.0.0"
                                            << "2.0.0"
                                            << "1.5.0"
                                            << "check" << true << true << false;
        QTest::newRow("remote mode missing") << "1.0.0"
                                             << "2.0.0"
                                             << "1.5.0" << missing << true << false << false;
        // A mode that is not known gives no offer, just as a missing one does.
        QTest::newRow("unknown remote mode") << "1.0.0"
                                             << "2.0.0" << missing << "always" << true << false << false;
        // With useRemoteMode off, the mode acts as force whatever the config says; the next row
        // has check there and is still forced.
        QTest::newRow("without the remote mode: force") << "1.0.0"
                                                        << "2.0.0"
                                                        << "1.5.0" << missing << false << true << true;
        QTest::newRow("without the remote mode, check ignored") << "1.0.0"
                                                                << "2.0.0"
                                                                << "1.5.0"
                                                                << "check" << false << true << true;
        // Without a force version there is nothing to fall below, so the update is offered but not
        // forced.
        QTest::newRow("without the remote mode, no force version") << "1.0.0"
                                                                   << "2.0.0" << missing << "check" << false << true << false;
    }

    void offer()
    {
        QFETCH(QString, app);
        QFETCH(QString, server);
        QFETCH(QString, force);
        QFETCH(QString, remoteMode);
        QFETCH(bool, useRemoteMode);
        QFETCH(bool, offered);
        QFETCH(bool, forced);
        // Must happen before updateMode() reads the config.
        if (remoteMode != missing) appConfig().remoteConfig.insert(update_keys::allChannelMode, remoteMode);
        const QString mode = updateMode(useRemoteMode ? UpdateModeFrom::remoteConfig : UpdateModeFrom::forced);
        const std::optional<UpdateOffer> offer = updateOffer(updatePart(server, force), app, mode, QStringLiteral("en"));
        QCOMPARE(offer.has_value(), offered);
        // Rows without an offer end here; the comparison above has already failed if one was
        // expected.
        if (!offer) return;
        QCOMPARE(offer->forced, forced);
        QCOMPARE(offer->version, server);
        QCOMPARE(offer->address, QStringLiteral("https://dl.example/manifest.json?v=") + server);
    }

    // A number where a text was meant still counts; a missing message is empty.
    void offerReadsValuesAsText()
    {
        // The number 3 becomes the text 3 and is newer than 2.9. With no url given, the address is
        // just the query.
        const QJsonObject update{{update_keys::version, 3}, {update_keys::forceVersion, 3}};
        const std::optional<UpdateOffer> offer = updateOffer(update, QStringLiteral("2.9"), update_keys::forceMode, QStringLiteral("en"));
        QVERIFY(offer);
        QCOMPARE(offer->version, QStringLiteral("3"));
        QVERIFY(offer->forced);
        QCOMPARE(offer->message, QString());
        QCOMPARE(offer->address, QStringLiteral("?v=3"));
    }

    void address_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        // The url already has a query, so the version is joined with an ampersand; without one it
        // starts with a question mark.
        QTest::newRow("en keeps manifest") << "https://d.example/dl/manifest.json?x=1"
                                           << "en"
                                           << "https://d.example/dl/manifest.json?x=1&v=3.0.0" << true;
        QTest::newRow("zh_hans in the path") << "https://d.example/dl/manifest.json?x=1"
                                             << "zh_hans"
                                             << "https://d.example/dl/manifest_zh_hans.json?x=1&v=3.0.0" << true;
        QTest::newRow("no query yet") << "https://d.example/manifest.json"
                                      << "zh_hans"
                                      << "https://d.example/manifest_zh_hans.json?v=3.0.0" << true;
        // The word is replaced in the query as well as in the path, but not in the host, as the
        // next row shows.
        QTest::newRow("manifest in the query") << "https://d.example/get?file=manifest"
                                               << "zh_hans"
                                               << "https://d.example/get?file=manifest_zh_hans&v=3.0.0" << true;
        QTest::newRow("manifest in the host stays") << "https://manifest.example/manifest.json"
                                                    << "zh_hans"
                                                    << "https://manifest.example/manifest_zh_hans.json?v=3.0.0" << true;
        QTest::newRow("fragment after the query") << "http://d.example/a?x=1#top"
                                                  << "en"
                                                  << "http://d.example/a?x=1&v=3.0.0#top" << true;
        // A question mark after # belongs to the fragment, so this url has no query yet and a new
        // one is put in front of the #.
        QTest::newRow("? only in the fragment") << "https://d.example/a#p?q=manifest"
                                                << "zh_hans"
                                                << "https://d.example/a?v=3.0.0#p?q=manifest_zh_hans" << true;
        QTest::newRow("host only") << "https://d.example:8443"
                                   << "zh_hans"
                                   << "https://d.example:8443?v=3.0.0" << true;
        // The address is built all the same; it is updateAddressOpens() that refuses it, as it
        // does the file address and those without a scheme below.
        QTest::newRow("not a web address") << "javascript:manifest()"
                                           << "zh_hans"
                                           << "javascript:manifest_zh_hans()?v=3.0.0" << false;
        QTest::newRow("file address") << "file:///etc/manifest"
                                      << "en"
                                      << "file:///etc/manifest?v=3.0.0" << false;
        QTest::newRow("a route name") << "#faq"
                                      << "en"
                                      << "?v=3.0.0#faq" << false;
        QTest::newRow("empty") << ""
                               << "en"
                               << "?v=3.0.0" << false;
    }

    void address()
    {
        QFETCH(QString, url);
        QFETCH(QString, language);
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QCOMPARE(updateAddress(url, language, QStringLiteral("3.0.0")), address);
        // Judges the finished address, which the comparison above has shown to equal the expected
        // one.
        QCOMPARE(updateAddressOpens(address), opens);
    }

    // A version that would cut the query short stays inside its value.
    void versionIsEncodedInTheQuery()
    {
        // Unencoded, the & would start a second parameter and the # a fragment, so they become %26
        // and %23, and = becomes %3D.
        QCOMPARE(updateAddress(QStringLiteral("https://d.example/a#f"), QStringLiteral("en"), QStringLiteral("3.0&x=1#y")),
                 QStringLiteral("https://d.example/a?v=3.0%26x%3D1%23y#f"));
    }
};

ZATRA_TEST_MAIN(TstUpdateOffer)
#include "tst_update_offer.moc"
