#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace zatra {

// One row of a bulleted list of links: "• " and the text, underlined and
// wrapping; a tap opens the text with openLink and logs no event.
class BulletItem : public QWidget {
    Q_OBJECT
public:
    explicit BulletItem(const QString &text, std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_link;
    QLabel *m_text;
};

} // namespace zatra
