#pragma once

#include "ui/page_base.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace zatra {

class LoadingButton;

// The administrators' panel of the about page: what the installation knows
// about itself, the API host tests, host and backup-page lists with copy and
// test, the API server and app-id change and the backup-page test. It is made
// afresh each time the page shows it; work it started that ends after it
// closed touches nothing of it. Main thread.
class DiagnosticsPanel : public PageBase {
    Q_OBJECT
public:
    explicit DiagnosticsPanel(QWidget *parent = nullptr);
    ~DiagnosticsPanel() override;

    // Tests a backup page (the needle field's text without an address) and
    // shows the hosts it carries. Nothing while a test from the button runs.
    void runNeedleTest(std::optional<QString> address = std::nullopt);
    // Tests the address field's host and, when it answers, makes it the
    // chosen host and switches to the app-id field's app; an empty address
    // runs host discovery first. Nothing while a change or a button test runs.
    void changeBrain();
    // The failure dialog of a change: the message's translation, or one
    // paragraph per failure's error message.
    void showBrainChangeFailed(const QString &message, const QList<QJsonObject> &failures = {});

    // For the app switch: the app-id field, and the end of the change it belongs to.
    QString appIdText() const;
    void setAppIdText(const QString &text);
    void endAppSwitch();

protected:
    void rebuild() override;

private:
    QCoro::Task<> askCoreVersion();
    QCoro::Task<> testHost(QString host);
    enum class NeedleSource { button, row };
    QCoro::Task<> testNeedle(QString address, NeedleSource source);
    QCoro::Task<> change();
    QCoro::Task<> changeToHost(QString address);
    QCoro::Task<> changeByDiscovery();
    void startAppSwitch();
    void copyHost(const QString &host);
    void onRefreshTick();

    // Runs a button's progress forward, or back to its start (then busy ends).
    void runForward(QVariantAnimation *progress);
    void resetProgress(QVariantAnimation *progress);

    void replaceBlock(int index, QWidget *block);
    QWidget *identityBlock();
    QWidget *listsBlock();
    QWidget *hostListRows(const QStringList &hosts, bool needles);
    QWidget *buildBrainBlock();
    QWidget *buildNeedleBlock();

    std::optional<QString> m_coreVersion;
    QLabel *m_brainHeading = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLabel *m_appIdLabel = nullptr;
    QLabel *m_needleHeading = nullptr;
    QLabel *m_needleLabel = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_appId = nullptr;
    QLineEdit *m_needle = nullptr;
    QVariantAnimation *m_changeProgress = nullptr;
    QVariantAnimation *m_needleProgress = nullptr;
    LoadingButton *m_changeButton = nullptr;
    LoadingButton *m_needleButton = nullptr;
    bool m_busy = false;
    bool m_needleRunning = false;
    // A started app switch owns the change until it ends.
    bool m_switching = false;
    QSet<QString> m_needlesUnderTest;
    QTimer *m_refresh = nullptr;
    QVBoxLayout *m_layout = nullptr;
};

} // namespace zatra
