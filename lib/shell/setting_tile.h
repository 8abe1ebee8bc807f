#pragma once

#include "ui/popup_dialog.h"
#include "ui/tap_tile.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;

namespace zatra {

class ToggleSwitch;

// What a settings card ends with.
enum class SettingTrailing { none, arrow, toggle };

// A card of the settings pages: a bold title ("settingTitle"), an optional
// subtitle ("settingSubtitle") and the arrow ("settingArrow", mirrored in
// right-to-left text) or a switch ("settingSwitch"). A tap on a card with a
// switch clicks the switch; on any other card it emits tapped.
class SettingTile : public TapTile {
    Q_OBJECT
public:
    SettingTile(const QString &name, SettingTrailing trailing, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setTitleColor(const QColor &color);
    // None hides the line; a colour of none is the theme's text colour.
    void setSubtitle(const std::optional<QString> &text, const std::optional<QColor> &color = std::nullopt);
    void setTrailing(SettingTrailing trailing);
    // Null unless the card was made with a switch.
    ToggleSwitch *toggle() const { return m_switch; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void paintArrow();

    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_arrow;
    ToggleSwitch *m_switch = nullptr;
};

// The yellow notice of the settings pages: the icon (a code point) at 60
// above the title, both yellow, then the message; texts in the current language.
PopupOptions settingsNotice(uint icon, const QString &titleKey, const QString &messageKey);

} // namespace zatra
