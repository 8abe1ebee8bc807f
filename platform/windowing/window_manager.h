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
    virtual bool isVisible() const;
    virtual void setTitle(const QString &title);
    virtual qreal devicePixelRatio() const;

    QWidget *window() const { return m_window; }

protected:
    QWidget *requireWindow() const;

private:
    QPointer<QWidget> m_window;
};

} // namespace platform
