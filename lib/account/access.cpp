/*
 * Turns one JSON entry into an Access, writes an Access out as JSON or log text, and orders lists
 * of them. fromEntry fills a default-constructed Access in two steps: the plain members first,
 * then the amount, which is decoded as JSON in its own right from the member's text. No state is
 * shared between calls, but secondsLeft depends on the clock at the moment of reading.
 */
#include "account/access.h"

#include "account/entry_fields.h"
#include "account/user.h"
#include "core/api/fetch_freshness.h"
#include "core/app/app_timer.h"

#include <algorithm>

namespace zatra {
namespace {

qint64 secondsUntil(const std::optional<QDateTime> &end)
{
    // Whole seconds with the fraction dropped: 1,999 ms left gives 1. A missing or past end gives
    // 0, so the result is never negative.
    if (!end) return 0;
    const qint64 left = AppClock::now().msecsTo(*end) / 1000;
    return left > 0 ? left : 0;
}

// Nothing here can fail: every member reads as text first.
void readFields(Access &access, const QJsonObject &entry, const QString &language)
{
    access.oid = textAt(entry, "oid");
    access.type = textAt(entry, "type");
    access.state = textAt(entry, "state");
    access.payNum = textAt(entry, "payno");
    access.payTime = serverDateAt(entry, "paytime");
    access.time = wholeNumberOf(textAt(entry, "time"));
    access.end = serverDateAt(entry, "end");
    // Needs end to be set first; a later change to end does not update it.
    access.secondsLeft = secondsUntil(access.end);
    access.link = wholeNumberOf(textAt(entry, "link"));
    access.name = nameInLanguage(textAt(entry, "name"), language);
}

void readAmount(Access &access, const QJsonObject &entry)
{
    // Absent text counts as "{}", so payAmount becomes an empty object, whereas text that does not
    // decode to an object leaves it unset.
    const std::optional<QJsonValue> amount = decodeJson(textAt(entry, "payamount").value_or(QStringLiteral("{}")));
    // Not JSON, null or not an object: no amount, and rmb stays 0.
    if (!amount || !amount->isObject()) return;
    access.payAmount = amount->toObject();
    access.rmb = wholeNumberOf(textForm(access.payAmount->value(QStringLiteral("rmb"))));
}

QString plainText(const std::optional<QString> &text) { return text.value_or(QStringLiteral("null")); }

QString localTimeText(const std::optional<QDateTime> &time)
{
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("null");
}

} // namespace

Access Access::fromEntry(const QJsonObject &entry, const QString &language)
{
    Access access;
    readFields(access, entry, language);
    readAmount(access, entry);
    return access;
}

OrderedJsonObject Access::toJson() const
{
    // secondsLeft is left out: it holds only for the moment of reading.
    return {
        {QStringLiteral("oid"), optionalText(oid)},
        {QStringLiteral("name"), name},
        {QStringLiteral("type"), optionalText(type)},
        {QStringLiteral("state"), optionalText(state)},
        {QStringLiteral("payNum"), optionalText(payNum)},
        {QStringLiteral("payTime"), optionalTime(payTime)},
        {QStringLiteral("payAmount"), payAmount ? QJsonValue(*payAmount) : QJsonValue()},
        {QStringLiteral("rmb"), rmb},
        {QStringLiteral("time"), time},
        {QStringLiteral("end"), optionalTime(end)},
        {QStringLiteral("link"), link},
    };
}

QString Access::toString() const
{
    const QString amount = payAmount ? compactJsonText(*payAmount) : QStringLiteral("null");
    // Concatenated, not arg()-filled: a name may hold "%1".
    return QStringLiteral("Access { oid: ") + plainText(oid) + QStringLiteral(", name: ") + name + QStringLiteral(", type: ")
           + plainText(type) + QStringLiteral(", payNum: ") + plainText(payNum) + QStringLiteral(", payTime: ") + localTimeText(payTime)
           + QStringLiteral(", payAmount: ") + amount + QStringLiteral(", rmb: ") + QString::number(rmb) + QStringLiteral(", time: ")
           + QString::number(time) + QStringLiteral(", end: ") + localTimeText(end) + QStringLiteral(", link: ") + QString::number(link)
           + QStringLiteral(", state: ") + plainText(state) + QStringLiteral(" }");
}

void sortPeriods(QList<Access> &periods)
{
    std::stable_sort(periods.begin(), periods.end(), [](const Access &a, const Access &b) {
        // Two undated periods compare equal and a dated one precedes an undated one, which gives
        // the strict weak ordering std::stable_sort requires. Undated A, 2030, 2031, undated B
        // come out as 2031, 2030, A, B.
        if (!a.payTime || !b.payTime) return a.payTime.has_value() && !b.payTime.has_value();
        return *a.payTime > *b.payTime;
    });
}

} // namespace zatra
