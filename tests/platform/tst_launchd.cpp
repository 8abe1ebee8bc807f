#include "job_bless.h"
#include "support/helper_root.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

using zatra::test::HelperRoot;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

HelperRoot::Options notInstalled()
{
    HelperRoot::Options options;
    options.installed = false;
    return options;
}

} // namespace

class TstLaunchd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installIntoARunningSupervisorReplacesPlantedLinks()
    {
        HelperRoot root(zatra::test::TestEnvironment::buildDir(), notInstalled());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        // Links planted where the install writes must be replaced, never written through.
        const QString victim = root.root() + QStringLiteral("/victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        QDir().mkpath(QFileInfo(root.toolPath()).path());
        QDir().mkpath(QFileInfo(root.settingsPath()).path());
        QVERIFY(QFile::link(victim, root.toolPath()));
        QVERIFY(QFile::link(victim, root.settingsPath()));

        QVERIFY2(root.install(&error), qPrintable(error));
        QCOMPARE(contents(victim), QByteArray("keep me"));
        const struct stat tool = statOf(root.toolPath());
        QVERIFY(S_ISREG(tool.st_mode));
        QCOMPARE(tool.st_mode & 07777, mode_t(0544));
        QCOMPARE(tool.st_uid, ::geteuid());
        QVERIFY(S_ISREG(statOf(root.settingsPath()).st_mode));
        QCOMPARE(QJsonDocument::fromJson(contents(root.settingsPath())).object().value(QStringLiteral("appBundle")).toString(),
                 root.bundle());
        // The supervisor took the job that appeared while it ran.
        QVERIFY(root.launchdOutput().contains(QStringLiteral("com.orvanta.app.helper listens on")));
        QVERIFY(root.waitForHelper(false));
    }

    void aBundleWithoutItsHelperChangesNothing()
    {
        HelperRoot root(zatra::test::TestEnvironment::buildDir());
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        const QByteArray tool = contents(root.toolPath());
        const QByteArray settings = contents(root.settingsPath());
        const QString carried = root.bundleContents() + QStringLiteral("/Library/LaunchServices/com.orvanta.app.helper");
        QVERIFY(QFile::remove(carried));

        const auto failure =
            launchd::blessJob(launchd::BlessRequest{QStringLiteral("com.orvanta.app.helper"), root.bundle(), ::getuid(), root.root()});
        QVERIFY(failure);
        QVERIFY2(failure->contains(carried), qPrintable(*failure));
        QCOMPARE(contents(root.toolPath()), tool);
        QCOMPARE(contents(root.settingsPath()), settings);
        // No temporary file is left beside what stayed.
        QCOMPARE(QDir(QFileInfo(root.toolPath()).path()).entryList(QDir::Files | QDir::System),
                 QStringList{QStringLiteral("com.orvanta.app.helper")});
    }

    void reinstallKeepsTheUsersAllowedBefore()
    {
        HelperRoot::Options options;
        options.allowedUsers = QList<uid_t>{4242};
        HelperRoot root(zatra::test::TestEnvironment::buildDir(), options);
        QString error;
        QVERIFY2(root.start(&error), qPrintable(error));
        const uid_t caller = 4343;
        QVERIFY(!launchd::blessJob(launchd::BlessRequest{QStringLiteral("com.orvanta.app.helper"), root.bundle(), caller, root.root()}));
        const QJsonArray users =
            QJsonDocument::fromJson(contents(root.settingsPath())).object().value(QStringLiteral("allowedUsers")).toArray();
        QCOMPARE(users, (QJsonArray{4242, 4343}));
    }
};

ZATRA_TEST_MAIN(TstLaunchd)
#include "tst_launchd.moc"
