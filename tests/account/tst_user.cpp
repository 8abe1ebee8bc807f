/*
 * Checks how a user record is read from server replies and from its stored JSON, and how it is
 * written back out. Most tests parse a piece of JSON, flatten the resulting record to a single
 * line of text and compare that with an expected line, so one mismatch shows the whole record.
 * Table-driven tests come in pairs: Qt Test runs the function ending in _data first, then the test
 * of the same name once for each row. The tests share no mutable state and can run in any order.
 */
#include "account/user.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

using namespace zatra;

namespace {

// Text that does not parse, or whose top level is not an object, yields an empty object rather
// than a failure, so a typo in a row behaves like the reply {}.
QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Absent becomes "-" while a present but empty text stays empty, so an expected line can tell the
// two apart.
QString opt(const std::optional<QString> &text) { return text ? *text : QStringLiteral("-"); }

// The fields in one line, so a table row states a whole record.
QString fields(const User &user)
{
    // Sorting makes the expected line independent of the order in which the role container lists
    // its values.
    QStringList roles = user.roles.values();
    roles.sort();
    // An empty optional means unlimited and prints as inf. Twelve significant digits keep a value
    // such as 1536 out of exponent form.
    const QString flow = user.flow ? QString::number(*user.flow, 'g', 12) : QStringLiteral("inf");
    // Converting to UTC keeps the expected text the same in whatever time zone the machine runs.
    // Qt::ISODate leaves out milliseconds, so tests that care about them compare the instant
    // separately.
    const QString end = user.endTime ? user.endTime->toUTC().toString(Qt::ISODate) : QStringLiteral("-");
    const QString init = user.init ? user.init->toUTC().toString(Qt::ISODate) : QStringLiteral("-");
    // Each arg call fills the lowest-numbered markers still left: the first takes %1 to %7, then
    // point takes %8, the three texts %9 to %11 and the token count %12. The calls must therefore
    // stay in this order.
    return QStringLiteral("token=%1 app=%2 uid=%3 oid=%4 name=%5 type=%6 roles=%7 point=%8 end=%9 flow=%10 init=%11 tokens=%12")
        .arg(user.token, opt(user.app), opt(user.uid), opt(user.oid), opt(user.name), user.type, roles.join(QLatin1Char(',')))
        .arg(user.point)
        .arg(end, flow, init)
        .arg(user.tokens.size());
}

// One reply that exercises the conversions together: the numeric uid becomes text, "Admin, VIP"
// becomes admin and vip, score 125 becomes point 12, and 08:00 at +08:00 becomes midnight UTC.
const char *fullStatus = R"({"status":"ok","token":{"token":"tk1","id":7},
  "user":{"app":"zatra","uid":1001,"oid":"p9","name":"ann@example.com","access":{"type":"vip"},"roles":"Admin, VIP",
          "score":125,"endtime":"2030-01-01 00:00:00","initime":"2029-06-01T08:00:00+08:00","allflow":"1536","flow_infinite":false},
  "tokens":[{"id":7},{"id":8}]})";

} // namespace

class TstUser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full") << fullStatus
                              << "token=tk1 app=zatra uid=1001 oid=p9 name=ann@example.com type=vip roles=admin,vip point=12 "
                                 "end=2030-01-01T00:00:00Z flow=1536 init=2029-06-01T00:00:00Z tokens=2";
        // The token read before the bad member is kept, but the tokens list is not reached, hence
        // tokens=0 although the reply lists one.
        QTest::newRow("user is a text: the parse stops after the token")
            << R"({"token":{"token":"tk"},"user":"oops","tokens":[{"id":1}]})"
            << "token=tk app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0";
        // This line is the record's default state. Flow starts at 0, not at unlimited.
        QTest::newRow("empty") << "{}"
                               << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0";
        // Points are a tenth of the score without its fraction: -15 gives -1.5 and then -1, where
        // rounding down would give -2.
        QTest::newRow("negative score truncates toward zero")
            << R"({"user":{"score":-15}})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=-1 end=- flow=0 init=- tokens=0";
        QTest::newRow("score not a number, allflow missing")
            << R"({"user":{"score":"many","roles":""}})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0";
        QTest::newRow("flow_infinite true wins over allflow")
            << R"({"user":{"allflow":5,"flow_infinite":true}})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=inf init=- tokens=0";
        QTest::newRow("flow_infinite as the text true")
            << R"({"user":{"allflow":5,"flow_infinite":"true"}})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=inf init=- tokens=0";
        // The text form is matched case-sensitively, so allflow decides here and flow is 5.
        QTest::newRow("TRUE in capitals is not unlimited")
            << R"({"user":{"allflow":5,"flow_infinite":"TRUE"}})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=5 init=- tokens=0";
        QTest::newRow("unreadable date") << R"({"user":{"endtime":"soon"}})"
                                         << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0";
    }

    void statusReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        const QJsonObject object = json(reply.toUtf8().constData());
        const User user = User::fromStatusReply(object);
        QCOMPARE(fields(user), expected);
        // The whole reply is kept in data, even in the row where parsing stops early.
        QCOMPARE(user.data, object);
    }

    void guestReplies()
    {
        // A guest's fields come from two places: token, app, uid, roles and the creation date from
        // the inner token object, and oid, type, end and flow from access.
        const User guest = User::fromGuestReply(
            json(R"({"guest":{"token":{"token":"g1","app":"zatra","uid":"2001","created":"2030-01-01 00:00:00","roles":"guest"},
                                                        "access":{"oid":"o1","type":"free","end":"2030-02-01T00:00:00Z","flow":1024}}})"));
        QCOMPARE(fields(guest), QStringLiteral("token=g1 app=zatra uid=2001 oid=o1 name=- type=free roles=guest point=0 "
                                               "end=2030-02-01T00:00:00Z flow=1024 init=2030-01-01T00:00:00Z tokens=0"));
        // A reply without a guest member gives a default record, yet the reply itself is still
        // kept in data.
        const User none = User::fromGuestReply(json(R"({"status":"fail"})"));
        QCOMPARE(fields(none), QStringLiteral("token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0"));
        QCOMPARE(none.data, json(R"({"status":"fail"})"));
    }

    void storedFormKeepsEveryFieldAndItsOrder()
    {
        const User user = User::fromStatusReply(json(fullStatus));
        const OrderedJsonObject stored = user.toJson();
        QStringList keys;
        for (const auto &entry : stored.entries()) keys.append(entry.first);
        // The order of the keys is part of the check, so adding or moving a field in the stored
        // form means updating this list.
        QCOMPARE(keys, (QStringList{"data", "token", "tokens", "app", "uid", "oid", "name", "type", "roles", "point", "endTime", "flow",
                                    "init"}));
        // Stored dates are written in UTC with milliseconds and a Z, so reading them back needs no
        // assumption about the zone.
        QCOMPARE(stored.value("endTime").toString(), QStringLiteral("2030-01-01 00:00:00.000Z"));
        QCOMPARE(stored.value("roles").toArray(), (QJsonArray{"admin", "vip"}));

        // Through its text, as the keyring holds it.
        const User back = User::fromStored(QJsonDocument::fromJson(stored.toJsonText().toUtf8()).object());
        QCOMPARE(fields(back), fields(user));
        QCOMPARE(back.data, user.data);
        // Compared as instants because the flattened line drops milliseconds.
        QCOMPARE(back.endTime->toMSecsSinceEpoch(), user.endTime->toMSecsSinceEpoch());

        User bare;
        // A default record has flow 0, so it must be reset to reach the unlimited case.
        bare.flow.reset();
        const QJsonObject bareStored = bare.toJson().toJsonObject();
        // isNull is false for a missing key, which reads as undefined. Each absent field must
        // therefore be written out as an explicit null, not left out.
        for (const char *key : {"app", "uid", "oid", "name", "endTime", "flow", "init"}) QVERIFY2(bareStored.value(key).isNull(), key);
    }

    void olderAndOddStoredForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Missing flow means unlimited here, unlike a status reply, where missing allflow gives 0.
        // Point is taken as it stands: "12" stays 12 and is not divided by ten again.
        QTest::newRow("roles as a text, no flow: unlimited")
            << R"({"data":{"status":"ok"},"token":"t","uid":"1","roles":"admin, VIP","point":"12"})"
            << "token=t app=- uid=1 oid=- name=- type=free roles=admin,vip point=12 end=- flow=inf init=- tokens=0";
        QTest::newRow("flow null")
            << R"({"flow":null,"endTime":"2031-05-01 12:00:00.000Z"})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=2031-05-01T12:00:00Z flow=inf init=- tokens=0";
        // The parse ends before flow is read, so flow keeps its default of 0 instead of becoming 3
        // or unlimited.
        QTest::newRow("token not a text stops the parse")
            << R"({"token":5,"uid":"1","flow":3})"
            << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=0 init=- tokens=0";
        QTest::newRow("point unparsable") << R"({"point":"x","flow":"7"})"
                                          << "token= app=- uid=- oid=- name=- type=free roles= point=0 end=- flow=7 init=- tokens=0";
    }

    void olderAndOddStoredForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(fields(User::fromStored(json(stored.toUtf8().constData()))), expected);
    }

    void serverDatesWithoutZoneAreUtc()
    {
        const User plain = User::fromStatusReply(json(R"({"user":{"endtime":"2030-01-01 00:00:00"}})"));
        const User zoned = User::fromStatusReply(json(R"({"user":{"endtime":"2030-01-01T08:00:00+08:00"}})"));
        // The expected instant is built explicitly in UTC, so the test also catches a zoneless
        // date being read as local time, except on a machine whose own zone is UTC.
        QCOMPARE(plain.endTime->toMSecsSinceEpoch(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        QCOMPARE(zoned.endTime->toMSecsSinceEpoch(), plain.endTime->toMSecsSinceEpoch());
        // The parsed date is held in local time although it was read as UTC. Code that prints it
        // must convert first, as the flattening helper does.
        QCOMPARE(plain.endTime->timeSpec(), Qt::LocalTime);
    }

    // The tolerant parse stays; a present member of the wrong type (or a
    // number no integer holds) is told, a missing one or null is not.
    void wrongMembersAreTold_data()
    {
        QTest::addColumn<bool>("guest");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("wrong"); // "-": none
        QTest::newRow("full") << false << fullStatus << "-";
        QTest::newRow("nulls and missing members") << false << R"({"token":null,"user":{"access":null,"score":null},"tokens":null})"
                                                   << "-";
        QTest::newRow("access a text") << false << R"({"user":{"access":"vip","endtime":"2030-01-01"}})"
                                       << "access";
        QTest::newRow("user a list") << false << R"({"user":[]})"
                                     << "user";
        // One bad entry is enough: the first device is a valid map, and the list is still reported
        // under its own name.
        QTest::newRow("a device not a map") << false << R"({"tokens":[{"id":1},"two"]})"
                                            << "tokens";
        QTest::newRow("score 1e300") << false << R"({"user":{"score":1e300}})"
                                     << "score";
        // The limit applies after the division by ten: 9.3e19 gives 9.3e18, just above the largest
        // signed 64-bit integer, about 9.22e18. The row with 9.2e19 gives 9.2e18 and fits.
        QTest::newRow("score as a text, beyond 64 bits") << false << R"({"user":{"score":"9.3e19"}})"
                                                         << "score";
        QTest::newRow("score as a text past a double") << false << R"({"user":{"score":"1e400"}})"
                                                       << "score";
        QTest::newRow("score just inside 64 bits") << false << R"({"user":{"score":9.2e19}})"
                                                   << "-";
        // Text that is no number at all is tolerated silently and gives 0 points, whereas a number
        // too large to hold is reported.
        QTest::newRow("score an unreadable text") << false << R"({"user":{"score":"many"}})"
                                                  << "-";
        QTest::newRow("guest: access a text") << true << R"({"guest":{"token":{"token":"g"},"access":"vip"}})"
                                              << "access";
        QTest::newRow("guest: guest a number") << true << R"({"guest":3})"
                                               << "guest";
        QTest::newRow("guest: whole") << true << R"({"guest":{"token":{"token":"g"},"access":{"flow":5,"type":"free"}}})"
                                      << "-";
    }

    void wrongMembersAreTold()
    {
        QFETCH(bool, guest);
        QFETCH(QString, reply);
        QFETCH(QString, wrong);
        const QJsonObject object = json(reply.toUtf8().constData());
        const UserReading reading = guest ? User::readGuestReply(object) : User::readStatusReply(object);
        QCOMPARE(reading.wrongMember.value_or(QStringLiteral("-")), wrong);
        // Reporting a wrong member must not change the result: both entry points have to give the
        // same fields for the same reply.
        const User tolerant = guest ? User::fromGuestReply(object) : User::fromStatusReply(object);
        QCOMPARE(fields(reading.user), fields(tolerant));
    }

    // Server dates are held to the years 1 to 9999, so the stored form reads back what the record holds.
    void farDatesSurviveAStoredRoundTrip_data()
    {
        QTest::addColumn<QString>("endtime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("year 99999") << "99999-12-31 00:00:00"
                                    << "9999-12-31T23:59:59.999Z";
        QTest::newRow("year 999999") << "999999-12-31"
                                     << "9999-12-31T23:59:59.999Z";
        QTest::newRow("year -1000") << "-1000-01-01 00:00:00"
                                    << "0001-01-01T00:00:00.000Z";
        // 23:00 at -02:00 is 01:00 UTC on the first day of year 10000. The limit therefore has to
        // be applied to the UTC instant, not to the year as written.
        QTest::newRow("year 9999 with an offset past it") << "9999-12-31T23:00:00-02:00"
                                                          << "9999-12-31T23:59:59.999Z";
        QTest::newRow("ordinary") << "2031-05-01 12:00:00"
                                  << "2031-05-01T12:00:00.000Z";
    }

    void farDatesSurviveAStoredRoundTrip()
    {
        QFETCH(QString, endtime);
        QFETCH(QString, expected);
        const User user = User::fromStatusReply(QJsonObject{{"user", QJsonObject{{"endtime", endtime}}}});
        // Stops the test here if the date is absent, since the next line dereferences the
        // optional.
        QVERIFY(user.endTime);
        QCOMPARE(user.endTime->toUTC().toString(Qt::ISODateWithMs), expected);
        const User stored = User::fromStored(user.toJson().toJsonObject());
        QVERIFY(stored.endTime);
        QCOMPARE(stored.endTime->toMSecsSinceEpoch(), user.endTime->toMSecsSinceEpoch());
    }

    void textFormNeverShowsAToken()
    {
        // Secrets sit at two depths of the kept reply, in the token object and in an entry of the
        // tokens list, so hiding only the record's own token field would not pass.
        User user = User::fromStatusReply(json(R"({"status":"ok","token":{"token":"s3cret","id":7},"tokens":[{"id":8,"token":"other"}]})"));
        user.token = QStringLiteral("s3cret");
        const QString text = user.toString();
        QVERIFY2(text.startsWith(QStringLiteral("User { data: {")) && text.endsWith(QLatin1Char('}')), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("s3cret")) && !text.contains(QStringLiteral("other")), qPrintable(text));
        // The id beside the hidden token must still be printed, so leaving out the whole token
        // object would fail as well.
        QVERIFY(text.contains(QStringLiteral("\"id\":7")));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it. Qt Test finds the test functions through that generated code.
ZATRA_TEST_MAIN(TstUser)
#include "tst_user.moc"
