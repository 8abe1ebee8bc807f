#pragma once

#include "ui/html_sanitizer.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QTextBrowser>

class QTimer;

namespace zatra {

// Whether a text is shown as HTML: the remote "html_check_regex", else a test
// for a closing tag. A remote pattern that does not compile matches nothing.
bool looksLikeHtml(const QString &text);

// The app's HTML view: server HTML, sanitized (see sanitizeHtml), rendered as
// rich text with the app's style map and the caller's styles added last (a
// caller's selector replaces a default one as a whole). Images load through
// ImageLoader: a ring while loading, nothing when they fail. A link tap goes
// to launchLink. Nothing in it ever runs, and it reads no local file.
class HtmlContent : public QTextBrowser {
    Q_OBJECT
public:
    explicit HtmlContent(const QString &html, const QMap<QString, QString> &styles = {}, bool shrinkWrap = false,
                         QWidget *parent = nullptr);

    QString html() const { return m_html; }
    static QMap<QString, QString> defaultStyles();
    // The rich-text style sheet of a style map; "em" sizes count from the
    // body's "font-size" in px, else from basePixelSize.
    static QString styleSheetOf(const QMap<QString, QString> &styles, int basePixelSize);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();
    int basePixelSize() const;
    void imageChanged(const QUrl &url);
    void showImageStates();
    QImage imageFor(int index) const;
    void forgetMeasures();
    // The ring of an image without a known size turns only while it can be seen.
    void followSight();

    QString m_html;
    QMap<QString, QString> m_styles;
    bool m_shrinkWrap;
    SanitizedHtml m_content;
    QTimer *m_spinner;
    int m_spinPhase = 0;
    bool m_turning = false;
    // Heights per width for the content as it is, and the copy other widths are laid out on.
    mutable QHash<int, int> m_heights;
    mutable QTextDocument *m_measured = nullptr;
    QSizeF m_shownSize;
};

} // namespace zatra
