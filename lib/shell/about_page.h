#pragma once

#include "engine/completer.h"
#include "ui/page_scaffold.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zatra {

// The page of route "about": the brand logo once resolved, the app's version
// and purpose, the manual update check (not in app-review mode) and, for an
// administrator, the diagnostics panel. Rebuilds when the language or the
// account changes, so the panel comes and goes with the user's roles.
class AboutPage : public PageScaffold {
    Q_OBJECT
public:
    // logo: the pending asset path of the brand logo.
    explicit AboutPage(engine::Completer<QString> logo, QWidget *parent = nullptr);

protected:
    void rebuildPage() override;

private:
    AboutPage(QWidget *column, engine::Completer<QString> logo, QWidget *parent);
    QCoro::Task<> showLogo(engine::Completer<QString> logo);
    void checkPressed();
    void placePanel();

    QVBoxLayout *m_column;
    QLabel *m_logo;
    QLabel *m_version;
    QLabel *m_intent;
    QPushButton *m_check;
    // Kept across rebuilds: it runs host tests and timers of its own.
    QPointer<QWidget> m_panel;
};

} // namespace zatra
