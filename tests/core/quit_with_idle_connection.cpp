// A program that ends its application with a TLS connection idle in the API
// client's pool while the client itself outlives the application, as the
// app's services do: tst_api_wire runs it with warnings made fatal and wants
// it to end cleanly.
#include "core/analytics/analytics_service.h"
#include "core/api/api_client.h"
#include "core/app/app_context.h"
#include "core/app/service_locator.h"
#include "support/api_test_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    using namespace zatra;
    static std::shared_ptr<ApiClient> client;
    test::TestEnvironment environment;
    {
        QApplication app(argc, argv);
        test::ApiTestServer api;
        QString error;
        if (!api.start(&error)) {
            std::fprintf(stderr, "no test server: %s\n", qPrintable(error));
            return 2;
        }
        test::resetAppState();
        locator().registerSingletonAsync<AnalyticsService>(&AnalyticsService::create);
        if (!test::waitUntil([] { return locator().isReadyNow<AnalyticsService>(); })) return 2;
        appContext().deviceId = QStringLiteral("device-1");
        api.useAsChosenHost();
        client = std::make_shared<ApiClient>();
        if (test::await(client->apiGet(QStringLiteral("/health"))).contains("error")) return 2;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
    }
    return 0;
}
