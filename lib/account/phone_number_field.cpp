/*
 * Joins a country button and a text field into one input that keeps a single PhoneValue. An edit
 * or a picked country goes through report(), which reads a value from the widgets, lets
 * phoneFieldAfterChange correct it, writes text and cursor back and emits valueChanged. A
 * configuration refresh rereads the lists, replaces a value whose country is no longer offered,
 * and updates the button. Reports use the country shown on the button, not the one in the stored
 * value, so showCountry has to run before report().
 */
#include "account/phone_number_field.h"

#include "account/account_keys.h"
#include "account/phone_countries.h"
#include "core/app/app_context.h"
#include "core/app/async.h"
#include "ui/alias_assets.h"
#include "ui/app_theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace zatra {
namespace {

namespace phone = account::phone;

constexpr int flagWidth = 24;
constexpr int flagHeight = 18;

// Keeps ASCII digits only; digits of other scripts are dropped along with blanks and punctuation.
QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits;
}

QList<CountryPickerRow> tableRows()
{
    QList<CountryPickerRow> rows;
    for (const PhoneCountry &country : phoneCountries()) rows.append({country.isoCode, country.dialCode});
    return rows;
}

} // namespace

PhoneNumberField::PhoneNumberField(const std::optional<PhoneValue> &routeValue, QWidget *parent)
    : QWidget(parent), m_country(new QPushButton), m_field(new QLineEdit)
{
    // The lists come first: the initial value is checked against m_offered, and showCountry builds
    // its rows from both lists.
    readLists();
    m_value = initialPhoneValue(routeValue, m_offered, appConfig().remoteConfig.value(phone::defaultIsoCode), systemRegionCode());

    m_country->setObjectName(QStringLiteral("phoneCountry"));
    m_country->setIconSize(QSize(flagWidth, flagHeight));
    m_country->setCursor(Qt::PointingHandCursor);
    m_country->setFlat(true);
    m_field->setObjectName(QStringLiteral("phoneNumber"));
    m_field->setMaxLength(maxLength);
    m_field->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    styleOutlinedField(m_field);
    m_field->setText(nationalNumber(m_value));
    showCountry(m_value.isoCode);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_country);
    layout->addWidget(m_field, 1);

    // textEdited is silent when the text is set by code, so report() can rewrite the field without
    // calling itself. For the same reason, text that a page sets through field() is not reported.
    connect(m_field, &QLineEdit::textEdited, this, &PhoneNumberField::report);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_enterAction) m_enterAction();
    });
    connect(m_country, &QPushButton::clicked, this, [this] { detach(chooseCountry()); });
}

QString PhoneNumberField::accountName() const
{
    QString name = m_value.number.value_or(QString());
    if (name.startsWith(QLatin1Char('+'))) name.remove(0, 1);
    return name;
}

void PhoneNumberField::setHint(const QString &hint) { m_field->setPlaceholderText(hint); }

void PhoneNumberField::readLists()
{
    m_offered = offeredCountries();
    m_priority = priorityCountries(m_offered);
}

void PhoneNumberField::configurationRefreshed()
{
    readLists();
    if (const std::optional<PhoneValue> rechecked = recheckedPhoneValue(m_value, m_offered)) {
        m_value = *rechecked;
        m_field->clear();
        // Clearing the field does not reach report(), so the change is announced here, after
        // m_value holds the new value.
        Q_EMIT valueChanged(m_value);
    }
    // Needed even when the value stays. A default of DE shows CN while only CN is offered; once
    // the refresh offers DE as well, the button has to change to DE.
    showCountry(m_value.isoCode);
}

CountryPickerOptions PhoneNumberField::pickerOptions() const
{
    CountryPickerOptions options;
    options.rows = tableRows();
    // The lists are captured by copy, so an open picker keeps working if this widget is deleted or
    // its lists are read again.
    options.filter = [offered = m_offered](const CountryPickerRow &row) { return offered.contains(row.isoCode); };
    // The trailing text is the row's dial code.
    options.before = [priority = m_priority](const CountryPickerRow &a, const CountryPickerRow &b) {
        return phoneCountryBefore(priority, a.isoCode, a.trailing, b.isoCode, b.trailing);
    };
    options.searchLabelKey = phone::searchLabel;
    return options;
}

void PhoneNumberField::showCountry(const std::optional<QString> &isoCode)
{
    const QList<CountryPickerRow> rows = offeredRows(pickerOptions());
    const bool offered =
        isoCode && std::any_of(rows.begin(), rows.end(), [&](const CountryPickerRow &row) { return row.isoCode == *isoCode; });
    // Falls back to the first row, or to an empty code without rows. m_value is left alone, so it
    // can name another country than the button until the next report.
    m_shownIso = offered ? *isoCode : rows.isEmpty() ? QString() : rows.first().isoCode;
    const std::optional<QImage> flag = loadAssetImage(countryFlagAsset(m_shownIso));
    m_country->setIcon(flag ? QIcon(QPixmap::fromImage(*flag)) : QIcon());
    m_country->setText(dialCodeOf(m_shownIso).value_or(QString()));
}

PhoneValue PhoneNumberField::reportedValue() const
{
    // The facility's reading of the text: national digits after the shown
    // country's dial code, or a whole international number typed with "+".
    const std::optional<QString> dialCode = m_shownIso.isEmpty() ? std::nullopt : dialCodeOf(m_shownIso);
    const QString text = m_field->text();
    // With DE shown, "151 23" and "+49 151 23" both give "+4915123": the dial code is added only
    // to a text that does not start with "+".
    const QString digits = digitsOf(text);
    // No digits, no number: an empty field must not send the dial code alone.
    const std::optional<QString> number =
        digits.isEmpty() ? std::nullopt
                         : std::optional<QString>(text.trimmed().startsWith(QLatin1Char('+')) ? QLatin1Char('+') + digits
                                                                                              : dialCode.value_or(QString()) + digits);
    // The country and its dial code are reported even when there is no number.
    return PhoneValue{number, m_shownIso.isEmpty() ? std::nullopt : std::optional<QString>(m_shownIso), dialCode};
}

void PhoneNumberField::report()
{
    const PhoneFieldState state = phoneFieldAfterChange(m_field->text(), m_field->cursorPosition(), reportedValue());
    m_value = state.value;
    // Setting the text moves the cursor to the end and clears the undo history, so it is done only
    // when the text differs, and before the cursor is placed.
    if (state.text != m_field->text()) m_field->setText(state.text);
    if (state.cursor) m_field->setCursorPosition(*state.cursor);
    Q_EMIT valueChanged(m_value);
}

QCoro::Task<> PhoneNumberField::chooseCountry()
{
    QPointer<PhoneNumberField> self(this);
    const std::optional<QString> chosen = co_await pickCountry(pickerOptions());
    // The widget may be gone by the time the picker closes, so self is tested before any member is
    // touched. A picker closed without a choice changes nothing.
    if (!self || !chosen) co_return;
    showCountry(*chosen);
    // Reads the country just shown, so the order matters: "15123" reported as "+4915123" under DE
    // becomes "+3315123" after choosing FR.
    report();
    m_field->setFocus(Qt::OtherFocusReason);
}

} // namespace zatra
