#pragma once

#include "connection/node_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zatra {

namespace nodes_page_keys {
inline const QString title = QStringLiteral("nodes_title");
inline const QString nodeFree = QStringLiteral("node_free");
inline const QString nodeVip = QStringLiteral("node_vip");
inline const QString nodeSvip = QStringLiteral("node_svip");
inline const QString nodeAdminFree = QStringLiteral("node_admin_free");
inline const QString signupSuffix = QStringLiteral("_signup");
inline const QString countryTitle = QStringLiteral("country_title");
inline const QString locationMsg = QStringLiteral("country_location_msg");
inline const QString locationEmptyMsg = QStringLiteral("country_location_empty_msg");
inline const QString countrySettings = QStringLiteral("country_settings");
inline const QString countryPlaceholder = QStringLiteral("{{country}}");
// Remote settings.
inline const QString countryIconHidden = QStringLiteral("country_icon_hidden");
inline const QString noticeBar = QStringLiteral("nodes_notice_bar");
inline const QString noticeBarLink = QStringLiteral("nodes_notice_bar_link");
// Analytics.
inline const QString noticeBarEvent = QStringLiteral("launch_url_nodes_notice_bar");
inline const QString nodeSelectEvent = QStringLiteral("node_select");
} // namespace nodes_page_keys

// One tab of the nodes page: the node type it lists and its label keys, the
// first one the language has wins.
struct NodesTab {
    QString type;
    QStringList labelKeys;
    bool operator==(const NodesTab &) const = default;
};

// Free, regular and vip, and for administrators a fourth tab with the free
// type the first one leaves out. The first tab lists "free_signup" for a new
// user when the enabled nodes offer that type (for an administrator, also
// when only disabled nodes do).
QList<NodesTab> nodesTabs(bool admin, bool newUser, const NodeGroups &enabled, const NodeGroups &disabled);

// Whether the title bar shows the country icon: not when the setting, upper-cased
// and split at "|", holds "ALL" or the upper-cased code (an empty setting
// holds the empty code).
bool countryIconShown(const std::optional<QString> &hiddenSetting, const QString &countryCode);

// The location dialog's message keys, the first one the language has wins.
QStringList locationMessageKeys(const QString &countryCode);

// The message as rich text: the text itself escaped, each "{{country}}" the bold, escaped country name.
QString locationMessageHtml(const QString &message, const QString &countryName);

} // namespace zatra
