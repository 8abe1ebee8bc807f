/*
 * Checks the rules for account input: which characters are refused, what passes for a phone number
 * or an address, how numbers are normalised and which mail domains are offered. The table-driven
 * tests put a remote value into the shared app configuration with setRemote and then call the
 * function that reads it, so the order of these two steps matters. The state is reset before each
 * row, which keeps one row's override out of the next. The last test puts the suggestion field
 * into a shown window and drives it with keys and the mouse, counting how often the page's action
 * runs.
 */
#include "account/account_input.h"
#include "account/email_suggest_field.h"
#include "base/install_settings.h"
#include "core/app/app_context.h"
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QVBoxLayout>

using namespace zatra;

namespace {

// A remote value: absent (the default), null, or a text.
enum class Remote { absent, null, text };

// Keeps three cases apart: no key, a key holding std::nullopt, and a key holding a text, which may
// be empty. An empty text is an override of its own and not the same as null. The value is ignored
// unless the kind is text.
void setRemote(const QString &key, Remote kind, const QString &value = {})
{
    if (kind == Remote::absent) appConfig().remoteConfig.remove(key);
    if (kind == Remote::null) appConfig().remoteConfig.insert(key, std::nullopt);
    if (kind == Remote::text) appConfig().remoteConfig.insert(key, value);
}

} // namespace

// QFETCH carries the column through a QVariant, so the enum must be a known metatype. The macro
// has to stand at global scope, hence after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Remote)

class TstAccountInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row, not just once per test function.
    void init() { test::resetAppState(); }

    void invalidCharacters_data()
    {
        QTest::addColumn<Remote>("remote");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty text") << Remote::absent << QString() << QString() << false;
        // The built-in rule refuses "#", "&" and ";" wherever they stand: first, inside or last.
        QTest::newRow("hash first") << Remote::absent << QString() << "#abc" << true;
        QTest::newRow("ampersand inside") << Remote::absent << QString() << "a&b" << true;
        QTest::newRow("semicolon last") << Remote::absent << QString() << "abc;" << true;
        QTest::newRow("other punctuation passes") << Remote::absent << QString() << "a.b-c_d+e@f!?<>" << false;
        QTest::newRow("null value is the default") << Remote::null << QString() << "a#b" << true;
        QTest::newRow("remote pattern") << Remote::text << "[<>]"
                                        << "a<b" << true;
        // A remote pattern replaces the built-in one and does not add to it, so "#" passes once
        // only "<" and ">" are listed.
        QTest::newRow("remote pattern drops the default") << Remote::text << "[<>]"
                                                          << "a#b" << false;
        // As a regular expression an empty pattern matches any text, so refusing nothing needs a
        // case of its own.
        QTest::newRow("empty pattern refuses nothing") << Remote::text << QString() << "a#b" << false;
        // The bracket is never closed, so the pattern does not compile and "&" is still refused by
        // the default.
        QTest::newRow("broken pattern keeps the default") << Remote::text << "[#&;"
                                                          << "a&b" << true;
    }

    void invalidCharacters()
    {
        QFETCH(Remote, remote);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        // Must precede the call below, which takes the pattern from the configuration.
        setRemote(QStringLiteral("invalid_input_regex"), remote, pattern);
        QCOMPARE(hasInvalidCharacters(text), refused);
    }

    void phoneNames_data()
    {
        QTest::addColumn<Remote>("remote");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("phone");
        // Blanks and the leading plus do not count towards the limit: this text has 16 digits and
        // passes, the next has 17 and fails.
        QTest::newRow("16 digits, blanks, plus") << Remote::absent << QString() << "+ 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6" << true;
        QTest::newRow("17 digits") << Remote::absent << QString() << "12345678901234567" << false;
        QTest::newRow("letters") << Remote::absent << QString() << "1380013800a" << false;
        QTest::newRow("plus not first") << Remote::absent << QString() << "86+13800138000" << false;
        // In Perl-style expressions "$" also matches just before a final line feed, so a plain end
        // anchor would let this text through.
        QTest::newRow("trailing line feed") << Remote::absent << QString() << "13800138000\n" << false;
        QTest::newRow("trailing U+2028") << Remote::absent << QString() << QStringLiteral("13800138000\u2028") << false;
        // These characters are decimal digits in Unicode, yet only ASCII digits may count.
        QTest::newRow("full-width digits are no digits") << Remote::absent << QString() << QStringLiteral("\uFF11\uFF12\uFF13") << false;
        QTest::newRow("empty") << Remote::absent << QString() << QString() << false;
        // A "1" and ten more digits make eleven, the length of 13800138000.
        QTest::newRow("remote pattern") << Remote::text << "^1\\d{10}$"
                                        << "13800138000" << true;
        // Here an empty pattern means that no text is a phone number, although it would match as
        // an expression.
        QTest::newRow("empty pattern turns it off") << Remote::text << QString() << "13800138000" << false;
        QTest::newRow("broken pattern keeps the default") << Remote::text << "(\\d"
                                                          << "13800138000" << true;
        // The pattern has no anchors and would find the "1", so the refusal has to come from the
        // carriage return.
        QTest::newRow("line break passes no remote pattern") << Remote::text << "\\d"
                                                             << "1\r" << false;
    }

    void phoneNames()
    {
        QFETCH(Remote, remote);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, phone);
        setRemote(QStringLiteral("phone_regex"), remote, pattern);
        QCOMPARE(looksLikePhone(text), phone);
    }

    void emailNames_data()
    {
        QTest::addColumn<Remote>("remote");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("email");
        QTest::newRow("plain") << Remote::absent << QString() << "a.b+c@mail.example.com" << true;
        // The part after the "@" needs a dot under the default pattern.
        QTest::newRow("no dot in the domain") << Remote::absent << QString() << "a@example" << false;
        QTest::newRow("trailing line feed") << Remote::absent << QString() << "a@example.com\n" << false;
        QTest::newRow("trailing carriage return") << Remote::absent << QString() << "a@example.com\r" << false;
        // With Unicode matching "\w" would accept the accented letter; the default must keep to
        // ASCII.
        QTest::newRow("non-ASCII letters are no word characters")
            << Remote::absent << QString() << QStringLiteral("\u00e9@example.com") << false;
        // As with phone numbers, an empty pattern switches recognition off.
        QTest::newRow("empty pattern turns it off") << Remote::text << QString() << "a@example.com" << false;
        QTest::newRow("broken pattern keeps the default") << Remote::text << "["
                                                          << "a@example.com" << true;
    }

    void emailNames()
    {
        QFETCH(Remote, remote);
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, email);
        setRemote(QStringLiteral("email_regex"), remote, pattern);
        QCOMPARE(looksLikeEmail(text), email);
    }

    // The functions also accept an absent text, which must give false instead of being read.
    void aNullTextIsNeitherPhoneNorEmail()
    {
        QVERIFY(!looksLikePhone(std::nullopt));
        QVERIFY(!looksLikeEmail(std::nullopt));
    }

    void phoneDigitsAndAccountName_data()
    {
        QTest::addColumn<Remote>("remote");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("prepend");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("accountName");
        // Separators and one leading 86 go, and the account name then puts the prefix back: "86
        // 138 0013 8000" becomes 13800138000 and 8613800138000.
        QTest::newRow("leading 86 removed") << Remote::absent << QString() << QString() << "86 138 0013 8000"
                                            << "13800138000"
                                            << "8613800138000";
        // The plus in front must not keep the 86 from being recognised as leading.
        QTest::newRow("plus before 86") << Remote::absent << QString() << QString() << "+86-138"
                                        << "138"
                                        << "86138";
        // Only a leading 86 is dropped. "138 8600" keeps its own and becomes 1388600, so the
        // account name is 861388600.
        QTest::newRow("86 later stays") << Remote::absent << QString() << QString() << "138 8600"
                                        << "1388600"
                                        << "861388600";
        // The remote prefix takes the place of 86 in the account name: 852 and 98765432 make
        // 85298765432.
        QTest::newRow("remote prefix") << Remote::absent << QString() << "852"
                                       << "9876 5432"
                                       << "98765432"
                                       << "85298765432";
        // With nothing to strip, the text stays as typed, plus and blank included, and the prefix
        // is still put in front: "86" and "+86 138" give "86+86 138".
        QTest::newRow("empty pattern changes nothing") << Remote::text << QString() << QString() << "+86 138"
                                                       << "+86 138"
                                                       << "86+86 138";
        QTest::newRow("broken pattern keeps the default") << Remote::text << "(" << QString() << "+86 138"
                                                          << "138"
                                                          << "86138";
    }

    void phoneDigitsAndAccountName()
    {
        QFETCH(Remote, remote);
        QFETCH(QString, pattern);
        QFETCH(QString, prepend);
        QFETCH(QString, text);
        QFETCH(QString, digits);
        QFETCH(QString, accountName);
        setRemote(QStringLiteral("phone_formatting_regex"), remote, pattern);
        // An empty column leaves the key absent, so the built-in prefix 86 applies.
        if (!prepend.isEmpty()) setRemote(QStringLiteral("phone_prepend"), Remote::text, prepend);
        QCOMPARE(phoneDigits(text), digits);
        QCOMPARE(phoneAccountName(text), accountName);
    }

    void whitelist_data()
    {
        QTest::addColumn<Remote>("remote");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("domains");
        const QStringList builtIn{"@gmail.com", "@outlook.com", "@yahoo.com", "@hotmail.com", "@icloud.com"};
        QTest::newRow("absent") << Remote::absent << QString() << builtIn;
        QTest::newRow("null") << Remote::null << QString() << builtIn;
        // The "@(" and ")" around the list are removed, the names lowercased and repeats dropped
        // at their first place: "qq.COM" is the same as "QQ.com" and does not appear again.
        QTest::newRow("wrapped, repeated, mixed case")
            << Remote::text << "@(QQ.com|163.com|qq.COM|Gmail.com)" << QStringList{"@qq.com", "@163.com", "@gmail.com"};
        QTest::newRow("bare list") << Remote::text << "a.example|b.example" << QStringList{"@a.example", "@b.example"};
        // An empty text is not the same as no value. It yields one entry with an empty name, "@",
        // and not the built-in list.
        QTest::newRow("empty text") << Remote::text << QString() << QStringList{"@"};
    }

    void whitelist()
    {
        QFETCH(Remote, remote);
        QFETCH(QString, value);
        QFETCH(QStringList, domains);
        setRemote(QStringLiteral("email_whitelist"), remote, value);
        QCOMPARE(emailWhitelist(), domains);
    }

    void whitelistDefaultsFromTheInstallation()
    {
        QTemporaryFile settings;
        QVERIFY(settings.open());
        settings.write(R"({"emailWhitelist": ["Mail.Example", "@other.example", "mail.example", ""]})");
        // Closing writes the buffered text out; the file itself stays until the object is
        // destroyed, so it can be read by name below.
        settings.close();
        // Must be set before the reload, which is what picks up the new file.
        qputenv("ZATRA_SETTINGS", settings.fileName().toLocal8Bit());
        platform::InstallSettings::reload();
        // Taken while the settings are in force but compared only after they are undone, because a
        // failing QCOMPARE returns at once and would leave the variable set for later tests.
        const QStringList domains = emailWhitelist();
        qunsetenv("ZATRA_SETTINGS");
        platform::InstallSettings::reload();
        // Two of the four entries remain: the names are lowercased and given one "@", the repeated
        // mail.example is dropped, and so is the empty entry.
        QCOMPARE(domains, (QStringList{"@mail.example", "@other.example"}));
    }

    void options_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("options");
        const QStringList domains{"@gmail.com", "@gmx.net", "@qq.com"};
        QTest::newRow("no @") << "name" << QStringList{};
        // The part from the "@" on is matched as a prefix, and a bare "@" begins all the domains.
        QTest::newRow("name and @ offers all") << "a@" << domains;
        QTest::newRow("narrowed") << "a@gm" << QStringList{"@gmail.com", "@gmx.net"};
        QTest::newRow("typed case ignored") << "a@GMA" << QStringList{"@gmail.com"};
        // A domain typed in full is not offered again; otherwise Enter would choose it instead of
        // running the page's action.
        QTest::newRow("full entry offers nothing") << "a@qq.com" << QStringList{};
        // The text compared is "@b@q", which begins no domain. Taken from the last "@", it would
        // have offered @qq.com.
        QTest::newRow("from the first @") << "a@b@q" << QStringList{};
    }

    void options()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, options);
        QCOMPARE(emailOptions(text, {"@gmail.com", "@gmx.net", "@qq.com"}), options);
    }

    void suggestFieldOffersChoosesAndRunsTheAction()
    {
        QWidget page;
        page.resize(420, 300);
        auto *layout = new QVBoxLayout(&page);
        int actions = 0;
        // Six domains are enough to overflow the box's greatest height, which the scroll bar check
        // below relies on. The action only counts, so the test can tell a choice from a
        // submission.
        auto *field = new EmailSuggestField({"@gmail.com", "@gmx.net", "@qq.com", "@163.com", "@126.com", "@yeah.net"}, [&] { ++actions; });
        layout->addWidget(field);
        layout->addStretch();
        page.show();
        // Focus and geometry are checked below, so the window must really be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        field->setFocus();

        QTest::keyClicks(field, "a@");
        QCOMPARE(field->shownOptions().size(), 6);
        QCOMPARE(field->highlighted(), 0);
        QVERIFY(field->box()->width() <= EmailSuggestField::boxMaxWidth);
        QVERIFY(field->box()->height() <= EmailSuggestField::boxMaxHeight);
        QVERIFY(field->box()->verticalScrollBar()->maximum() > 0);
        const QRect box = field->box()->geometry();
        // Maps the field into the page's coordinates, the ones the box's geometry is compared in.
        const QRect under = QRect(field->mapTo(&page, QPoint(0, 0)), field->size());
        // QRect::bottom() is the last row inside the rectangle, so one more is the first row
        // beneath the field.
        QCOMPARE(box.top(), under.bottom() + 1);
        // Integer centres can differ by a pixel when the two widths are not both odd or both even.
        QVERIFY(qAbs(box.center().x() - under.center().x()) <= 1);

        QTest::keyClicks(field, "gm");
        QCOMPARE(field->shownOptions(), (QStringList{"@gmail.com", "@gmx.net"}));
        QTest::keyClick(field, Qt::Key_Down);
        // The second press finds the end of the two-entry list and stays at 1 instead of wrapping
        // to 0.
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(field->highlighted(), 1);
        // Up and Down go to 0 and back to 1, so Enter takes the second entry, @gmx.net.
        QTest::keyClick(field, Qt::Key_Up);
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Enter);
        QCOMPARE(field->text(), QStringLiteral("a@gmx.net"));
        QCOMPARE(field->cursorPosition(), field->text().size());
        // An Enter that chooses an entry must not also run the action.
        QCOMPARE(actions, 0);
        QVERIFY(field->shownOptions().isEmpty());

        // A full entry offers nothing, so Enter runs the page's action.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(actions, 1);

        // Escape closes the box; Enter then changes nothing and runs the action.
        field->clear();
        QTest::keyClicks(field, "b@q");
        // Clearing the field and typing anew must open the box again after the earlier choice.
        QCOMPARE(field->shownOptions(), QStringList{"@qq.com"});
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(field->shownOptions().isEmpty());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QStringLiteral("b@q"));
        QCOMPARE(actions, 2);

        // A click chooses and the field keeps the focus.
        QTest::keyClicks(field, "q");
        // The text is now "b@qq"; typing on reopens the box that Escape had closed.
        QCOMPARE(field->shownOptions(), QStringList{"@qq.com"});
        QListWidget *list = field->box();
        // visualItemRect() gives viewport coordinates, so the click has to go to the viewport and
        // not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(field->text(), QStringLiteral("b@qq.com"));
        // A window that is not active cannot hold the keyboard focus, so the check applies only
        // where the platform activated it.
        QVERIFY(field->hasFocus() || !page.isActiveWindow());
        // Choosing by click leaves the count at 2, just as choosing by Enter ran no action.
        QCOMPARE(actions, 2);
    }
};

ZATRA_TEST_MAIN(TstAccountInput)
#include "tst_account_input.moc"
