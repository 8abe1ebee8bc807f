#pragma once

#include <QLabel>
#include <QMap>
#include <QString>

namespace zatra {

// Whether a text is shown as HTML: the remote "html_check_regex", else a test
// for a closing tag.
bool looksLikeHtml(const QString &text);

// The app's HTML view: the server's HTML rendered as rich text, with the app's
// styles and the caller's added last (a caller's selector replaces a default
// one as a whole). Links open outside the app.
class HtmlContent : public QLabel {
    Q_OBJECT
public:
    explicit HtmlContent(const QString &html, const QMap<QString, QString> &styles = {}, bool shrinkWrap = false, QWidget *parent = nullptr);

    QString html() const { return m_html; }
    static QMap<QString, QString> defaultStyles();

private:
    QString m_html;
};

} // namespace zatra
