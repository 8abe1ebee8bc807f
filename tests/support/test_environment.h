#pragma once

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

namespace zatra::test {

// A private HOME with its XDG folders, set before the application object
// exists, so no test touches the user's own files or another test's.
class TestEnvironment {
public:
    TestEnvironment();
    QString home() const { return m_dir.path(); }
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }

    static QString bundleContents();
    static QString sourceDir();
    static QString buildDir();

private:
    QTemporaryDir m_dir;
};

// The app-wide state objects (hosts, context, configuration, the
// configuration check, the router's hold) made anew, as a fresh process has them.
void makeFreshAppState();

// Forgets the locator's registrations and the app-wide state between tests.
void resetAppState();

// Writes the preferences file as a launch finds it, replacing any; true once written.
bool writePreferencesFile(const QJsonObject &values);

} // namespace zatra::test
