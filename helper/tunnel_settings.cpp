/*
 * Keeps one uid's tunnel settings and hands them to the core library as C strings. A start asks
 * missingForStart first, since applyTo itself fills gaps with empty texts or defaults.
 */
#include "tunnel_settings.h"

namespace helper {

namespace {

// Holds the UTF-8 texts for as long as the core call that reads them.
class Texts {
public:
    Texts(const std::optional<QStringList> &texts, qsizetype count)
    {
        // Pads to count, so a missing setting or a short list still gives a valid empty string for
        // each index.
        for (qsizetype i = 0; i < count; ++i) m_bytes.append(texts && i < texts->size() ? texts->at(i).toUtf8() : QByteArray());
    }
    const char *operator[](qsizetype index) const { return m_bytes.at(index).constData(); }

private:
    QList<QByteArray> m_bytes;
};

const QStringList forcedRouting{QStringLiteral("on")};
const QStringList noRules{QString()};

} // namespace

QString TunnelSettings::missingForStart() const
{
    if (!init) return QStringLiteral("init");
    if (!token) return QStringLiteral("token");
    if (!hive) return QStringLiteral("hive");
    return {};
}

void TunnelSettings::applyTo(const CoreLibrary::Functions &core) const
{
    // These objects must live until the last core call, which reads pointers into them.
    const Texts i(init, 5), t(token, 5), h(hive, 4), f(force.value_or(forcedRouting), 1), r(rules.value_or(noRules), 1);
    core.init(i[0], i[1], i[2], i[3], i[4]);
    core.setToken(t[0], t[1], t[2], t[3], t[4]);
    core.setHive(h[0], h[1], h[2], h[3]);
    core.setForce(f[0]);
    core.setRules(r[0]);
}

void TunnelSettings::clearCredentials()
{
    // The other settings stay, so missingForStart then names the token until it is sent again.
    token.reset();
    hive.reset();
}

} // namespace helper
