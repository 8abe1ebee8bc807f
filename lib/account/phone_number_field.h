#pragma once

#include "account/phone_input.h"
#include "ui/country_picker.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zatra {

// The phone input of the account screens: a country button (flag and dial
// code) that opens the country picker, beside a text field for the rest of
// the number (at most 15 characters). It keeps the page's current value: the
// initial one from the route or the configuration, then each report of an
// edit or a country change through the change rule, which also rewrites the
// field's text and cursor. A value without an offered country shows the
// picker's first. Main thread.
class PhoneNumberField : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 15;

    explicit PhoneNumberField(const std::optional<PhoneValue> &routeValue, QWidget *parent = nullptr);

    const PhoneValue &value() const { return m_value; }
    // The account name sent with type "phone": the number without its "+"; empty without a number.
    QString accountName() const;
    // The text controller; the page may rewrite it.
    QLineEdit *field() const { return m_field; }
    QPushButton *countryButton() const { return m_country; }
    // The country the button shows; empty when none is offered.
    QString shownIsoCode() const { return m_shownIso; }

    void setHint(const QString &hint);
    void setEnterAction(std::function<void()> action) { m_enterAction = std::move(action); }
    // The configuration refresh of the page's opening has ended: the lists are
    // read again and a country no longer offered gives way to the first offered.
    void configurationRefreshed();

Q_SIGNALS:
    void valueChanged(const PhoneValue &value);

private:
    void readLists();
    CountryPickerOptions pickerOptions() const;
    void showCountry(const std::optional<QString> &isoCode);
    PhoneValue reportedValue() const;
    void report();
    QCoro::Task<> chooseCountry();

    PhoneValue m_value;
    QStringList m_offered;
    QStringList m_priority;
    QString m_shownIso;
    QPushButton *m_country;
    QLineEdit *m_field;
    std::function<void()> m_enterAction;
};

} // namespace zatra
