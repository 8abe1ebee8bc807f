/*
 * Decides what the nodes page shows from plain values, without touching widgets or services: its
 * tabs, its country icon and the text of its location dialog.
 */
#include "connection/nodes_page_rules.h"

#include <QTextDocument>

namespace zatra {

using namespace nodes_page_keys;

QList<NodesTab> nodesTabs(bool admin, bool newUser, const NodeGroups &enabled, const NodeGroups &disabled)
{
    // A type missing from the map gives an empty group, so it counts the same as a type without
    // nodes.
    const bool signup =
        newUser && (!enabled.value(node_type::freeSignup).isEmpty() || (admin && !disabled.value(node_type::freeSignup).isEmpty()));
    QList<NodesTab> tabs;
    if (signup) tabs.append({node_type::freeSignup, {nodeFree + signupSuffix, nodeFree}});
    else tabs.append({node_type::free, {nodeFree}});
    tabs.append({node_type::regular, {nodeVip}});
    tabs.append({node_type::vip, {nodeSvip}});
    if (!admin) return tabs;
    // The fourth tab is the mirror of the first: when that lists free_signup this lists free, and
    // the other way round, so an administrator sees both types.
    if (signup) tabs.append({node_type::free, {nodeAdminFree, nodeFree}});
    else tabs.append({node_type::freeSignup, {nodeAdminFree + signupSuffix, nodeAdminFree, nodeFree + signupSuffix, nodeFree}});
    return tabs;
}

bool countryIconShown(const std::optional<QString> &hiddenSetting, const QString &countryCode)
{
    // With "us|de" the codes US and de are both hidden, but "ALL" counts just as a whole item.
    const QStringList hidden = hiddenSetting.value_or(QString()).toUpper().split(QLatin1Char('|'));
    return !hidden.contains(QStringLiteral("ALL")) && !hidden.contains(countryCode.toUpper());
}

QStringList locationMessageKeys(const QString &countryCode)
{
    if (countryCode.isEmpty()) return {locationEmptyMsg, locationMsg};
    return {locationMsg};
}

QString locationMessageHtml(const QString &message, const QString &countryName)
{
    // Braces pass the escaping unchanged, so the placeholder is still found.
    QString html = Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal);
    // The name is put in after the message is escaped, so the bold tags survive, and is therefore
    // escaped separately.
    return html.replace(countryPlaceholder, QStringLiteral("<b>") + countryName.toHtmlEscaped() + QStringLiteral("</b>"));
}

} // namespace zatra
