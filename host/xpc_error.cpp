/*
 * Builds an error's message from its kind: a fixed prefix plus the stored text, or just "Unknown
 * error".
 */
#include "xpc_error.h"

QString XPCError::description() const
{
    switch (m_kind) {
    case Kind::helperInstallation: return QStringLiteral("Helper installation error. ") + m_text;
    case Kind::helperConnection: return QStringLiteral("Helper connection error. ") + m_text;
    case Kind::unknown: return QStringLiteral("Unknown error");
    }
    return {};
}
