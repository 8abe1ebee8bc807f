/*
 * Builds a Plan from a JSON entry, writes it out as ordered JSON or as one line of text, and sorts
 * lists of plans. Reading fills the members in a fixed order and ends at the first failing step
 * without telling the caller, so a Plan may hold its first members while the rest keep their
 * defaults. The price is itself JSON, usually held in a text; the amounts, the display time and
 * the two flags come from inside it, while time, flow and link come from the entry.
 */
#include "account/plan.h"

#include "account/entry_fields.h"
#include "core/l10n/locale_service.h"

#include <algorithm>

namespace zatra {
namespace {

std::optional<QString> textAt(const QJsonObject &object, const char *key) { return textForm(object.value(QLatin1String(key))); }

qint64 wholeNumberAt(const QJsonObject &object, const char *key) { return wholeNumberOf(textAt(object, key)); }

// The price member: none for the text "null", the object its text holds, or
// nothing at all (the reading ends) for anything else. A price sent as a
// nested object rather than a text only passes when it is empty.
std::optional<std::optional<QJsonObject>> priceOf(const QJsonValue &member)
{
    if (member.isObject() && !member.toObject().isEmpty()) return std::nullopt;
    // A member without a text form is read as "{}", which gives an empty price object rather than
    // none.
    const std::optional<QJsonValue> decoded = decodeJson(textForm(member).value_or(QStringLiteral("{}")));
    if (!decoded) return std::nullopt;
    // Here the outer optional is set and the inner one empty: a null price counts as read and
    // readEntry goes on, whereas the nullopt returns make it stop.
    if (decoded->isNull()) return std::optional<QJsonObject>();
    if (!decoded->isObject()) return std::nullopt;
    return std::optional<QJsonObject>(decoded->toObject());
}

// Reads in the entry's order and stops at the first member that fails.
void readEntry(Plan &plan, const QJsonObject &entry)
{
    plan.id = textAt(entry, "id");
    // The upper-case key is tried only when "id" gave no text.
    if (!plan.id) plan.id = textAt(entry, "ID");
    plan.pid = textAt(entry, "pid");
    plan.type = textAt(entry, "type");
    plan.method = textAt(entry, "method");
    // An unreadable weight counts as 100, so sortPlans puts such a plan after one of weight 10 and
    // before one of weight 200.
    plan.weight = realOf(textAt(entry, "weight")).value_or(100);
    const std::optional<std::optional<QJsonObject>> price = priceOf(entry.value(QLatin1String("price")));
    // Ending here leaves the amounts, times, flags, flow, link, name and description at their
    // defaults.
    if (!price) return;
    plan.price = *price;
    // A null price is replaced by an empty object, so the reads below find absent members instead
    // of needing a check each.
    const QJsonObject priceMembers = plan.price.value_or(QJsonObject());
    plan.rmb = wholeNumberAt(priceMembers, "rmb");
    plan.rmbDisplay = wholeNumberAt(priceMembers, "rmb_display");
    plan.time = wholeNumberAt(entry, "time");
    plan.timeDisplay = wholeNumberAt(priceMembers, "time_display");
    // Only a JSON true sets the flag; the number 1 or the text "true" leaves it false.
    plan.popular = priceMembers.value(QLatin1String("popular")) == QJsonValue(true);
    plan.recommended = priceMembers.value(QLatin1String("recommended")) == QJsonValue(true);
    // Beyond the 64-bit range is no allowance: a failed step like any other.
    if (__builtin_sub_overflow(plan.time, plan.timeDisplay, &plan.bonusTime)) {
        // The builtin has stored the wrapped difference by now, so it is reset. In the normal
        // case, a time of 400 with a display time of 365 gives a bonus of 35; a display time above
        // the time gives a negative one.
        plan.bonusTime = 0;
        return;
    }
    plan.flow = wholeNumberAt(entry, "flow");
    plan.link = wholeNumberAt(entry, "link");
    plan.receivedName = textAt(entry, "name");
    plan.desc = textAt(entry, "desc");
}

QString plainText(const std::optional<QString> &text) { return text.value_or(QStringLiteral("null")); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A missing pid, or one that is not wholly a decimal 64-bit number such as "12a", counts as 0.
qint64 pidNumber(const Plan &plan)
{
    if (!plan.pid) return 0;
    bool ok = false;
    const qint64 value = plan.pid->toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

Plan Plan::fromEntry(const QJsonObject &entry)
{
    Plan plan;
    readEntry(plan, entry);
    return plan;
}

QString Plan::name(const std::optional<QString> &language) const
{
    // The name is worked out on each call, so without an explicit language it follows the language
    // current at that moment.
    return nameInLanguage(receivedName, language ? *language : localeServiceOf().currentLanguage());
}

OrderedJsonObject Plan::toJson() const
{
    // This is not the form fromEntry reads: the price goes out as an object, which priceOf accepts
    // only when empty, and the members taken from it are repeated at the top level.
    return {
        {QStringLiteral("id"), optionalText(id)},
        {QStringLiteral("pid"), optionalText(pid)},
        {QStringLiteral("name"), optionalText(receivedName)},
        {QStringLiteral("weight"), weight},
        {QStringLiteral("price"), price ? QJsonValue(*price) : QJsonValue()},
        {QStringLiteral("method"), optionalText(method)},
        {QStringLiteral("rmb"), rmb},
        {QStringLiteral("rmb_display"), rmbDisplay},
        {QStringLiteral("time_display"), timeDisplay},
        {QStringLiteral("popular"), popular},
        {QStringLiteral("recommended"), recommended},
        {QStringLiteral("time"), time},
        {QStringLiteral("bonusTime"), bonusTime},
        {QStringLiteral("flow"), flow},
        {QStringLiteral("link"), link},
        {QStringLiteral("desc"), optionalText(desc)},
    };
}

QString Plan::toString() const
{
    const QString priceText = price ? compactJsonText(*price) : QStringLiteral("null");
    // Concatenated, not arg()-filled: a name may hold "%1".
    return QStringLiteral("Plan { id ") + plainText(id) + QStringLiteral(", pid ") + plainText(pid) + QStringLiteral(", name ")
           + plainText(receivedName) + QStringLiteral(", weight ") + jsonNumberText(weight) + QStringLiteral(", price ") + priceText
           + QStringLiteral(", method ") + plainText(method) + QStringLiteral(", rmb ") + QString::number(rmb)
           + QStringLiteral(", rmb_display ") + QString::number(rmbDisplay) + QStringLiteral(", time_display ")
           + QString::number(timeDisplay) + QStringLiteral(", popular ") + boolText(popular) + QStringLiteral(", recommended ")
           + boolText(recommended) + QStringLiteral(", time ") + QString::number(time) + QStringLiteral(", bonusTime ")
           + QString::number(bonusTime) + QStringLiteral(", flow ") + QString::number(flow) + QStringLiteral(", link ")
           + QString::number(link) + QStringLiteral(", desc ") + plainText(desc) + QStringLiteral(" }");
}

void sortPlans(QList<Plan> &plans)
{
    // Lower weight comes first, then higher rmb, then higher pid. The pid is compared as a number,
    // so "12" comes before "9". Plans equal in all three keep their given order, which is why the
    // sort must be stable.
    std::stable_sort(plans.begin(), plans.end(), [](const Plan &a, const Plan &b) {
        if (a.weight != b.weight) return a.weight < b.weight;
        if (a.rmb != b.rmb) return a.rmb > b.rmb;
        return pidNumber(a) > pidNumber(b);
    });
}

} // namespace zatra
