/*
 * Turns a text into a QR module matrix and paints it centred in the widget. setText leaves either
 * a matrix or a fallback label, not both: paintEvent draws the matrix when there is one, and
 * otherwise the label fills the widget.
 */
#include "ui/qr_code_view.h"

#include "ui/bold_centered_text.h"

#include <QLabel>
#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace zatra {
namespace {

constexpr int quietModules = 2;

} // namespace

std::optional<QrCodeView::Matrix> QrCodeView::encode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return std::nullopt;
    // Version 0 lets the library pick the size. It returns null on failure, and the deleter frees
    // the code on every way out.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    Matrix matrix;
    matrix.width = code->width;
    const std::size_t count = std::size_t(code->width) * std::size_t(code->width);
    matrix.modules.reserve(count);
    // Bit 0 of each byte is the module's colour; the other bits describe its role.
    for (std::size_t i = 0; i < count; ++i) matrix.modules.push_back((code->data[i] & 1) != 0);
    return matrix;
}

QrCodeView::QrCodeView(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCodeView"));
    setText(text);
}

void QrCodeView::setText(const QString &text)
{
    m_matrix = encode(text);
    delete std::exchange(m_fallback, nullptr);
    if (!m_matrix) {
        m_fallback = boldCenteredText(text, this);
        // No layout manages the label, so its size is set here and again in resizeEvent.
        m_fallback->setGeometry(rect());
        m_fallback->show();
    }
    update();
}

void QrCodeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_fallback) m_fallback->setGeometry(rect());
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    if (!m_matrix) return;
    const int side = std::min(width(), height());
    const int span = m_matrix->width + 2 * quietModules;
    // Whole pixels per module keep the edges sharp; a code too dense for that is drawn in fractions.
    const qreal module = side >= span ? qreal(side / span) : qreal(side) / span;
    const qreal drawn = module * span;
    const QPointF origin((width() - drawn) / 2, (height() - drawn) / 2);
    QPainter painter(this);
    painter.fillRect(QRectF(origin, QSizeF(drawn, drawn)), Qt::white);
    // The first module starts past the quiet zone: at (13, 23) in that example.
    const QPointF first = origin + QPointF(module * quietModules, module * quietModules);
    for (int y = 0; y < m_matrix->width; ++y)
        for (int x = 0; x < m_matrix->width; ++x)
            if (m_matrix->modules[std::size_t(y * m_matrix->width + x)])
                painter.fillRect(QRectF(first + QPointF(x * module, y * module), QSizeF(module, module)), Qt::black);
}

} // namespace zatra
