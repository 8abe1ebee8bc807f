#pragma once

#include "ui/page_scaffold.h"

class QLabel;
class QProgressBar;

namespace zatra {

// The start-up page at "/init". Until the launch sequence lands it shows the
// brand and a progress bar; the launch sequence completes the router's init
// completer (AppRouter::initCompleter) when it ends.
class LoadingScreen : public PageScaffold {
    Q_OBJECT
public:
    explicit LoadingScreen(QWidget *parent = nullptr);

    QProgressBar *progressBar() const { return m_progress; }
    // Shown under the progress bar when the launch fails.
    void setErrorText(const QString &text);

protected:
    void rebuildPage() override;

private:
    LoadingScreen(QWidget *body, QWidget *parent);

    QLabel *m_name;
    QProgressBar *m_progress;
    QLabel *m_error;
};

} // namespace zatra
