/*
 * Checks the texts that LoadEnglishTexts and LoadPortugueseTexts fill against texts.def, which
 * TM_TEXT expands here into one row per key. Every key must be filled, exact and non-empty in each
 * language. Placeholders must match between languages, and list texts must split into as many
 * items in each. Switching languages must leave nothing of the other one behind, and
 * ApplyLanguageRule gives Portuguese for 0 and English for any other value, Qt's own translations
 * included. The tests only read the tables, except for loading a language, so their order does not
 * matter.
 */
#include "i18n/uLanguage.h"

#include <QHash>
#include <QStringList>
#include <QTest>

#include <iterator>

namespace {

// One texts.def entry: the key is the macro's name spelled as a string, followed by its English
// and Portuguese text.
struct TTableRow
{
    const char* key;
    QString english;
    QString portuguese;
};

// The table as written, beside what the fills made of it.
const TTableRow tableRows[] = {
#define TM_TEXT(name, english, portuguese) { #name, QStringLiteral(english), QStringLiteral(portuguese) },
#include "i18n/texts.def"
#undef TM_TEXT
};

// What FormatEntry fills, in its order: "%d" and "%s" by position; "%1".."%9" as QString::arg takes them, by
// number. "%%" and a lone '%' are written as they are.
QStringList Placeholders(const QString& text)
{
    QStringList positional;
    QStringList numbered;
    // Stops one short of the end, so a trailing '%' is never read as a placeholder: "50%" gives
    // nothing.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%'))
            continue;
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('d') || next == QLatin1Char('s'))
            positional << QString(next);
        else if (next.isDigit())
            numbered << QString(next);
        // The character after '%' is skipped whenever it made a pair. In "100 %%d" the second '%'
        // is consumed by the first, and the 'd' is then plain text.
        if (next == QLatin1Char('%') || next == QLatin1Char('d') || next == QLatin1Char('s') || next.isDigit())
            ++i;
    }
    // Numbered placeholders are sorted because arg fills them by number, so "%2 then %1" yields
    // "1","2". Positional ones keep their order, since %d and %s are filled left to right. Single
    // digits sort correctly as strings.
    numbered.sort();
    return positional + numbered;
}

} // namespace

// snapshot and compareAll read whatever texts were loaded last, so each test loads a language
// before it reads.
class TestLanguage : public QObject
{
    Q_OBJECT

    QHash<QString, QString> snapshot() const
    {
        QHash<QString, QString> texts;
        int count = 0;
        // Dereferences each entry's text pointer, so the hash holds the values loaded at that
        // moment rather than the table.
        const TTextEntry* entries = TextEntries(&count);
        for (int i = 0; i < count; ++i)
            texts.insert(QString::fromLatin1(entries[i].key), *entries[i].text);
        return texts;
    }

    void compareAll(bool english)
    {
        const auto texts = snapshot();
        // Equal sizes, together with every row's key being found, mean the fills have no extra
        // keys.
        QCOMPARE(texts.size(), qsizetype(std::size(tableRows)));
        for (const TTableRow& row : tableRows) {
            const QString key = QString::fromLatin1(row.key);
            QVERIFY2(texts.contains(key), row.key);
            QCOMPARE(texts.value(key), english ? row.english : row.portuguese);
            QVERIFY2(!texts.value(key).isEmpty(), row.key);
        }
    }

private slots:
    void fillsAreCompleteAndExact()
    {
        // Both languages are checked in one test, English first, against the columns of the same
        // rows.
        LoadEnglishTexts();
        compareAll(true);
        LoadPortugueseTexts();
        compareAll(false);
    }

    void placeholdersAgree_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("portuguese");
        // One data row per key, named by the key, so a failure names the text that disagrees.
        for (const TTableRow& row : tableRows)
            QTest::newRow(row.key) << row.english << row.portuguese;
    }

    // A placeholder missing, added or moved in one language fills the wrong value, or none, into that language.
    void placeholdersAgree()
    {
        QFETCH(QString, english);
        QFETCH(QString, portuguese);
        // Portuguese is compared to English, so English is taken as the reference list.
        QCOMPARE(Placeholders(portuguese), Placeholders(english));
    }

    void placeholderReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("placeholders");
        // One row per rule of the scanner: order kept, "%%" and a lone '%' ignored, numbers
        // sorted, a trailing '%' ignored.
        QTest::addRow("in order") << QStringLiteral("%s took %d ms") << QStringList{ "s", "d" };
        QTest::addRow("percent signs") << QStringLiteral("loss: %s %%, (%)") << QStringList{ "s" };
        QTest::addRow("doubled percent before d") << QStringLiteral("100 %%d") << QStringList{};
        QTest::addRow("numbered by number") << QStringLiteral("%2 then %1") << QStringList{ "1", "2" };
        QTest::addRow("trailing percent") << QStringLiteral("50%") << QStringList{};
    }

    void placeholderReading()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, placeholders);
        QCOMPARE(Placeholders(text), placeholders);
    }

    // Lists split into choices or fields must offer as many in each language.
    void listsHaveTheSameLength_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("separator");
        QTest::addRow("ping intervals") << QStringLiteral("txtPingIntervalList") << QStringLiteral(",");
        QTest::addRow("e-mail intervals") << QStringLiteral("txtEmailIntervalList") << QStringLiteral(",");
        QTest::addRow("languages") << QStringLiteral("txtLanguageList") << QStringLiteral(",");
        QTest::addRow("chart ranges") << QStringLiteral("txtChartRanges") << QStringLiteral("|");
        QTest::addRow("HTML filter") << QStringLiteral("txtHtmlFileFilter") << QStringLiteral("|");
        QTest::addRow("CSV filter") << QStringLiteral("txtCsvFileFilter") << QStringLiteral("|");
    }

    void listsHaveTheSameLength()
    {
        QFETCH(QString, key);
        QFETCH(QString, separator);
        const TTableRow* found = nullptr;
        for (const TTableRow& row : tableRows)
            if (key == QLatin1String(row.key))
                found = &row;
        QVERIFY2(found, qPrintable(key));
        // Counts separators rather than items, so an item empty in one language still counts.
        QCOMPARE(found->portuguese.count(separator), found->english.count(separator));
    }

    void switchingBackLeavesNoTraceOfTheOtherLanguage()
    {
        // Portuguese is loaded, then English, then Portuguese again; the last result must equal
        // Portuguese loaded alone.
        LoadPortugueseTexts();
        const auto single = snapshot();
        LoadEnglishTexts();
        LoadPortugueseTexts();
        QCOMPARE(snapshot(), single);
    }

    void languageRule_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("ready");
        // Qt's own standard buttons and file dialog follow, and return to English after Portuguese.
        QTest::addColumn<QString>("qtNo");
        QTest::addColumn<QString>("qtFileName");
        QTest::addRow("0 is Portuguese") << 0 << QStringLiteral("Pronto") << QStringLiteral("&Não")
                                         << QStringLiteral("&Nome do arquivo:");
        QTest::addRow("1 is English") << 1 << QStringLiteral("Ready") << QStringLiteral("&No")
                                      << QStringLiteral("File &name:");
        QTest::addRow("0 again") << 0 << QStringLiteral("Pronto") << QStringLiteral("&Não")
                                 << QStringLiteral("&Nome do arquivo:");
        // Any value other than 0, even one out of range, gives English.
        QTest::addRow("2") << 2 << QStringLiteral("Ready") << QStringLiteral("&No") << QStringLiteral("File &name:");
        QTest::addRow("255") << 255 << QStringLiteral("Ready") << QStringLiteral("&No")
                             << QStringLiteral("File &name:");
        QTest::addRow("-1") << -1 << QStringLiteral("Ready") << QStringLiteral("&No") << QStringLiteral("File &name:");
    }

    void languageRule()
    {
        QFETCH(int, language);
        QFETCH(QString, ready);
        QFETCH(QString, qtNo);
        QFETCH(QString, qtFileName);
        ApplyLanguageRule(language);
        QCOMPARE(txtReady, ready);
        // Qt's own translations follow the rule too, which shows Qt's Portuguese strings are in
        // use for 0 and gone again for other values.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), qtNo);
        QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), qtFileName);
    }

    void prefixesKeepOneTrailingBlank()
    {
        for (int lang : { 0, 1 }) {
            ApplyLanguageRule(lang);
            // Each of these four prefixes must end in exactly one blank in both languages.
            for (const QString* prefix : { &txtNextRunAt, &txtThreads, &txtNextEmailAt, &txtDetailsCaption }) {
                QVERIFY(prefix->endsWith(QLatin1Char(' ')));
                QVERIFY(!prefix->endsWith(QLatin1String("  ")));
            }
        }
    }
};

// No QApplication is needed, since only the text tables and the translator are tested.
QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_uLanguage.moc"
