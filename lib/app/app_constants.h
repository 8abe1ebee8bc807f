#pragma once

#include <QString>

namespace zatra {

// Translation keys of the composition's own texts.
namespace app_keys {
inline const QString error404 = QStringLiteral("error_404");
inline const QString error404Body = QStringLiteral("error_404_body");
inline const QString returnHome = QStringLiteral("return_home");
} // namespace app_keys

inline const QString aboutLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

} // namespace zatra
