#pragma once

#include "ui/page_scaffold.h"

#include <QList>

namespace zatra {

class SettingTile;

// The page of route "languages": one card per offered language, each named in
// its own language, the current one in the theme's colour. Rebuilds when the
// language changes.
class LanguagesPage : public PageScaffold {
    Q_OBJECT
public:
    explicit LanguagesPage(QWidget *parent = nullptr);

    // Switches to code (a notice names the new language for 4 seconds when it
    // changed) and logs "lang_code_switch" on every tap.
    void onLanguageChosen(const QString &code);

protected:
    void rebuildPage() override;

private:
    LanguagesPage(QWidget *column, QWidget *parent);

    QList<SettingTile *> m_cards;
};

} // namespace zatra
