/*
 * Tests the settings dialog TfSettings against a temporary database. Opening shows the stored
 * Settings row, edits go into the data module's row while the dialog is open, and Ok or Apply
 * posts it. Every way of closing without saving puts back the row, the language and the computed
 * next run and e-mail times. init fixes the clock to a Wednesday and opens a fresh TempDatabase,
 * so schedule values are predictable. stored reads a column straight from the file to tell posted
 * values from pending ones, and restart reopens the data module as a new start would. Validation
 * tests check that refused values keep the dialog open with focus on the field and reach nothing
 * in the file, while accepted ones are stored. main forces an en_US locale so date texts have
 * two-digit years.
 */
#include "TempDatabase.h"

#include "common/uNotify.h"
#include "i18n/uLanguage.h"
#include "settings/uSettings.h"
#include "settings/uUtils.h"
#include "store/uDM.h"
#include "store/uOptions.h"
#include "store/uSqlText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// What an operator's pick in a list does: select the item and report the activation.
void pick(QComboBox* combo, int item)
{
    combo->setCurrentIndex(item);
    emit combo->activated(item);
}

void type(QLineEdit* edit, const QString& text)
{
    // Empties the field by editing, then types each character as a key event, so the field's
    // filter and the row update both run.
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

TDateTime at(int year, int month, int day, int h = 0, int m = 0, int s = 0)
{
    // Builds the data module's date-time value from a local date and time, so schedule values can
    // be compared exactly.
    return DateTimeFromQt(QDateTime(QDate(year, month, day), QTime(h, m, s)));
}

} // namespace

class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newDatabaseOpensAsStored();
    void captionsFitBeforeTheirControls();
    void untouchedListsKeepStoredInterval();
    void weeklyEmailShowsSunday();
    void startAtKeepsTheComputedTime();
    void englishApplySwitchesLabelsNotItems();
    void closingWithoutSaveRestores_data();
    void closingWithoutSaveRestores();
    void failedSaveShowsErrorAndStaysOpen();
    void secondSaveInOneOpeningPosts();
    void refusedValues_data();
    void refusedValues();
    void acceptedValues_data();
    void acceptedValues();
    void emptiedFields_data();
    void emptiedFields();
    void integerEditsTakeDigitsAndSign();
    void checkBoxEditsWithoutApply();
    void keptDays_data();
    void keptDays();
    void startAtLogin_data();
    void startAtLogin();
    void screenshots();

private:
    TfDM* dm() const { return m_db->dm(); }
    QVariant stored(const QString& column) const;
    // Runs SQL on the dialog's own connection, for changing the row before restart or making the
    // file refuse writes.
    void exec(const QString& sql) const { ExecSQL(dm()->SQLConnection, sql); }
    // Reopens the data module on the same file, as a restart does.
    void restart();

    std::unique_ptr<TempDatabase> m_db;
    QStringList m_errors;
};

void TstSettings::init()
{
    m_errors.clear();
    // Collects reported errors so tests can compare them instead of seeing boxes.
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    // Wednesday morning.
    SetNowFunction([] { return QDateTime(QDate(2014, 6, 11), QTime(10, 20, 30, 500)); });
    // A fresh database per test starts from the defaults checked in newDatabaseOpensAsStored and
    // untouchedListsKeepStoredInterval.
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(dm()->Opened());
}

void TstSettings::cleanup()
{
    m_db.reset();
    // Gives the real clock back to later code.
    SetNowFunction(nullptr);
}

QVariant TstSettings::stored(const QString& column) const
{
    QSqlQuery query(dm()->SQLConnection);
    // A failed query yields "<error>", which is not null, so checks such as isNull in
    // emptiedFields fail instead of passing by accident.
    if (!query.exec(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM Settings")) || !query.next())
        return QStringLiteral("<error>");
    return query.value(0);
}

void TstSettings::restart()
{
    // Opens the same file again, so the row is read back as stored.
    m_db->Open();
    QVERIFY(dm()->Opened());
}

void TstSettings::newDatabaseOpensAsStored()
{
    TfSettings dialog;
    QCOMPARE(dialog.cbPingInterval->currentText(), QStringLiteral("1 minuto"));
    QCOMPARE(dialog.cbEMailinterval->currentText(), QStringLiteral("12 horas"));
    // Stored Language 0 shows as Portuguese, and so do the captions below.
    QCOMPARE(dialog.cbLanguage->currentText(), QStringLiteral("Portugues"));
    QCOMPARE(dialog.cbPingInterval->count(), 6);
    QCOMPARE(dialog.cbEMailinterval->itemText(2), QStringLiteral("1 semana"));
    QCOMPARE(dialog.dbeTimeout->text(), QStringLiteral("1000"));
    QCOMPARE(dialog.dbePacketSize->text(), QStringLiteral("32"));
    QCOMPARE(dialog.dbeAttempts->text(), QStringLiteral("1"));
    QVERIFY(dialog.dbcAutoStartAgent->isChecked());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configurações"));
    QCOMPARE(dialog.lbTimeout->text(), QStringLiteral("Limite de tempo"));
    QCOMPARE(dialog.btnCancel->text(), QStringLiteral("&Cancelar"));
    // The next run time is shown but can be neither focused nor edited.
    QVERIFY(!dialog.edNextRunAt->isEnabled() && dialog.edNextRunAt->isReadOnly());
    QCOMPARE(dialog.dbePassword->echoMode(), QLineEdit::Password);
    // Showing the row is no change.
    QVERIFY(!dialog.acApply->isEnabled() && !dialog.btnApply->isEnabled());
    // Only showing the row leaves it out of edit state.
    QVERIFY(!dm()->dsSettingsEdit);
}

void TstSettings::captionsFitBeforeTheirControls()
{
    // Both languages are checked, since their captions differ in width.
    for (int language : { 0, 1 }) {
        ApplyLanguageRule(language);
        TfSettings dialog;
        // The form keeps its design height above the buttons, under the tab bar of the options page.
        QCOMPARE(dialog.tsGeneral->height(), 462);
        QCOMPARE(dialog.height() - dialog.tbSettings->height(), 503);
        QVERIFY(dialog.width() >= 463);
        // The options page is laid out by its layouts, which place only what is shown.
        dialog.show();
        dialog.tbSettings->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Each caption on the options page must get its full wanted width; those with a buddy must
        // also end before that control starts, Label4 excepted.
        for (const QLabel* label : dialog.findChildren<QLabel*>()) {
            // The options page is laid out by its layouts once shown.
            if (!dialog.tsGeneral->isAncestorOf(label))
                continue;
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
            if (const QWidget* control = label->buddy(); control && label != dialog.Label4)
                QVERIFY2(label->geometry().right() < control->x(), qPrintable(label->text()));
        }
        for (const QWidget* child : dialog.findChildren<QWidget*>()) {
            // Direct children of the dialog and of the options page must end inside the dialog's
            // width.
            if (child->parentWidget() == &dialog || child->parentWidget() == dialog.tsGeneral)
                QVERIFY2(child->geometry().right() < dialog.width(), qPrintable(child->objectName()));
        }
    }
}

void TstSettings::untouchedListsKeepStoredInterval()
{
    TfSettings dialog;
    dialog.show();
    type(dialog.dbeTimeout, QStringLiteral("2000"));
    QVERIFY(dialog.acApply->isEnabled());
    // Typing put the row into edit state, and Apply is offered.
    QVERIFY(dm()->dsSettingsEdit);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(stored(QStringLiteral("PingTimeout")).toInt(), 2000);
    // The untouched lists keep their stored values; saving does not rewrite them from the list
    // positions.
    QCOMPARE(stored(QStringLiteral("PingInterval")).toInt(), 100);
    QCOMPARE(stored(QStringLiteral("SendEmailinterval")).toInt(), 43200);
    QCOMPARE(stored(QStringLiteral("Language")).toInt(), 0);
    // Ok posted the row, so it is no longer in edit state.
    QVERIFY(!dm()->dsSettingsEdit);
    QVERIFY(m_errors.isEmpty());
}

void TstSettings::weeklyEmailShowsSunday()
{
    TfSettings dialog;
    // Item 2 is "1 semana", stored as 7 × 86400 = 604800 seconds.
    pick(dialog.cbEMailinterval, 2);
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("SendEmailinterval")), 604800);
    // With the clock on Wednesday 11 June 2014, the next weekly sending is Sunday 15 June at
    // 00:00.
    QCOMPARE(dm()->NextEmailAt, at(2014, 6, 15));
    // A value 1e-7 day (about 8.6 ms) later gives the same text, so the text shows whole seconds.
    QCOMPARE(dialog.edEmailStartAt->text(), DateTimeText(at(2014, 6, 15) + 1e-7));
    // The en_US short format set in main shows month, day and a two-digit year.
    QVERIFY(dialog.edEmailStartAt->text().startsWith(QLatin1String("6/15/14 12:00:00")));
    QVERIFY(dialog.acApply->isEnabled());
    dialog.btnOkClick();
    QCOMPARE(stored(QStringLiteral("SendEmailinterval")).toInt(), 604800);
    // Saving keeps the computed Sunday rather than computing it again.
    QCOMPARE(dm()->NextEmailAt, at(2014, 6, 15));
}

void TstSettings::startAtKeepsTheComputedTime()
{
    // The regional text of en_US has a two-digit year; the time itself must keep its century.
    dm()->NextRunAt = at(2014, 6, 11, 10, 21) + 1e-7;
    TfSettings dialog;
    // Opening drops the 8.6 ms, keeping 10:21:00 in the year 2014, without reading back the
    // two-digit-year text.
    QCOMPARE(dm()->NextRunAt, at(2014, 6, 11, 10, 21));
    QVERIFY(dialog.edNextRunAt->text().startsWith(QLatin1String("6/11/14 10:21:00")));

    pick(dialog.cbPingInterval, 2);
    // Item 2 stores 3600 s, and the next run moves from the clock's 10:20:30 to 11:00.
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("PingInterval")), 3600);
    QCOMPARE(dm()->NextRunAt, at(2014, 6, 11, 11));
    // A value read back from "6/11/14" could land in the wrong century; this checks it did not.
    QCOMPARE(DateTimeToQt(dm()->NextRunAt).date().year(), 2014);
    // The same value the text gives back where the text keeps the year.
    TDateTime parsed = 0;
    // The interval is given in days, 3600 / 86400 = 1/24; the German text keeps four year digits,
    // so parsing it gives the exact value.
    const QString text = DateTimeText(GetNextSyncTime(Now(), 3600 / 86400.0), QLocale(QLocale::German));
    QVERIFY(TextToDateTime(text, QLocale(QLocale::German), &parsed));
    QCOMPARE(dm()->NextRunAt, parsed);
}

void TstSettings::englishApplySwitchesLabelsNotItems()
{
    TfSettings dialog;
    dialog.show();
    pick(dialog.cbLanguage, 1);
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("Language")), 1);
    QCOMPARE(txtTimeout, QStringLiteral("Limite de tempo")); // the pick alone switches nothing
    // Apply posts the row and only then switches the texts.
    QTest::mouseClick(dialog.btnApply, Qt::LeftButton);
    QCOMPARE(stored(QStringLiteral("Language")).toInt(), 1);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(dialog.lbTimeout->text(), QStringLiteral("Timeout"));
    QCOMPARE(dialog.lbCommon->text(), QStringLiteral("Common"));
    QCOMPARE(dialog.btnCancel->text(), QStringLiteral("&Cancel"));
    // The list items stay Portuguese after the switch; only the labels, title and buttons change.
    QCOMPARE(dialog.cbPingInterval->itemText(0), QStringLiteral("1 minuto"));
    QCOMPARE(dialog.cbEMailinterval->itemText(0), QStringLiteral("12 horas"));
    // A successful Apply leaves nothing pending.
    QVERIFY(!dialog.acApply->isEnabled() && !dialog.btnApply->isEnabled());
    QVERIFY(dialog.isVisible());
    QVERIFY(m_errors.isEmpty());
    // Apply was the save: closing now keeps it.
    dialog.reject();
    QCOMPARE(stored(QStringLiteral("Language")).toInt(), 1);
    // The switch outlives the dialog.
    QCOMPARE(txtTimeout, QStringLiteral("Timeout"));
}

void TstSettings::closingWithoutSaveRestores_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("Cancel button") << QStringLiteral("cancel");
    QTest::addRow("Esc") << QStringLiteral("esc");
    QTest::addRow("close box") << QStringLiteral("close");
    QTest::addRow("destroyed while open") << QStringLiteral("destroy");
}

void TstSettings::closingWithoutSaveRestores()
{
    QFETCH(QString, how);
    // Taken before any edit, to check that the schedule is put back.
    const TDateTime runAt = dm()->NextRunAt;
    const TDateTime emailAt = dm()->NextEmailAt;
    auto dialog = std::make_unique<TfSettings>();
    dialog->show();
    // One edit of each kind: both lists, the language, a number field and a text field.
    pick(dialog->cbPingInterval, 5);
    pick(dialog->cbEMailinterval, 2);
    pick(dialog->cbLanguage, 1);
    type(dialog->dbeTimeout, QStringLiteral("5000"));
    type(dialog->dbeServer, QStringLiteral("smtp.example.org"));
    // Picking the weekly sending already moved the schedule while the dialog was open.
    QVERIFY(dm()->NextEmailAt != emailAt);
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("PingTimeout")), 5000);

    // The last way destroys the still-visible dialog, so destruction alone must undo the edits.
    if (how == QLatin1String("cancel"))
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    else if (how == QLatin1String("esc"))
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        dialog->close();
    else
        dialog.reset();
    // After reset there is no dialog left to check.
    if (dialog)
        QVERIFY(!dialog->isVisible());

    const TSettingsQuery& row = dm()->Settings();
    QCOMPARE(row.State(), TDataSetState::Browse);
    QVERIFY(!dm()->dsSettingsEdit);
    QCOMPARE(row.AsInteger(QStringLiteral("PingTimeout")), 1000);
    QCOMPARE(row.AsInteger(QStringLiteral("PingInterval")), 100);
    QCOMPARE(row.AsInteger(QStringLiteral("SendEmailinterval")), 43200);
    QCOMPARE(row.AsInteger(QStringLiteral("Language")), 0);
    // The typed server is dropped and the column is null again.
    QVERIFY(row.IsNull(QStringLiteral("ServerAdd")));
    QCOMPARE(dm()->NextRunAt, runAt);
    QCOMPARE(dm()->NextEmailAt, emailAt);
    QCOMPARE(txtTimeout, QStringLiteral("Limite de tempo"));
    QCOMPARE(stored(QStringLiteral("PingTimeout")).toInt(), 1000);
}

void TstSettings::failedSaveShowsErrorAndStaysOpen()
{
    TfSettings dialog;
    dialog.show();
    type(dialog.dbeAttempts, QStringLiteral("3"));
    pick(dialog.cbLanguage, 1);
    // SQLite's query_only makes the connection refuse writes, so posting fails with a readonly
    // error.
    exec(QStringLiteral("PRAGMA query_only = ON"));

    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QLatin1String("readonly")), qPrintable(m_errors[0]));
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.pblSuccesfulSave);
    // The row stays in edit state with the typed 3 kept, so the same edits can be saved later.
    QVERIFY(dm()->dsSettingsEdit);
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("PingAttemts")), 3);
    // Nothing was saved, so nothing was switched.
    QCOMPARE(txtTimeout, QStringLiteral("Limite de tempo"));
    QCOMPARE(dialog.lbTimeout->text(), QStringLiteral("Limite de tempo"));

    // Apply fails in the same way and adds a second error.
    QTest::mouseClick(dialog.btnApply, Qt::LeftButton);
    QCOMPARE(m_errors.size(), 2);
    QVERIFY2(dialog.acApply->isEnabled(), "a failed Apply can be retried");

    // Writes are allowed again, and Ok saves the pending edits without a new error.
    exec(QStringLiteral("PRAGMA query_only = OFF"));
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QCOMPARE(m_errors.size(), 2);
    QVERIFY(!dialog.isVisible());
    QVERIFY(dialog.pblSuccesfulSave);
    QCOMPARE(stored(QStringLiteral("PingAttemts")).toInt(), 3);
    QCOMPARE(stored(QStringLiteral("Language")).toInt(), 1);
    QCOMPARE(txtTimeout, QStringLiteral("Timeout"));
}

void TstSettings::secondSaveInOneOpeningPosts()
{
    TfSettings dialog;
    dialog.show();
    type(dialog.dbeTimeout, QStringLiteral("2000"));
    // Triggers the action directly instead of clicking its button.
    dialog.acApply->trigger();
    QCOMPARE(stored(QStringLiteral("PingTimeout")).toInt(), 2000);
    pick(dialog.cbEMailinterval, 1);
    // The schedule computed for the daily pick, kept to compare after the cancel.
    const TDateTime appliedEmailAt = dm()->NextEmailAt;
    type(dialog.dbeTimeout, QStringLiteral("3000"));
    QVERIFY(dialog.acApply->isEnabled());
    dialog.acApply->trigger();
    QCOMPARE(stored(QStringLiteral("PingTimeout")).toInt(), 3000);
    // The second save stored the daily interval picked after the first, 86400 seconds.
    QCOMPARE(stored(QStringLiteral("SendEmailinterval")).toInt(), 86400);

    // A cancel after the save goes back to what was saved, schedule included.
    pick(dialog.cbEMailinterval, 2);
    dialog.reject();
    QCOMPARE(dm()->Settings().AsInteger(QStringLiteral("SendEmailinterval")), 86400);
    QCOMPARE(dm()->NextEmailAt, appliedEmailAt);
    QVERIFY(m_errors.isEmpty());
}

void TstSettings::keptDays_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("saved");
    QTest::addRow("0 keeps everything") << 0 << true;
    QTest::addRow("1 is too few") << 1 << false;
    QTest::addRow("30 is too few") << 30 << false;
    QTest::addRow("31") << 31 << true;
    QTest::addRow("a year") << 365 << true;
}

// Fewer than 31 kept days are refused with a message and nothing is written; the others are stored as options.
void TstSettings::keptDays()
{
    QFETCH(int, days);
    QFETCH(bool, saved);
    TfSettings dialog;
    dialog.show();
    auto* spin = dialog.findChild<QSpinBox*>(QStringLiteral("seKeepDays"));
    QVERIFY(spin);
    QCOMPARE(spin->value(), 0);
    // The initial value is 0, so for the 0 row the spin box first goes to 40 and back, making the
    // second call a real change; for the other rows the second call repeats the same value.
    spin->setValue(days == 0 ? 40 : days);
    spin->setValue(days);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QSqlQuery row(dm()->SQLConnection);
    // The KeepDays option row exists only when the value was saved.
    QVERIFY(row.exec(QStringLiteral("SELECT Value FROM Options WHERE Name = 'KeepDays'")));
    if (saved) {
        QCOMPARE(m_errors, QStringList());
        QVERIFY(!dialog.isVisible());
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toInt(), days);
    } else {
        QCOMPARE(m_errors, QStringList{ txtKeepDaysTooSmall });
        QVERIFY(dialog.isVisible());
        // The refusal puts focus back on the spin box.
        QCOMPARE(dialog.focusWidget(), spin);
        QVERIFY(!row.next());
    }
}

void TstSettings::startAtLogin_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addRow("writable folder") << false;
    QTest::addRow("a file where the folder should be") << true;
}

// The check box writes the autostart entry on save; a folder that cannot be written is said once and the check
// box and the option go back to what is there.
void TstSettings::startAtLogin()
{
    QFETCH(bool, blocked);
    QTemporaryDir config;
    // Points the autostart folder into a throwaway place; the guard unsets the variable on every
    // exit, including a failed check.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    if (blocked) {
        // A file named autostart keeps the folder from being created; the QFile closes it at the
        // end of the block.
        QFile blocker(config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString entry = config.filePath(QStringLiteral("autostart/io.github.tarquel.TarquelMONITOR.desktop"));
    {
        TfSettings dialog;
        dialog.show();
        auto* check = dialog.findChild<QCheckBox*>(QStringLiteral("cbxStartAtLogin"));
        QVERIFY(check);
        QVERIFY(!check->isChecked());
        // Close to tray starts checked.
        QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("cbxCloseToTray"))->isChecked());
        check->setChecked(true);
        QTest::mouseClick(dialog.btnApply, Qt::LeftButton);
        QCOMPARE(QFileInfo::exists(entry), !blocked);
        QCOMPARE(dm()->Options->Enabled(Option::StartAtLogin), !blocked);
        // After a failed write, the check box goes back to unchecked together with the option.
        QCOMPARE(check->isChecked(), !blocked);
        QCOMPARE(m_errors.size(), blocked ? 1 : 0);
        if (blocked)
            QVERIFY2(m_errors.at(0).contains(config.filePath(QStringLiteral("autostart"))), qPrintable(m_errors.at(0)));
    }
    if (blocked)
        return;
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The Exec line starts with the running program's own path, which encodeName gives as the
    // bytes the file holds.
    QVERIFY(file.readAll().contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath())));
    // Removed outside the program: the next opening shows it off, and unchecking a removed entry is no failure.
    QVERIFY(QFile::remove(entry));
    TfSettings dialog;
    // Opening follows the missing file, not the stored option, and clears the option as well.
    QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("cbxStartAtLogin"))->isChecked());
    QVERIFY(!dm()->Options->Enabled(Option::StartAtLogin));
}

void TstSettings::refusedValues_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pingItem");
    QTest::addColumn<QString>("message");
    // The Portuguese message takes the caption as %1 and the allowed range as %2.
    const QString pt = QStringLiteral("%1 deve ser um número inteiro de %2.");
    QTest::addRow("timeout 65536") << false << "dbeTimeout"
                                   << "65536" << -1
                                   << pt.arg(QStringLiteral("Limite de tempo"), QStringLiteral("1 a 65535 ms"));
    QTest::addRow("timeout 65536, English")
        << true << "dbeTimeout"
        << "65536" << -1 << QStringLiteral("Timeout must be a whole number from 1 to 65535 ms.");
    QTest::addRow("timeout 0") << false << "dbeTimeout"
                               << "0" << -1
                               << pt.arg(QStringLiteral("Limite de tempo"), QStringLiteral("1 a 65535 ms"));
    // The filter lets a lone sign through, but it is no number, so saving refuses it.
    QTest::addRow("timeout sign only") << false << "dbeTimeout"
                                       << "-" << -1
                                       << pt.arg(QStringLiteral("Limite de tempo"), QStringLiteral("1 a 65535 ms"));
    QTest::addRow("packet size 65501") << true << "dbePacketSize"
                                       << "65501" << -1
                                       << QStringLiteral("Packet size must be a whole number from 1 to 65500 bytes.");
    // Every start of the agent refuses a size of 0.
    QTest::addRow("packet size 0") << true << "dbePacketSize"
                                   << "0" << -1
                                   << QStringLiteral("Packet size must be a whole number from 1 to 65500 bytes.");
    // An emptied field would be stored as 0 and refuse every later save.
    QTest::addRow("timeout emptied") << true << "dbeTimeout"
                                     << "" << -1
                                     << QStringLiteral("Timeout must be a whole number from 1 to 65535 ms.");
    QTest::addRow("packet size emptied") << false << "dbePacketSize"
                                         << "" << -1
                                         << pt.arg(QStringLiteral("Tamanho"), QStringLiteral("1 a 65500 bytes"));
    QTest::addRow("attempts emptied") << true << "dbeAttempts"
                                      << "" << -1 << QStringLiteral("Attempts must be a whole number from 1 to 100.");
    QTest::addRow("packet size -1") << false << "dbePacketSize"
                                    << "-1" << -1
                                    << pt.arg(QStringLiteral("Tamanho"), QStringLiteral("1 a 65500 bytes"));
    QTest::addRow("attempts 0") << true << "dbeAttempts"
                                << "0" << -1 << QStringLiteral("Attempts must be a whole number from 1 to 100.");
    QTest::addRow("attempts 101") << false << "dbeAttempts"
                                  << "101" << -1 << pt.arg(QStringLiteral("Tentativas"), QStringLiteral("1 a 100"));
    QTest::addRow("port 0") << true << "dbePort"
                            << "0" << -1 << QStringLiteral("Port must be a whole number from 1 to 65535.");
    // Far beyond any port number.
    QTest::addRow("port too long") << false << "dbePort"
                                   << "99999999999" << -1
                                   << pt.arg(QStringLiteral("Porta"), QStringLiteral("1 a 65535"));
    QTest::addRow("proxy port 65536") << true << "dbeProxyPort"
                                      << "65536" << -1
                                      << QStringLiteral("Proxy port must be a whole number from 1 to 65535.");
    // Row item 0 picks a one-minute interval; a 60000 ms timeout equals it and is refused. Rows
    // with -1 leave the list alone.
    QTest::addRow("timeout of a whole minute")
        << true << "dbeTimeout"
        << "60000" << 0 << QStringLiteral("Timeout must be shorter than the ping interval (60000 ms).");
    QTest::addRow("timeout of a whole minute, Portuguese")
        << false << "dbeTimeout"
        << "60000" << 0 << QStringLiteral("Limite de tempo deve ser menor que o intervalo de ping (60000 ms).");
}

void TstSettings::refusedValues()
{
    QFETCH(bool, english);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, pingItem);
    QFETCH(QString, message);
    // English rows store Language 1 and reopen before the dialog is built, so the message comes in
    // English.
    if (english) {
        exec(QStringLiteral("UPDATE Settings SET Language = 1"));
        restart();
    }
    TfSettings dialog;
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>(field);
    QVERIFY(edit);
    if (pingItem >= 0)
        pick(dialog.cbPingInterval, pingItem);
    type(edit, text);
    // The text got through the filter unchanged, so the refusal comes from saving.
    QCOMPARE(edit->text(), text);

    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QCOMPARE(m_errors, QStringList{ message });
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.focusWidget(), edit);
    // Nothing was posted: the row stays in edit, and the file keeps the defaults and a null port.
    QVERIFY(dm()->dsSettingsEdit);
    QCOMPARE(stored(QStringLiteral("PingTimeout")).toInt(), 1000);
    QCOMPARE(stored(QStringLiteral("PingInterval")).toInt(), 100);
    QVERIFY(stored(QStringLiteral("ServerPort")).isNull());
}

void TstSettings::acceptedValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addRow("timeout 1") << "dbeTimeout"
                               << "PingTimeout"
                               << "1" << 1;
    QTest::addRow("timeout 65535") << "dbeTimeout"
                                   << "PingTimeout"
                                   << "65535" << 65535;
    QTest::addRow("packet size 1") << "dbePacketSize"
                                   << "PingPacketSize"
                                   << "1" << 1;
    QTest::addRow("packet size 65500") << "dbePacketSize"
                                       << "PingPacketSize"
                                       << "65500" << 65500;
    // A leading plus is accepted and stored as plain 100.
    QTest::addRow("attempts with a sign") << "dbeAttempts"
                                          << "PingAttemts"
                                          << "+100" << 100;
    QTest::addRow("port 65535") << "dbePort"
                                << "ServerPort"
                                << "65535" << 65535;
    QTest::addRow("proxy port 1") << "dbeProxyPort"
                                  << "ProxyPort"
                                  << "1" << 1;
}

void TstSettings::acceptedValues()
{
    QFETCH(QString, field);
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(int, value);
    TfSettings dialog;
    dialog.show();
    type(dialog.findChild<QLineEdit*>(field), text);
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QVERIFY(!dialog.isVisible());
    const QVariant v = stored(column);
    QCOMPARE(v.toString(), QString::number(value));
}

void TstSettings::emptiedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("column");
    QTest::addRow("server port") << "dbePort"
                                 << "ServerPort";
    QTest::addRow("server") << "dbeServer"
                            << "ServerAdd";
    QTest::addRow("password") << "dbePassword"
                              << "Password";
}

void TstSettings::emptiedFields()
{
    QFETCH(QString, field);
    QFETCH(QString, column);
    // Fills the three columns and reopens, so each field starts with text to empty.
    exec(QStringLiteral("UPDATE Settings SET ServerPort = 25, ServerAdd = 'smtp', Password = 'x'"));
    restart();
    TfSettings dialog;
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>(field);
    QVERIFY(!edit->text().isEmpty());
    type(edit, QString());
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    // Emptied fields are stored as NULL, unlike the number fields that refusedValues rejects when
    // empty.
    QVERIFY(stored(column).isNull());
}

void TstSettings::integerEditsTakeDigitsAndSign()
{
    TfSettings dialog;
    dialog.show();
    // The number filter drops letters, blanks and dots, leaving 1234.
    type(dialog.dbeTimeout, QStringLiteral("1a2 3.4"));
    QCOMPARE(dialog.dbeTimeout->text(), QStringLiteral("1234"));
    type(dialog.dbePort, QStringLiteral("+25x"));
    // A leading sign is kept while the trailing letter is dropped.
    QCOMPARE(dialog.dbePort->text(), QStringLiteral("+25"));
    type(dialog.dbeServer, QStringLiteral("mail 1.example"));
    QCOMPARE(dialog.dbeServer->text(), QStringLiteral("mail 1.example"));
    // Text fields take any character, and each keystroke reaches the row at once.
    QCOMPARE(dm()->Settings().AsString(QStringLiteral("ServerAdd")), QStringLiteral("mail 1.example"));
    // Text set without typing reaches the row as well.
    dialog.dbmReciepts->setPlainText(QStringLiteral("a@example.org\nb@example.org"));
    QCOMPARE(dm()->Settings().AsString(QStringLiteral("EmailRecipients")),
             QStringLiteral("a@example.org\nb@example.org"));
}

void TstSettings::checkBoxEditsWithoutApply()
{
    TfSettings dialog;
    dialog.show();
    QTest::mouseClick(dialog.dbcAutoStartAgent, Qt::LeftButton);
    QVERIFY(!dialog.dbcAutoStartAgent->isChecked());
    QVERIFY(dm()->dsSettingsEdit);
    // A check box puts the row into edit state without offering Apply.
    QVERIFY(!dialog.acApply->isEnabled());
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(stored(QStringLiteral("AutoStartAgent")).toInt(), 0);
    // The unchecked value survives reopening the file.
    restart();
    QVERIFY(!dm()->Settings().AsBoolean(QStringLiteral("AutoStartAgent")));
}

void TstSettings::screenshots()
{
    // TM_SCREENSHOT_DIR=<folder> under a real X server writes the pictures (the README's come from
    // scripts/screenshots).
    const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("TM_SCREENSHOT_DIR is not set");
    // Fills the e-mail fields so the pictures show a configured dialog.
    exec(QStringLiteral("UPDATE Settings SET ServerAdd = 'smtp.example.org', ServerPort = 587, User = "
                        "'monitor@example.org', Password = 'secret', EmailRecipients = 'noc@example.org'"));
    for (int language : { 0, 1 }) {
        // Each language is stored and the file reopened, so the dialog opens in it.
        exec(QStringLiteral("UPDATE Settings SET Language = %1").arg(language));
        restart();
        TfSettings dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Gives the dialog time to paint before it is grabbed.
        QTest::qWait(200);
        const QString name = language == 0 ? QStringLiteral("settings-pt.png") : QStringLiteral("settings-en.png");
        QVERIFY(dialog.grab().save(QDir(dir).filePath(name)));
    }
}

int main(int argc, char** argv)
{
    // A regional format with a two-digit year: the "Start at" times must not depend on reading it back.
    qputenv("LC_ALL", "en_US.UTF-8");
    // Both are set before QApplication is built, so the locale it takes from the environment uses
    // them.
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    TstSettings test;
    // A hand-written main instead of QTEST_MAIN, so the environment is set before the application
    // exists.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uSettings.moc"
