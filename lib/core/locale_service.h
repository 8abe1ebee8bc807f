#pragma once

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace zatra {

// The view tree's translations. Until the translation tables land this is the
// thin form: a key shows as itself (or as the caller's default text).
class LocaleService : public QObject {
    Q_OBJECT
public:
    explicit LocaleService(QObject *parent = nullptr);

    QString currentLanguage() const { return m_language; }
    QStringList supportedLanguages() const;
    QList<QLocale> supportedLocales() const;
    QLocale currentLocale() const;
    QString appDisplayName() const;

    QString translate(const QString &key, const QVariantMap &variables = {}, const std::optional<QString> &defaultText = std::nullopt) const;

Q_SIGNALS:
    void changed();

private:
    QString m_language = QStringLiteral("en");
};

} // namespace zatra
