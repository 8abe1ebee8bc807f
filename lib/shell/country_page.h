#pragma once

#include "ui/page_scaffold.h"

#include <qcoro/qcorotask.h>

namespace zatra {

class SettingTile;

// The page of route "country": the switch of automatic detection and the
// country the node lists are asked for, which a tap lets the user pick while
// detection is off. Rebuilds when the locale service notifies (a new code
// or a new detection setting among them).
class CountryPage : public PageScaffold {
    Q_OBJECT
public:
    explicit CountryPage(QWidget *parent = nullptr);

    // Off: the picked country stays. On while the tunnel is up: refused with
    // a notice, the switch left off. On otherwise: detection starts.
    void onAutoCountryChanged(bool automatic);
    // The country sheet; a choice becomes the country, closing it changes nothing.
    QCoro::Task<> openCountryPicker();

protected:
    void rebuildPage() override;

private:
    CountryPage(QWidget *column, QWidget *parent);

    SettingTile *m_automatic;
    SettingTile *m_country;
};

} // namespace zatra
