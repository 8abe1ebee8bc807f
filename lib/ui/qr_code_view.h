#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;

namespace zatra {

// Draws the QR code of a text's UTF-8 bytes (8-bit mode, error correction
// level M, the smallest version that holds them) in black on white with a
// quiet zone of two modules, as large as fits its square. A text no version
// can hold, or the empty text, shows the text itself through
// boldCenteredText instead.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Row by row, true for a dark module.
    struct Matrix {
        int width = 0;
        std::vector<bool> modules;
    };
    static std::optional<Matrix> encode(const QString &text);

    std::optional<Matrix> m_matrix;
    QLabel *m_fallback = nullptr;
};

} // namespace zatra
