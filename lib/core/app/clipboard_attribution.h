#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zatra {

// Reads key=value pairs from the clipboard (possibly inside a link) into
// appContext().attributionMap; earlier entries stay.
QCoro::Task<> readClipboardAttribution();
void applyAttributionText(const QString &clipboardText);

// decodeURIComponent: none when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> decodeUriComponent(const QString &text);

} // namespace zatra
