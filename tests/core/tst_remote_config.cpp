/*
 * Pins down, mostly by tables of input and expected result, how remote settings are read: version
 * order, truthy values, numeric ids, switches, target tags and patterns from the configuration.
 * The functions under test read process-wide state, so the tests put raw values into
 * appConfig().remoteConfig, set the review flag or make a fake seam first and call second. The
 * set-up before each test resets that state. Much of the remote input is malformed on purpose, and
 * the rows show the value it falls back to.
 */
#include "core/app/app_context.h"
#include "core/config/remote_config.h"
#include "support/fake_seams.h"
#include "support/test_environment.h"
#include "support/test_main.h"

using namespace zatra;

class TstRemoteConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::resetAppState();
        // targetTags ends with this flag set, so it is lowered again before the next test.
        RemoteState::appReviewMode = false;
    }

    // compareVersions(a, b) is true only when a is newer than b, so equal versions give false
    // whichever way round they are passed.
    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        // The parts are compared as numbers: 10 is more than 9, though as text "10" would sort
        // before "9".
        QTest::newRow("minor by number, not text") << QStringLiteral("1.10.0") << QStringLiteral("1.9.9") << true;
        QTest::newRow("missing part is 0") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << false;
        QTest::newRow("missing part is 0, other way") << QStringLiteral("1.2.0") << QStringLiteral("1.2") << false;
        QTest::newRow("major wins") << QStringLiteral("2.0.0") << QStringLiteral("1.99.99") << true;
        // "3+45" is read as 3 in this row and the next: 3 is more than 1, so this one is newer,
        // while 3 against 3 is not.
        QTest::newRow("build suffix counts its digits") << QStringLiteral("1.2.3+45") << QStringLiteral("1.2.1") << true;
        QTest::newRow("build suffix, same revision") << QStringLiteral("1.2.3+45") << QStringLiteral("1.2.3") << false;
        // Only three parts count, so the 9 at the end does not make this version newer.
        QTest::newRow("fourth part ignored") << QStringLiteral("1.2.3.9") << QStringLiteral("1.2.3") << false;
        // "x" reads as 0, which leaves 1.0.1 against 1.0.0.
        QTest::newRow("unreadable part is 0") << QStringLiteral("1.x.1") << QStringLiteral("1.0.0") << true;
        QTest::newRow("spaces trimmed") << QStringLiteral(" 1.0.1 ") << QStringLiteral("1.0.0") << true;
        QTest::newRow("equal") << QStringLiteral("3.4.5") << QStringLiteral("3.4.5") << false;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(compareVersions(a, b), newer);
    }

    // Text counts as true when it is "true", "1" or "on" in any letter case. "yes" is not accepted
    // and spaces are not trimmed, so " true" is false.
    void truthy_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("truthy");
        QTest::newRow("TRUE") << QVariant(QStringLiteral("TRUE")) << true;
        QTest::newRow("1") << QVariant(QStringLiteral("1")) << true;
        QTest::newRow("On") << QVariant(QStringLiteral("On")) << true;
        QTest::newRow("number 1") << QVariant(1) << true;
        QTest::newRow("flag") << QVariant(true) << true;
        QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << false;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("padded") << QVariant(QStringLiteral(" true")) << false;
    }

    void truthy()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, truthy);
        QCOMPARE(parseTruthy(value), truthy);
    }

    // The id's UTF-16 code units are written one after another as decimal digits, long runs are
    // cut to 43 bits, and the result is taken modulo n. For "abcde", 979899100101 is below 2^43,
    // so the mask changes nothing, and modulo 2147483648 it leaves 646556613. In the last row each
    // unit is 20013, giving 200132001320013; its low 43 bits are 6617954831437, and n = 2^50 is
    // too large to change that.
    void numericIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("empty") << QString() << qint64(2147483648) << qint64(0);
        QTest::newRow("a") << QStringLiteral("a") << qint64(2147483648) << qint64(97);
        // "a" is code unit 97, and 97 modulo 10 is 7.
        QTest::newRow("a, small n") << QStringLiteral("a") << qint64(10) << qint64(7);
        // "abcd" -> "979899100": 9 digits, read at the end without the 43-bit mask.
        QTest::newRow("abcd") << QStringLiteral("abcd") << qint64(2147483648) << qint64(979899100);
        // "abcde" -> "979899100101": twelve digits are taken at once.
        QTest::newRow("abcde") << QStringLiteral("abcde") << qint64(2147483648) << qint64(646556613);
        // Three 5-digit code units give fifteen digits, cut to 43 bits.
        QTest::newRow("masked to 43 bits") << QString(3, QChar(0x4e2d)) << (qint64(1) << 50) << qint64(6617954831437);
    }

    void numericIds()
    {
        QFETCH(QString, id);
        QFETCH(qint64, n);
        QFETCH(qint64, expected);
        QCOMPARE(numericIdOf(id, n), expected);
    }

    // Capitals are lowered before the filter, so they are kept; the hyphen, the underscore and the
    // digit are dropped.
    void lettersOnlyKeepsAToZ() { QCOMPARE(lettersOnly(QStringLiteral("Logged-In_2")), QStringLiteral("loggedin")); }

    // A switch is on when two things hold: "status" is truthy, and the entry for the platform or
    // the channel word is "all" or lists this version between "|" signs.
    void switches_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        // Taken from the running build, so the row that lists this version stays right when the
        // version changes.
        const QString version = AppConfig::appVersion();
        QTest::newRow("status TRUE, macos all") << QStringLiteral("{\"status\":\"TRUE\",\"macos\":\"ALL\"}") << true;
        QTest::newRow("status yes") << QStringLiteral("{\"status\":\"yes\",\"macos\":\"all\"}") << false;
        QTest::newRow("macos lists another version") << QStringLiteral("{\"status\":true,\"macos\":\"0.0.1|0.0.2\"}") << false;
        QTest::newRow("macos lists this version") << QStringLiteral("{\"status\":1,\"macos\":\"0.0.1|%1\"}").arg(version) << true;
        // The channel word works as a key of its own; "macos" need not be there.
        QTest::newRow("by channel word") << QStringLiteral("{\"status\":\"on\",\"zatra_501\":\"all\"}") << true;
        // Naming no platform or channel means off, not on everywhere.
        QTest::newRow("no platform key") << QStringLiteral("{\"status\":\"on\"}") << false;
        // A value that is not a JSON object is off, even where the bare word would count as
        // truthy.
        QTest::newRow("not JSON") << QStringLiteral("on") << false;
        QTest::newRow("a list") << QStringLiteral("[1]") << false;
    }

    void switches()
    {
        QFETCH(QString, value);
        QFETCH(bool, on);
        appConfig().remoteConfig.insert(QStringLiteral("s"), value);
        QCOMPARE(remoteSwitchOn(QStringLiteral("s")), on);
        // A name with no entry is off, whatever the row has set for "s".
        QVERIFY(!remoteSwitchOn(QStringLiteral("absent")));
    }

    void targetTags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("userType"); // empty: no root context
        QTest::addColumn<bool>("reviewMode");
        QTest::addColumn<bool>("fits");
        QTest::newRow("platform") << QStringLiteral("macos") << QString() << false << true;
        QTest::newRow("channel word") << QStringLiteral("zatra_501") << QString() << false << true;
        QTest::newRow("user tag without a root context") << QStringLiteral("guest") << QString() << false << false;
        // Tags are compared by their letters only, so "Logged_In" is read as "loggedin". It fits a
        // "vip" but not a "guest", who counts as signed out.
        QTest::newRow("Logged_In, any signed-in type") << QStringLiteral("Logged_In") << QStringLiteral("vip") << false << true;
        QTest::newRow("Logged_In, guest") << QStringLiteral("Logged_In") << QStringLiteral("guest") << false << false;
        QTest::newRow("loggedout, anonymous") << QStringLiteral("logged-out") << QStringLiteral("anonymous") << false << true;
        QTest::newRow("guest fits a guest") << QStringLiteral("guest") << QStringLiteral("guest") << false << true;
        // Both sides are cut down to "freepurchased" before they are compared.
        QTest::newRow("type by letters") << QStringLiteral("Free_Purchased") << QStringLiteral("free_purchased") << false << true;
        QTest::newRow("appreview outside review mode") << QStringLiteral("app-review") << QStringLiteral("vip") << false << false;
        // The review tag depends on the flag alone and needs no user type.
        QTest::newRow("appreview in review mode") << QStringLiteral("app-review") << QString() << true << true;
    }

    void targetTags()
    {
        QFETCH(QString, tag);
        QFETCH(QString, userType);
        QFETCH(bool, reviewMode);
        QFETCH(bool, fits);
        RemoteState::appReviewMode = reviewMode;
        test::FakeCoreSeam seam;
        // With an empty cell the seam keeps its default, which is the case without a root context.
        if (!userType.isEmpty()) seam.userType = userType;
        QCOMPARE(matchesTargetTag(tag), fits);
        // A user type passed in must give the same answer as the one found through the seam.
        if (!userType.isEmpty()) QCOMPARE(matchesTargetTag(tag, userType), fits);
    }

    void remotePatternsFallBackToTheDefaultWhenTheyDoNotCompile()
    {
        // Nothing is configured yet, so the default pattern is used, and it finds the "#" in
        // "a#b".
        QVERIFY(remotePattern(QStringLiteral("invalid_input_regex"), QStringLiteral("[#&;]"))->match(QStringLiteral("a#b")).hasMatch());
        appConfig().remoteConfig.insert(QStringLiteral("invalid_input_regex"), QStringLiteral("[unclosed"));
        QCOMPARE(remotePattern(QStringLiteral("invalid_input_regex"), QStringLiteral("[#&;]"))->pattern(), QStringLiteral("[#&;]"));
        // The configured pattern is still the broken one, and without a default there is nothing
        // to fall back on, so no pattern is returned.
        QCOMPARE(remotePattern(QStringLiteral("invalid_input_regex")).has_value(), false);
        appConfig().remoteConfig.insert(QStringLiteral("invalid_input_regex"), QString());
        // An empty entry differs from a missing one: it switches the pattern off, and the default
        // is not used.
        QCOMPARE(remotePattern(QStringLiteral("invalid_input_regex"), QStringLiteral("[#&;]")).has_value(), false);
    }
};

ZATRA_TEST_MAIN(TstRemoteConfig)
#include "tst_remote_config.moc"
