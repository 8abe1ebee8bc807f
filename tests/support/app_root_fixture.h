#pragma once

#include "account/user.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace zatra {
class AppRoot;
class Navigator;
} // namespace zatra

namespace zatra::test {

// A fresh app state and a shown 420 x 720 app root on "/init", every page a placeholder.
AppRoot *freshAppRoot();

// A signed-in user with a token, uid and name.
User signedInUser();
// The object names of the navigator's pages, bottom first.
QStringList pageNames(const Navigator *navigator);
// The object names of the navigator's modal contents, bottom first.
QStringList modalNames(const Navigator *navigator);
// The arguments the top placeholder page was given; {"missing": true} when the top is no placeholder.
QVariantMap argumentsOfTop(const Navigator *navigator);
// The FAQ route built as a placeholder again, so argumentsOfTop shows what the
// router hands it (the real page keeps its arguments to itself).
void faqAsPlaceholder();
// The same for the login and the nodes routes.
void loginAsPlaceholder();
void nodesAsPlaceholder();

// The dialogs of that type and object name below root that are shown now.
template<typename Dialog>
QList<Dialog *> shownDialogs(const QWidget *root, const QString &name)
{
    QList<Dialog *> shown;
    for (Dialog *dialog : root->findChildren<Dialog *>(name))
        if (dialog->isVisible()) shown.append(dialog);
    return shown;
}

} // namespace zatra::test
