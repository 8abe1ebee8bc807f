#pragma once

#include "account/user.h"

#include <QStringList>
#include <QVariantMap>

namespace zatra {
class AppRoot;
class Navigator;
} // namespace zatra

namespace zatra::test {

// A fresh app state and a shown 420 x 720 app root on "/init", with no page builders.
AppRoot *freshAppRoot();

// A signed-in user with a token, uid and name.
User signedInUser();
// The object names of the navigator's pages, bottom first.
QStringList pageNames(const Navigator *navigator);
// The arguments the top placeholder page was given; {"missing": true} when the top is no placeholder.
QVariantMap argumentsOfTop(const Navigator *navigator);

} // namespace zatra::test
