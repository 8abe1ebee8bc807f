#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace platform {

// The window manager the app drives: bounds, size limits, show and hide of
// the one main window. Sizes are logical pixels.
class WindowManager : public QObject {
    Q_OBJECT
public:
    explicit WindowManager(QWidget *window, QObject *parent = nullptr);

    virtual QCoro::Task<> ensureInitialized();
    // Keeps the window's position; devicePixelRatio is the screen's.
    virtual QCoro::Task<> setBounds(QSize size, qreal devicePixelRatio);
    virtual QCoro::Task<> setMinimumSize(QSize size, qreal devicePixelRatio);
    virtual QCoro::Task<> setMaximumSize(QSize size, qreal devicePixelRatio);
    virtual QCoro::Task<> show();
    virtual QCoro::Task<> hide();
    virtual QCoro::Task<> minimize();
    // Back from minimised to its normal state.
    virtual QCoro::Task<> restore();
    virtual bool isVisible() const;
    virtual bool isMinimized() const;
    // While set, a request to close the window (its close button, the
    // desktop's close) leaves it as it is and emits closeRequested instead.
    virtual void setPreventClose(bool prevent);
    virtual void setTitle(const QString &title);
    virtual qreal devicePixelRatio() const;

    QWidget *window() const { return m_window; }

Q_SIGNALS:
    void closeRequested();

protected:
    QWidget *requireWindow() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    bool m_preventClose = false;
};

} // namespace platform
