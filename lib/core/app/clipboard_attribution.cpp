/*
 * Splits clipboard text into key=value pairs and puts them in the shared attribution map. The text
 * is percent-decoded first, or used raw when decoding fails, then cut down to its query part and
 * split at ampersands.
 */
#include "core/app/clipboard_attribution.h"

#include "core/app/app_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>

namespace zatra {
namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> decodeUriComponent(const QString &text)
{
    if (!text.contains(QLatin1Char('%'))) return text;
    QString out;
    // Escaped bytes wait here until a plain character or the end, since one UTF-8 character may
    // span several escapes: %C3%A9 gives é only when both bytes are decoded together.
    QByteArray pending;
    auto flush = [&]() -> bool {
        if (pending.isEmpty()) return true;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(pending);
        if (decoder.hasError()) return false;
        out += decoded;
        pending.clear();
        return true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%')) {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text.at(i + 1));
            const int lo = hexValue(text.at(i + 2));
            if (hi < 0 || lo < 0) return std::nullopt;
            pending.append(char(hi * 16 + lo));
            i += 2;
            continue;
        }
        if (!flush()) return std::nullopt;
        out += text.at(i);
    }
    if (!flush()) return std::nullopt;
    return out;
}

void applyAttributionText(const QString &clipboardText)
{
    QString text = decodeUriComponent(clipboardText).value_or(clipboardText);
    if (!text.isEmpty()) {
        // "page?source=x" becomes "source=x". The loop ends once no question mark precedes the
        // first equals sign, so "a=b?c" keeps its value whole.
        for (;;) {
            const qsizetype question = text.indexOf(QLatin1Char('?'));
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            if (question < 0 || equals < 0 || question > equals) break;
            text = text.mid(question + 1);
        }
    }
    const QStringList pieces = text.split(QLatin1Char('&'));
    for (QString piece : pieces) {
        piece.removeIf([](QChar c) { return c.isSpace(); });
        const qsizetype e = piece.indexOf(QLatin1Char('='));
        // Skips pieces without an equals sign (e is -1) or with an empty key (e is 0). Only the
        // first sign splits: "a=b=c" stores "b=c" under "a".
        if (e < 1) continue;
        appContext().attributionMap.insert(piece.left(e), piece.mid(e + 1));
    }
}

QCoro::Task<> readClipboardAttribution()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    applyAttributionText(clipboard ? clipboard->text() : QString());
    co_return;
}

} // namespace zatra
