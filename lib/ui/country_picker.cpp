/*
 * Shows a searchable list of countries and turns a choice into the modal's result. pickCountry
 * hands a CountryPicker to showDialog and waits for the value that closeModalOf passes back. The
 * constructor fixes the rows once through offeredRows; after that rebuild only rewrites the names,
 * and applySearch only hides or shows items. List item i and m_rows.at(i) stand for the same
 * country throughout, so sorting, adding or removing on one side alone would show one country and
 * return another.
 */
#include "ui/country_picker.h"

#include "core/l10n/country_names.h"
#include "core/l10n/locale_service.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"
#include "ui/icon_catalog.h"
#include "ui/navigator.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace zatra {
namespace {

constexpr int dialogWidth = 340;
constexpr int pickerHeight = 560;
constexpr int cornerRadius = 16;
constexpr int flagWidth = 32;
constexpr int flagHeight = 24;
constexpr int searchIconSize = 20;
constexpr int codeRole = Qt::UserRole;

QPixmap flagPixmap(const QString &isoCode, qreal devicePixelRatio)
{
    // The scaling is done in device pixels and the ratio set afterwards: at a ratio of 2 the image
    // is fitted into 64 x 48 pixels but still drawn within 32 x 24. A flag of other proportions
    // keeps them and leaves part of that box empty.
    const std::optional<QImage> image = loadAssetImage(countryFlagAsset(isoCode));
    if (!image) return {};
    QPixmap pixmap =
        QPixmap::fromImage(image->scaled(QSize(flagWidth, flagHeight) * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// A row: flag, name and the trailing text. The name label is named so a rebuild finds it.
QWidget *rowWidget(const CountryPickerRow &row, qreal devicePixelRatio)
{
    auto *widget = new QWidget;
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);
    auto *flag = new QLabel;
    flag->setObjectName(QStringLiteral("flag"));
    flag->setFixedSize(flagWidth, flagHeight);
    flag->setPixmap(flagPixmap(row.isoCode, devicePixelRatio));
    // Left without text here, since the name depends on the language; rebuild fills it in.
    auto *name = new QLabel;
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("name"));
    layout->addWidget(flag);
    layout->addWidget(name, 1);
    if (!row.trailing.isEmpty()) {
        auto *trailing = new QLabel;
        trailing->setTextFormat(Qt::PlainText);
        trailing->setText(row.trailing);
        trailing->setObjectName(QStringLiteral("trailing"));
        layout->addWidget(trailing);
    }
    return widget;
}

// The name and the trailing text match anywhere, the code only from its start: "s" finds SE by its
// code, but ES only if its name or trailing text contains an "s".
bool rowMatches(const QString &query, const QString &isoCode, const QString &name, const QString &trailing)
{
    if (query.isEmpty()) return true;
    return name.contains(query, Qt::CaseInsensitive) || isoCode.startsWith(query, Qt::CaseInsensitive) || trailing.contains(query);
}

} // namespace

QList<CountryPickerRow> offeredRows(const CountryPickerOptions &options)
{
    QList<CountryPickerRow> rows;
    for (const CountryPickerRow &row : options.rows)
        if (!options.filter || options.filter(row)) rows.append(row);
    // Stable, so rows that the comparison treats as equal keep the order they have in
    // options.rows.
    if (options.before) std::stable_sort(rows.begin(), rows.end(), options.before);
    return rows;
}

QString countryFlagAsset(const QString &isoCode)
{
    const QString asset = QStringLiteral("assets/images/flag/") + isoCode.toLower() + QStringLiteral(".png");
    // A code from outside must not name a path of its own.
    const std::optional<QString> file = isTwoLetterCode(isoCode) ? assetFilePath(asset) : std::nullopt;
    if (file && QFile::exists(*file)) return asset;
    return brandAssetPath(aliasFlagTemplate);
}

CountryPicker::CountryPicker(CountryPickerOptions options, QWidget *parent)
    : PageBase(parent), m_form(options.form), m_searchLabelKey(options.searchLabelKey), m_search(new QLineEdit), m_list(new QListWidget)
{
    // Kept already filtered and sorted, because addRows, rebuild and applySearch all rely on this
    // order.
    m_rows = offeredRows(options);

    m_search->setObjectName(QStringLiteral("countrySearch"));
    m_search->setClearButtonEnabled(true);
    styleOutlinedField(m_search);
    if (options.searchIcon) {
        const QIcon icon = IconCatalog::icon(*options.searchIcon, searchIconSize, appTheme().textColor);
        if (!icon.isNull()) m_search->addAction(icon, QLineEdit::LeadingPosition)->setObjectName(QStringLiteral("searchIcon"));
    }
    m_list->setFrameShape(QFrame::NoFrame);
    // The list may measure one item and use that size for the others, so the rows have to stay
    // equally high.
    m_list->setUniformItemSizes(true);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; } QListWidget::item:selected { background: %1; }")
                              .arg(appTheme().focus.name(QColor::HexArgb)));
    addRows(m_rows);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(8);
    layout->addWidget(m_search);
    layout->addWidget(m_list, 1);
    if (m_form == CountryPickerForm::dialog) setMaximumWidth(dialogWidth);

    connect(m_search, &QLineEdit::textChanged, this, &CountryPicker::applySearch);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    // Brings Enter on the current row to the same choice as a click.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    // Enter in the search field chooses only when the search has left exactly one row; with none
    // or several it does nothing.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        const QStringList shown = shownCodes();
        if (shown.size() == 1) Navigator::closeModalOf(this, shown.first());
    });
    watchLocale();
    // Comes after addRows, because rebuild walks the items and expects a name label in each.
    rebuildNow();
    setFocusProxy(m_search);
}

void CountryPicker::addRows(const QList<CountryPickerRow> &rows)
{
    for (const CountryPickerRow &row : rows) {
        auto *item = new QListWidgetItem(m_list);
        item->setData(codeRole, row.isoCode);
        QWidget *widget = rowWidget(row, devicePixelRatioF());
        // An item does not take its size from the widget placed on it, so the hint is copied over.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
}

QString CountryPicker::nameOf(const QString &isoCode) const
{
    return countryDisplayName(isoCode, locale().currentLanguage()).value_or(isoCode);
}

QStringList CountryPicker::shownCodes() const
{
    QStringList codes;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden()) codes.append(m_list->item(i)->data(codeRole).toString());
    return codes;
}

QSize CountryPicker::sizeHint() const { return {dialogWidth, pickerHeight}; }

void CountryPicker::rebuild()
{
    m_search->setPlaceholderText(locale().translate(m_searchLabelKey));
    for (int i = 0; i < m_list->count(); ++i) {
        auto *name = m_list->itemWidget(m_list->item(i))->findChild<QLabel *>(QStringLiteral("name"));
        name->setText(nameOf(m_rows.at(i).isoCode));
    }
    // The query has to run again over the new names: "germ" matches Germany, but no longer once
    // that row reads Allemagne.
    applySearch();
}

void CountryPicker::applySearch()
{
    // A query of spaces alone becomes empty and so shows every row.
    const QString query = m_search->text().trimmed();
    for (int i = 0; i < m_list->count(); ++i) {
        const CountryPickerRow &row = m_rows.at(i);
        const auto *name = m_list->itemWidget(m_list->item(i))->findChild<QLabel *>(QStringLiteral("name"));
        // Matches against the label's text, so the search follows the language on display, and the
        // names must be set before it runs.
        m_list->item(i)->setHidden(!rowMatches(query, row.isoCode, name->text(), row.trailing));
    }
}

void CountryPicker::choose(int row)
{
    // QListWidget::row gives -1 for an item it does not hold, which ends here without closing the
    // modal.
    if (row < 0 || row >= m_rows.size()) return;
    Navigator::closeModalOf(this, m_rows.at(row).isoCode);
}

void CountryPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF area = rect();
    if (m_form == CountryPickerForm::sheet) {
        // Rounded top corners; the bottom edge sits on the window's.
        path.addRoundedRect(area.adjusted(0, 0, 0, cornerRadius), cornerRadius, cornerRadius);
        // The path reaches 16 below the widget; the clip cuts that part off, and the lower rounded
        // corners with it.
        painter.setClipRect(area);
    } else {
        path.addRoundedRect(area, cornerRadius, cornerRadius);
    }
    painter.fillPath(path, Qt::white);
}

QCoro::Task<std::optional<QString>> pickCountry(CountryPickerOptions options)
{
    ModalOptions modal;
    // The form is read before options is moved into the picker below.
    if (options.form == CountryPickerForm::sheet) modal.placement = ModalPlacement::bottom;
    auto *picker = new CountryPicker(std::move(options));
    const QVariant result = co_await showDialog(picker, modal);
    // Tells a choice from a closed modal by type: toString on a result that holds no string could
    // give an empty code instead of none.
    if (result.metaType() != QMetaType::fromType<QString>()) co_return std::nullopt;
    const QString code = result.toString();
    co_return code;
}

} // namespace zatra
