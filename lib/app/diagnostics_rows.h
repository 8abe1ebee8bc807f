#pragma once

#include "core/hosts/host_state.h"

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <QStringList>

#include <functional>
#include <optional>

namespace zatra {

// Rows of the diagnostics panel. Main thread.

// A passed test's mark and the backup-page result's icon.
inline const QColor passedGreen{0x43, 0xA0, 0x47};

// A host's last test: the host as a link, its start (local time) and,
// once answered, its duration, then a ring, a green check or a red cross.
QWidget *hostResultRow(const QString &host, const HostTestResult &result);

struct HostRowActions {
    // Whether the host's test is running: a ring stands in place of the test button.
    bool testing = false;
    std::function<void()> onCopy;
    std::function<void()> onTest;
};
// A host of a list: the address as a link, a copy button and a test button.
QWidget *hostRow(const QString &host, HostRowActions actions, const QColor &color = {});

// A plain row of 14-pixel text.
QWidget *textRow(const QString &text, bool bold = false, int pixelSize = 14);

// The text of a server message made safe for a popup paragraph: shown as
// typed even when it looks like HTML.
QString literalParagraph(const QString &text);

// The error message of a host test's result, when it has one.
std::optional<QString> hostTestMessage(const std::optional<QJsonObject> &result);

struct ErrorTexts {
    QString title;
    std::optional<QString> message;
    QStringList paragraphs;
};
// The panel's error dialog over the root navigator: the error icon and a red
// title. The texts are made at each build, so they follow the language.
void showErrorDialog(std::function<ErrorTexts()> texts);
// The translations of two keys, each with its default when missing.
ErrorTexts translatedTexts(const QString &titleKey, const QString &messageKey, const std::optional<QString> &titleDefault = std::nullopt,
                           const std::optional<QString> &messageDefault = std::nullopt);

} // namespace zatra
