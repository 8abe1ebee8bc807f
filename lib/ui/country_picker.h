#pragma once

#include "ui/page_base.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace zatra {

// One country of a picker: its ISO 3166-1 alpha-2 code and an optional text
// at the row's end (a dial code).
struct CountryPickerRow {
    QString isoCode;
    QString trailing;
};

enum class CountryPickerForm { dialog, sheet };

struct CountryPickerOptions {
    // Every country, in the table's order.
    QList<CountryPickerRow> rows;
    // Which rows are offered; without it, every row.
    std::function<bool(const CountryPickerRow &)> filter;
    // Whether a comes before b; without it, the table's order.
    std::function<bool(const CountryPickerRow &, const CountryPickerRow &)> before;
    // The translation key of the search field's label, and its optional leading icon (a code point).
    QString searchLabelKey;
    std::optional<uint> searchIcon;
    // A dialog, or a sheet along the window's bottom with rounded top corners.
    CountryPickerForm form = CountryPickerForm::dialog;
};

// The rows a picker of these options shows before any search, in its order.
QList<CountryPickerRow> offeredRows(const CountryPickerOptions &options);

// The flag asset of a region code (any case); the brand flag for a code without one.
QString countryFlagAsset(const QString &isoCode);

// A searchable list of countries with flags and names in the app's language,
// following a change of it. A click or Enter on a row closes the modal with
// that row's code. Main thread.
class CountryPicker : public PageBase {
    Q_OBJECT
public:
    explicit CountryPicker(CountryPickerOptions options, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    CountryPickerForm form() const { return m_form; }
    // The codes of the rows the search leaves, in the shown order.
    QStringList shownCodes() const;
    // The name a row shows: the country's localized name, else its code.
    QString nameOf(const QString &isoCode) const;

    QSize sizeHint() const override;

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void addRows(const QList<CountryPickerRow> &rows);
    void applySearch();
    void choose(int row);

    CountryPickerForm m_form;
    QString m_searchLabelKey;
    QList<CountryPickerRow> m_rows;
    QLineEdit *m_search;
    QListWidget *m_list;
};

// Shows a picker over the root navigator: the chosen code, or none when it was
// closed without a choice (or there is no root navigator).
QCoro::Task<std::optional<QString>> pickCountry(CountryPickerOptions options);

} // namespace zatra
