#include "core_api.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QRegularExpression>

#include <dlfcn.h>

// The core library as its callers see it: opened by path, bound by name.
class TstCorelib : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void propertiesAndTunnelStates()
    {
        const QByteArray path = QFile::encodeName(zatra::test::TestEnvironment::buildDir() + QStringLiteral("/corelib/core.dylib"));
        void *core = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(core, ::dlerror());
        const auto property = reinterpret_cast<decltype(&TunnelProperty)>(::dlsym(core, "TunnelProperty"));
        const auto init = reinterpret_cast<decltype(&TunnelInit)>(::dlsym(core, "TunnelInit"));
        const auto setToken = reinterpret_cast<decltype(&TunnelSetToken)>(::dlsym(core, "TunnelSetToken"));
        const auto setHive = reinterpret_cast<decltype(&TunnelSetHive)>(::dlsym(core, "TunnelSetHive"));
        const auto start = reinterpret_cast<decltype(&TunnelStart)>(::dlsym(core, "TunnelStart"));
        const auto stop = reinterpret_cast<decltype(&TunnelStop)>(::dlsym(core, "TunnelStop"));
        QVERIFY(property && init && setToken && setHive && start && stop);

        QCOMPARE(QByteArray(property(TUNNEL_PROPERTY_SECURITY_VERSION)), QByteArray("1"));
        // No signature before the device is known; unknown keys give nothing.
        QVERIFY(!property(TUNNEL_PROPERTY_SIGN));
        QVERIFY(!property("unknown"));
        QVERIFY(!property(nullptr));
        QCOMPARE(start("0"), TUNNEL_START_NOT_INITIALISED);

        init("zatra", "mac", "apple", "mac14,2", "14.1");
        const QByteArray sign = property(TUNNEL_PROPERTY_SIGN);
        QCOMPARE(sign.size(), 32);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(sign)).hasMatch());
        // A given text stays as it was until the next TunnelProperty, whatever TunnelInit does.
        const char *held = property(TUNNEL_PROPERTY_SIGN);
        init("zatra", "other", "apple", "mac14,2", "14.1");
        QCOMPARE(QByteArray(held), sign);
        QVERIFY(QByteArray(property(TUNNEL_PROPERTY_SIGN)) != sign);

        QCOMPARE(start("0"), TUNNEL_START_NO_TOKEN);
        setToken("zatra", "ann", "t", "d1", "1.2.0");
        QCOMPARE(start("0"), TUNNEL_START_NO_HIVE);
        setHive("::1", "443", "node.example", nullptr);
        QCOMPARE(start("1"), TUNNEL_START_OK);
        QCOMPARE(QByteArray(property("state")), QByteArray("running"));
        stop();
        QCOMPARE(QByteArray(property("state")), QByteArray("stopped"));
        // A stop forgets the tunnel's token and node: the next start needs them sent again.
        QCOMPARE(start("0"), TUNNEL_START_NO_TOKEN);
        setToken("zatra", "ann", "t", "d1", "1.2.0");
        QCOMPARE(start("0"), TUNNEL_START_NO_HIVE);
    }
};

ZATRA_TEST_MAIN(TstCorelib)
#include "tst_corelib.moc"
