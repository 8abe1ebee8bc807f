/*
 * Pairs a failure kind with a detail text; the constructor is private, so callers go through a
 * factory named after the kind.
 */
#pragma once

#include <QString>

// Why the host could not install or reach the privileged helper.
class XPCError {
public:
    enum class Kind { helperInstallation, helperConnection, unknown };

    static XPCError helperInstallation(const QString &text) { return XPCError(Kind::helperInstallation, text); }
    static XPCError helperConnection(const QString &text) { return XPCError(Kind::helperConnection, text); }
    // The text stays empty, and description() does not read it for this kind.
    static XPCError unknown() { return XPCError(Kind::unknown, {}); }

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    QString description() const;

private:
    XPCError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};
