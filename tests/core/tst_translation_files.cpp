/*
 * Checks the translation JSON files against each other and against the code that uses them. The
 * files are tested for form: one flat, sorted object of non-empty texts. The two languages are
 * compared by key and by placeholder, and the sources under lib are searched with regular
 * expressions for keys, each of which needs an English text. The helpers return empty results for
 * an unreadable or malformed file, so the comparisons rely on the existence and form checks to
 * name such a file.
 */
#include "support/test_environment.h"
#include "support/test_main.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

// The existence and form checks loop over this list, but the comparisons name en and zh_hans
// themselves, so a language added here is not compared until they are extended.
const QStringList languages{QStringLiteral("en"), QStringLiteral("zh_hans")};

QString sourcePath(const QString &relative) { return zatra::test::TestEnvironment::sourceDir() + QLatin1Char('/') + relative; }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString filePath(const QString &language) { return sourcePath(QStringLiteral("lib/l10n/") + language + QStringLiteral(".json")); }

QJsonObject translations(const QString &language) { return QJsonDocument::fromJson(readFile(filePath(language))).object(); }

QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// The placeholders as the app's template expansion finds them.
QSet<QString> placeholdersIn(const QString &text)
{
    // Lazy matching keeps neighbours apart: "{{name}} has {{count}}" gives {{name}} and {{count}},
    // braces included. Text with a single brace on either side is not a placeholder.
    static const QRegularExpression placeholder(QStringLiteral("\\{{2,}.*?\\}{2,}"));
    QSet<QString> found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) found.insert(it.next().captured(0));
    return found;
}

// Translation keys the code names, found by two plain rules (the scan stays
// this simple on purpose; a key built at run time is not found):
//  1. a call translate(…) whose whole first argument is one QStringLiteral,
//     and translateFirst({…}) whose braced first argument holds such
//     literals (one that is only the start of a longer expression,
//     "app_name_" + x, is skipped);
//  2. in a *_constants.h header, every QStringLiteral inside an innermost
//     namespace named "translation", "code" (failure codes double as message
//     keys) or ending in "keys", closed by the house's "} // namespace <name>".
QSet<QString> keysInCalls(const QString &source)
{
    // The comma or bracket after the literal proves that it is the whole argument; with
    // "app_name_" + part a plus sign follows and nothing matches.
    static const QRegularExpression single(QStringLiteral("\\btranslate\\s*\\(\\s*QStringLiteral\\(\"([^\"]*)\"\\)\\s*[,)]"));
    static const QRegularExpression list(QStringLiteral("\\btranslateFirst\\s*\\(\\s*\\{([^{}]*)\\}"));
    // The lookahead asks for a comma or the end of the list, so a literal followed by a plus sign
    // is dropped while the next item still counts.
    static const QRegularExpression listItem(QStringLiteral("QStringLiteral\\(\"([^\"]*)\"\\)\\s*(?=,|$)"));
    QSet<QString> keys;
    for (auto it = single.globalMatch(source); it.hasNext();) keys.insert(it.next().captured(1));
    for (auto it = list.globalMatch(source); it.hasNext();) {
        const QString items = it.next().captured(1).trimmed();
        for (auto item = listItem.globalMatch(items); item.hasNext();) keys.insert(item.next().captured(1));
    }
    return keys;
}

// The closing comment must repeat the namespace's name, so a block without it, or with another
// name there, yields no keys. An outer namespace does not match because its body contains a
// further one, and the search moves on to the inner blocks.
QSet<QString> keysInConstants(const QString &header)
{
    // The innermost namespaces: a body holds no further "namespace".
    static const QRegularExpression block(
        QStringLiteral("namespace\\s+(\\w+)\\s*\\{((?:(?!\\bnamespace\\b).)*?)\\}\\s*//\\s*namespace\\s+\\1\\b"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([^\"]*)\"\\)"));
    QSet<QString> keys;
    for (auto it = block.globalMatch(header); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        // The ending test also accepts a namespace called just keys; one such as route_names is
        // skipped with all its literals.
        if (name != QLatin1String("translation") && name != QLatin1String("code") && !name.endsWith(QLatin1String("keys"))) continue;
        for (auto item = literal.globalMatch(match.captured(2)); item.hasNext();) keys.insert(item.next().captured(1));
    }
    return keys;
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name, and runs none of the tests if
// initTestCase() fails.
class TstTranslationFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filesAreFlatSortedTextMaps_data();
    void filesAreFlatSortedTextMaps();
    void languagesHaveTheSameKeys();
    void placeholdersSurviveTranslation();
    void scanRules_data();
    void scanRules();
    void everyKeyInTheCodeHasAnEnglishText();
};

void TstTranslationFiles::initTestCase()
{
    // With an empty source directory the paths would start at the file system's root, as in
    // /lib/l10n/en.json, so this is checked first.
    QVERIFY2(!zatra::test::TestEnvironment::sourceDir().isEmpty(), "ZATRA_TEST_SOURCE names no source tree");
    for (const QString &language : languages) QVERIFY2(QFile::exists(filePath(language)), qPrintable(filePath(language)));
}

void TstTranslationFiles::filesAreFlatSortedTextMaps_data()
{
    QTest::addColumn<QString>("language");
    for (const QString &language : languages) QTest::newRow(qPrintable(language)) << language;
}

void TstTranslationFiles::filesAreFlatSortedTextMaps()
{
    QFETCH(QString, language);
    const QByteArray bytes = readFile(filePath(language));
    QVERIFY2(!bytes.isEmpty(), qPrintable(filePath(language)));

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(document.isObject());
    // Accepts error_503 and popup_dismiss; rejects capitals, a leading or trailing underscore and
    // two underscores in a row.
    static const QRegularExpression keyForm(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
    const QJsonObject object = document.object();
    QVERIFY(!object.isEmpty());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Also a precondition for the key scan below: a number or nested object would upset its
        // count of alternating keys and values.
        QVERIFY2(it.value().isString(), qPrintable(it.key() + QStringLiteral(" is not a text")));
        QVERIFY2(!it.value().toString().trimmed().isEmpty(), qPrintable(it.key() + QStringLiteral(" has an empty text")));
        QVERIFY2(keyForm.match(it.key()).hasMatch(), qPrintable(it.key() + QStringLiteral(" is not lower case with underscores")));
    }

    // Qt's reader keeps only the last of repeated keys and forgets the order,
    // so the keys are read from the text: with text values only, every other
    // string token is a key. A repeat shows as a pair out of order.
    static const QRegularExpression stringToken(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    QStringList keys;
    int index = 0;
    // In {"a": "x", "b": "y"} the tokens a, x, b, y have the indexes 0 to 3, so the even ones are
    // the keys. An escaped quote stays inside its token.
    for (auto it = stringToken.globalMatch(QString::fromUtf8(bytes)); it.hasNext(); ++index) {
        const QString token = it.next().captured(1);
        if (index % 2 == 0) keys.append(token);
    }
    // The order is by character code: digits, then the underscore, then letters, so a1 comes
    // before a_b and a_b before ab.
    for (qsizetype i = 1; i < keys.size(); ++i)
        QVERIFY2(keys.at(i - 1) < keys.at(i), qPrintable(keys.at(i - 1) + QStringLiteral(" comes before ") + keys.at(i)
                                                         + QStringLiteral(": keys must be sorted and unique")));
}

void TstTranslationFiles::languagesHaveTheSameKeys()
{
    const QSet<QString> english = keysOf(translations(QStringLiteral("en")));
    const QSet<QString> chinese = keysOf(translations(QStringLiteral("zh_hans")));
    // Both directions are checked, and the lists are sorted because a QSet has no stable order to
    // show in the message.
    QStringList onlyEnglish = (english - chinese).values();
    QStringList onlyChinese = (chinese - english).values();
    onlyEnglish.sort();
    onlyChinese.sort();
    QVERIFY2(onlyEnglish.isEmpty(), qPrintable(QStringLiteral("missing in zh_hans: ") + onlyEnglish.join(QStringLiteral(", "))));
    QVERIFY2(onlyChinese.isEmpty(), qPrintable(QStringLiteral("missing in en: ") + onlyChinese.join(QStringLiteral(", "))));
}

void TstTranslationFiles::placeholdersSurviveTranslation()
{
    const QJsonObject english = translations(QStringLiteral("en"));
    const QJsonObject chinese = translations(QStringLiteral("zh_hans"));
    for (auto it = english.begin(); it != english.end(); ++it) {
        // A key absent from zh_hans gives an empty text and fails here if the English one has
        // placeholders. Extra placeholders in the translation are not reported.
        const QSet<QString> translated = placeholdersIn(chinese.value(it.key()).toString());
        for (const QString &placeholder : placeholdersIn(it.value().toString()))
            QVERIFY2(translated.contains(placeholder), qPrintable(it.key() + QStringLiteral(": zh_hans lacks ") + placeholder));
    }
}

void TstTranslationFiles::scanRules_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("constantsHeader");
    // Expected keys are written in sorted order, since scanRules() sorts what it finds.
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("translate literal") << "t = locale.translate(QStringLiteral(\"device_logged_out_title\"));" << false
                                       << QStringList{"device_logged_out_title"};
    QTest::newRow("literal with variables") << "translate(QStringLiteral(\"has_update\"), vars)" << false << QStringList{"has_update"};
    QTest::newRow("translateFirst list")
        << "translateFirst({QStringLiteral(\"retry_hosts_check\"),\n QStringLiteral(\"popup_dismiss\")}, {})" << false
        << QStringList{"popup_dismiss", "retry_hosts_check"};
    QTest::newRow("built key is skipped") << "translate(QStringLiteral(\"app_name_\") + part)" << false << QStringList{};
    QTest::newRow("built item is skipped") << "translateFirst({QStringLiteral(\"code_\") + type, QStringLiteral(\"code_title\")})" << false
                                           << QStringList{"code_title"};
    QTest::newRow("constant argument") << "translate(ui_keys::confirm)" << false << QStringList{};
    // Three inner blocks count: home in route_names is left out, and the outer zatra block does
    // not match because it holds further namespaces.
    QTest::newRow("key namespaces")
        << "namespace zatra {\nnamespace shell_keys {\ninline const QString a = QStringLiteral(\"a_key\");\n} // namespace shell_keys\n"
           "namespace route_names {\ninline const QString b = QStringLiteral(\"home\");\n} // namespace route_names\n"
           "namespace code {\ninline const QString c = QStringLiteral(\"error_7400\");\n} // namespace code\n"
           "namespace translation {\ninline const QString d = QStringLiteral(\"error_503\");\n} // namespace translation\n} // namespace "
           "zatra\n"
        << true << QStringList{"a_key", "error_503", "error_7400"};
}

void TstTranslationFiles::scanRules()
{
    QFETCH(QString, source);
    QFETCH(bool, constantsHeader);
    QFETCH(QStringList, keys);
    QStringList found = (constantsHeader ? keysInConstants(source) : keysInCalls(source)).values();
    found.sort();
    QCOMPARE(found, keys);
}

void TstTranslationFiles::everyKeyInTheCodeHasAnEnglishText()
{
    QSet<QString> inCalls, inConstants;
    QDirIterator it(sourcePath(QStringLiteral("lib")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString text = QString::fromUtf8(readFile(path));
        inCalls += keysInCalls(text);
        // The second rule is limited to these headers; elsewhere a literal in such a namespace is
        // not taken for a key.
        if (path.endsWith(QLatin1String("_constants.h"))) inConstants += keysInConstants(text);
    }
    // Both rules must find something, or a broken scan would pass unnoticed.
    QVERIFY(!inCalls.isEmpty());
    QVERIFY(!inConstants.isEmpty());

    const QSet<QString> english = keysOf(translations(QStringLiteral("en")));
    // Looks one way only: a text whose key the scan did not find is no error, as that key may be
    // built at run time. zh_hans is covered through languagesHaveTheSameKeys().
    QStringList missing = ((inCalls + inConstants) - english).values();
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no English text for: ") + missing.join(QStringLiteral(", "))));
}

ZATRA_TEST_MAIN(TstTranslationFiles)
#include "tst_translation_files.moc"
