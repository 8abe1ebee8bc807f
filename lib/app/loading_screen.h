#pragma once

#include "ui/page_scaffold.h"

#include <QPixmap>

#include <memory>

class QLabel;

namespace zatra {

class RoundedProgressBar;
struct LaunchRun;

// The start-up page at "/init": the logo, a progress bar with its
// percentage, the launch's error text and the loading picture. Once it has
// been drawn for the first time it runs the launch sequence (see
// launch_sequence.h), which opens the first page and completes the router's
// init completer. The sequence needs the services start-up registers; a
// page made without them runs nothing but reports that to the handler of
// uncaught errors. Main thread.
class LoadingScreen : public PageScaffold {
    Q_OBJECT
public:
    static constexpr int progressPoints = 6;

    explicit LoadingScreen(QWidget *parent = nullptr);
    ~LoadingScreen() override;

    int launchProgress() const { return m_progress; }
    // One more of the progress points, redrawn.
    void advanceProgress();
    // Shown under the progress bar when the launch fails.
    void setErrorText(const QString &text);
    QString errorText() const;
    // Empty until the logo's asset has been resolved.
    QString logoPath() const { return m_logoPath; }

    RoundedProgressBar *progressBar() const { return m_bar; }

    // "0%" … "100%": launchProgress over max(6, launchProgress).
    static QString progressText(int progress);
    // Decodes the logo and the picture for the screen made next, on this
    // (the main) thread; main thread only.
    static void prefetchImages();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    LoadingScreen(QWidget *body, QWidget *parent);
    void resolveLogo();
    void setLogo(const QString &assetPath);
    void refitImages();
    void startLaunchOnce();

    int m_progress = 0;
    QString m_logoPath;
    QPixmap m_logoImage;
    QPixmap m_pictureImage;
    int m_fittedWidth = 0;
    bool m_launchAsked = false;
    std::shared_ptr<LaunchRun> m_run;
    QLabel *m_logo;
    RoundedProgressBar *m_bar;
    QLabel *m_error;
    QLabel *m_picture;
};

} // namespace zatra
