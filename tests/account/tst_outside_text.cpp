#include "account/account_page_arguments.h"
#include "support/page_rig.h"
#include "support/test_main.h"
#include "ui/navigator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace zatra;

// Texts from outside the app (a device name any client of the account picks,
// the server's translations) on the pages that show them: drawn as the text
// they are, never as markup that could fake a warning or read local files.
class TstOutsideText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isShownAsText_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("textKey"); // none: the text is the device's name
        QTest::addColumn<QString>("text");
        const QString bold = QStringLiteral("<b>x</b>");
        const QString image =
            QStringLiteral("<img src=") + QLatin1Char('"') + QStringLiteral("/dev/zero") + QLatin1Char('"') + QLatin1Char('>');
        for (const QString &text : {bold, image}) {
            const QByteArray tag = text == bold ? " (bold)" : " (image)";
            QTest::newRow("devices page: the device's name" + tag) << "unbind"
                                                                   << "" << text;
            QTest::newRow("login page: a server text" + tag) << "login"
                                                             << "have_no_account" << text;
            QTest::newRow("account entry page: a server text" + tag) << "code"
                                                                     << "has_account" << text;
            QTest::newRow("register page: a server text" + tag) << "register"
                                                                << "code_not_receive" << text;
        }
    }

    void isShownAsText()
    {
        QFETCH(QString, route);
        QFETCH(QString, textKey);
        QFETCH(QString, text);
        test::PageRig rig(test::RigPages::account);
        QString error;
        QVERIFY2(rig.start(&error), qPrintable(error));
        QVariantMap extra;
        if (textKey.isEmpty()) {
            // The sign-in's device limit: the page the user needs to release a device.
            const QVariantMap device{
                {QStringLiteral("id"), 1}, {QStringLiteral("device_name"), text}, {QStringLiteral("device_model"), text}};
            const DevicesLoginCallback login{[](std::optional<QString>) -> QCoro::Task<> { co_return; }};
            extra = {{QStringLiteral("tokens"), QVariant::fromValue(QList<QVariantMap>{device})},
                     {QStringLiteral("login"), QVariant::fromValue(login)}};
        } else {
            rig.serverTexts(QString::fromUtf8(QJsonDocument(QJsonObject{{textKey, text}}).toJson(QJsonDocument::Compact)));
        }
        QWidget *page = rig.open(route, extra);
        QVERIFY(page);
        QList<QLabel *> showing;
        QTRY_VERIFY([&] {
            showing.clear();
            for (QLabel *label : page->findChildren<QLabel *>()) {
                if (label->text().contains(text)) showing.append(label);
            }
            return !showing.isEmpty();
        }());
        for (QLabel *label : showing) {
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + QLatin1Char(' ') + label->text()));
            // Drawn: as markup the image would be read from /dev/zero until memory ran out.
            QVERIFY(!label->grab().isNull());
        }
    }
};

ZATRA_TEST_MAIN(TstOutsideText)
#include "tst_outside_text.moc"
