/*
 * Drives the settings dialog's e-mail security page against a temporary database and a local SMTP
 * test server. init installs Notify handlers that collect error and information messages into
 * m_errors and m_infos, and opens a fresh TempDatabase that the dialog reads and writes; cleanup
 * drops both. initTestCase makes test certificates once and, when that works, adds their CA to the
 * trusted ones so the STARTTLS server is accepted. Tests that need the server or the certificates
 * skip with the stated reason otherwise. fillMailFields types the connection fields as an operator
 * would, so the dialog's edit handlers run, and the send tests then check the busy state, Cancel,
 * the messages and what the server recorded.
 */
#include "settings/uEmailPage.h"

#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uEmail.h"
#include "settings/uSettings.h"
#include "store/uDM.h"
#include "store/uSqlText.h"

#include "SmtpTestServer.h"
#include "TempDatabase.h"
#include "TestCertificates.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Empties the field by editing rather than setText, then sends each character as a key event, so
// the field's filter and edit handlers see typed input.
void type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

} // namespace

class TestEmailPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typedPortProposesSecurity_data();
    void typedPortProposesSecurity();
    void plainPasswordWarning();
    void testSendingUsesTheDialogsValues();
    void testFailureAndCancel();
    void testSaysWhatTheServerOffers();
    void screenshot();

private:
    TEmailSecurityPage* page(TfSettings& dialog) const { return dialog.findChild<TEmailSecurityPage*>(); }
    void fillMailFields(TfSettings& dialog, quint16 port, const QString& security);
    TSmtpServerOptions startTlsServer(const QString& password) const;

    std::unique_ptr<TempDatabase> m_db;
    TestCertificates m_certificates;
    QString m_certificatesMissing;
    QStringList m_errors;
    QStringList m_infos;
};

void TestEmailPage::initTestCase()
{
    // Make returns an empty string on success and otherwise the reason, which later tests pass to
    // QSKIP.
    m_certificatesMissing = m_certificates.Make();
    if (m_certificatesMissing.isEmpty())
        SetExtraCaCertificates(m_certificates.TrustedCa());
}

void TestEmailPage::init()
{
    ApplyLanguageRule(1);
    m_errors.clear();
    m_infos.clear();
    // Every message reported through Notify lands in these lists, which the tests count and
    // compare.
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    Notify::SetInformationHandler([this](const QString& message) { m_infos << message; });
    // A new database per test, so stored options start at their defaults, such as SmtpSecurity
    // "auto".
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(m_db->dm()->Opened());
}

void TestEmailPage::cleanup()
{
    m_db.reset();
    // The handlers capture this, so they are cleared before the next test installs its own.
    Notify::SetErrorHandler(nullptr);
    Notify::SetInformationHandler(nullptr);
}

void TestEmailPage::fillMailFields(TfSettings& dialog, quint16 port, const QString& security)
{
    type(dialog.dbeServer, QStringLiteral("localhost"));
    type(dialog.dbePort, QString::number(port));
    type(dialog.dbeUser, QStringLiteral("monitor@example.test"));
    type(dialog.dbePassword, QStringLiteral("secret"));
    dialog.dbmReciepts->setFocus();
    QTest::keyClicks(dialog.dbmReciepts, QStringLiteral("noc@example.test"));
    QComboBox* combo = page(dialog)->cbSmtpSecurity;
    // setCurrentIndex alone never emits activated, which Qt sends only for a user's choice, so the
    // signal is emitted by hand to run the page's reaction to a pick.
    combo->setCurrentIndex(combo->findData(security));
    emit combo->activated(combo->currentIndex());
}

TSmtpServerOptions TestEmailPage::startTlsServer(const QString& password) const
{
    // A STARTTLS server with the good certificate and the same user that fillMailFields types; the
    // password is the caller's.
    TSmtpServerOptions options;
    options.User = QStringLiteral("monitor@example.test");
    options.Password = password;
    options.Security = QStringLiteral("starttls");
    options.CertFile = m_certificates.CertFile(TestCertificates::Good);
    options.KeyFile = m_certificates.KeyFile();
    return options;
}

void TestEmailPage::typedPortProposesSecurity_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("security");
    QTest::addColumn<bool>("noted");
    // Each row gives the typed port, the security the list should move to, and whether the note
    // explaining the proposal shows.
    QTest::addRow("465") << "465"
                         << "tls" << true;
    QTest::addRow("587") << "587"
                         << "starttls" << true;
    // Port 25 proposes nothing: the list keeps "auto" and no note shows.
    QTest::addRow("25 leaves the choice") << "25"
                                          << "auto" << false;
}

void TestEmailPage::typedPortProposesSecurity()
{
    QFETCH(QString, port);
    QFETCH(QString, security);
    QFETCH(bool, noted);
    TfSettings dialog;
    dialog.show();
    TEmailSecurityPage* p = page(dialog);
    // A new database takes STARTTLS where the server offers it.
    QCOMPARE(p->cbSmtpSecurity->currentData().toString(), QStringLiteral("auto"));
    type(dialog.dbePort, port);
    QCOMPARE(p->cbSmtpSecurity->currentData().toString(), security);
    QCOMPARE(!p->lbSecurityNote->isHidden(), noted);
    // Typing the port counts as a change, so Apply becomes available.
    QCOMPARE(dialog.acApply->isEnabled(), true);
    // Saved with the row.
    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    // Ok stores the proposed security in the Options table.
    QCOMPARE(m_db->dm()->Options->Value(Option::SmtpSecurity), security);
}

void TestEmailPage::plainPasswordWarning()
{
    TfSettings dialog;
    dialog.show();
    TEmailSecurityPage* p = page(dialog);
    p->cbSmtpSecurity->setCurrentIndex(p->cbSmtpSecurity->findData(QStringLiteral("none")));
    emit p->cbSmtpSecurity->activated(p->cbSmtpSecurity->currentIndex());
    QVERIFY(p->lbPlainPassword->isHidden());
    type(dialog.dbePassword, QStringLiteral("secret"));
    // The warning appears only once a password is typed while "none" is chosen.
    QVERIFY(!p->lbPlainPassword->isHidden());
    QCOMPARE(p->lbPlainPassword->text(), txtMailPlainPassword);
    type(dialog.dbePort, QStringLiteral("587"));
    // Port 587 proposes STARTTLS, as in typedPortProposesSecurity, so the plain-password warning
    // goes away.
    QVERIFY(p->lbPlainPassword->isHidden());
    // Cancel puts the stored choice back.
    dialog.reject();
    QCOMPARE(m_db->dm()->Options->Value(Option::SmtpSecurity), QStringLiteral("auto"));
}

void TestEmailPage::testSendingUsesTheDialogsValues()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    SmtpTestServer server;
    TSmtpServerOptions options = startTlsServer(QStringLiteral("secret"));
    // Delayed replies keep the sending running long enough for the busy state to be checked right
    // after the click.
    options.ReplyDelayMs = 200;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));

    TfSettings dialog;
    dialog.show();
    fillMailFields(dialog, server.Port(), QStringLiteral("starttls"));
    TEmailSecurityPage* p = page(dialog);
    dialog.tbSettings->setCurrentIndex(1);
    // Not saved: the test takes the values as they stand.
    QTest::mouseClick(p->btnSendTestEmail, Qt::LeftButton);
    // While sending, the progress bar and Cancel show and the send button is disabled.
    QVERIFY(!p->pbTestBusy->isHidden() && !p->btnCancelTest->isHidden());
    QVERIFY(!p->btnSendTestEmail->isEnabled());
    // Polls with the event loop running for up to 20 s, so the sending can finish in the
    // background.
    QTRY_COMPARE_WITH_TIMEOUT(m_infos.size(), 1, 20000);
    // In the dialog's language, which is the stored one.
    QCOMPARE(m_infos.first(),
             FormatEntry(txtMailTestSent, { QStringLiteral("250 OK: queued") }) + ' ' + txtMailTestUsedStartTls);
    QVERIFY(m_errors.isEmpty());
    QVERIFY(p->pbTestBusy->isHidden() && p->btnSendTestEmail->isEnabled());
    QJsonObject message;
    // Keeps the last "message" event the server recorded.
    for (const QJsonObject& event : server.Events()) {
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("message"))
            message = event;
    }
    QCOMPARE(message.value(QStringLiteral("subject")).toString(), txtMailTestSubject);
    QCOMPARE(message.value(QStringLiteral("body")).toString().trimmed(), txtMailTestBody);
    QCOMPARE(message.value(QStringLiteral("rcpt_tos")).toArray().first().toString(),
             QStringLiteral("noc@example.test"));
    // The disconnect may already be the last event; otherwise the test waits for it.
    QVERIFY(server.Events().last().value(QStringLiteral("event")) == QStringLiteral("disconnect")
            || server.WaitForEvent(QStringLiteral("disconnect")));
    // Nothing was saved by the test.
    QVERIFY(m_db->dm()->dsSettingsEdit);
    QCOMPARE(m_db->dm()->Options->Value(Option::SmtpSecurity), QStringLiteral("auto"));
}

void TestEmailPage::testFailureAndCancel()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    SmtpTestServer silent;
    // The "silent" mode serves here as a sending that hangs.
    QVERIFY2(silent.Start(QStringLiteral("silent")), qPrintable(silent.ErrorText()));
    TfSettings dialog;
    dialog.show();
    fillMailFields(dialog, silent.Port(), QStringLiteral("none"));
    TEmailSecurityPage* p = page(dialog);
    dialog.tbSettings->setCurrentIndex(1);

    // A sending that hangs: Cancel ends it, and no box follows.
    QTest::mouseClick(p->btnSendTestEmail, Qt::LeftButton);
    // Waiting for the connection makes Cancel interrupt an open session rather than one not yet
    // started.
    QVERIFY(silent.WaitForEvent(QStringLiteral("connect")));
    QTest::mouseClick(p->btnCancelTest, Qt::LeftButton);
    QVERIFY(p->btnSendTestEmail->isEnabled() && p->pbTestBusy->isHidden());
    QVERIFY(silent.WaitForEvent(QStringLiteral("disconnect"), 3000));
    // Gives any late queued signal time to post a message, which the next check would catch.
    QTest::qWait(200);
    QVERIFY(m_infos.isEmpty() && m_errors.isEmpty());

    // A refused recipient: the error in a box, before any connection.
    dialog.dbmReciepts->setPlainText(QStringLiteral("noc@example.test\nDATA"));
    QTest::mouseClick(p->btnSendTestEmail, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_errors.size(), 1, 10000);
    QCOMPARE(m_errors.first(),
             FormatEntry(txtMailTestFailed, { FormatEntry(txtMailBadRecipient, { QStringLiteral("DATA") }) }));
    // Only the cancelled attempt connected; the refused recipient opened no connection.
    QCOMPARE(silent.EventNames().count(QStringLiteral("connect")), 1);
}

void TestEmailPage::testSaysWhatTheServerOffers()
{
    if (!SmtpTestServer::Unavailable().isEmpty())
        QSKIP(qPrintable(SmtpTestServer::Unavailable()));
    if (!m_certificatesMissing.isEmpty())
        QSKIP(qPrintable(m_certificatesMissing));
    SmtpTestServer server;
    QVERIFY2(server.Start(startTlsServer(QStringLiteral("secret"))), qPrintable(server.ErrorText()));
    TfSettings dialog;
    dialog.show();
    // The server offers STARTTLS while "none" is chosen, so the result must say what the server
    // offers.
    fillMailFields(dialog, server.Port(), QStringLiteral("none"));
    dialog.tbSettings->setCurrentIndex(1);
    QTest::mouseClick(page(dialog)->btnSendTestEmail, Qt::LeftButton);
    // Either kind of message ends the wait, so a failure shows up in the next check instead of as
    // a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(m_infos.size() + m_errors.size() == 1, 20000);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(' ')));
    QVERIFY2(m_infos.first().endsWith(' ' + txtMailTestOffersStartTls), qPrintable(m_infos.first()));
}

void TestEmailPage::screenshot()
{
    // TM_SCREENSHOT_DIR=docs under a real X server (tests/support/screenshots.sh) writes the picture.
    const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("TM_SCREENSHOT_DIR is not set");
    if (!SmtpTestServer::Unavailable().isEmpty() || !m_certificatesMissing.isEmpty())
        QSKIP("no SMTP server or certificates for the picture");
    SmtpTestServer server;
    QVERIFY2(server.Start(startTlsServer(QStringLiteral("app-password"))), qPrintable(server.ErrorText()));
    // Language 1 gives English texts, matching the "-en" file name; reopening loads the changed
    // row.
    ExecSQL(m_db->dm()->SQLConnection, QStringLiteral("UPDATE Settings SET Language = 1"));
    m_db->Open();
    TfSettings dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    fillMailFields(dialog, server.Port(), QStringLiteral("none"));
    type(dialog.dbePassword, QStringLiteral("app-password"));
    type(dialog.dbePort, QString::number(server.Port()));
    // As the operator would: the submission port proposes STARTTLS (the server itself listens elsewhere).
    type(dialog.dbePort, QStringLiteral("587"));
    type(dialog.dbePort, QString::number(server.Port()));
    dialog.tbSettings->setCurrentIndex(1);
    QTest::mouseClick(page(dialog)->btnSendTestEmail, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_infos.size(), 1, 20000);
    // The handler only collected the text, so the test builds the box that would be shown.
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), m_infos.first(), QMessageBox::Ok,
                    &dialog);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::qWait(300);
    // No window manager draws frames here: the box goes onto the dialog's picture with a frame of its own.
    QPixmap picture = dialog.grab();
    const QPixmap boxPicture = box.grab();
    QPainter painter(&picture);
    // Centred horizontally, with its top edge at half the dialog's height.
    const QPoint at((picture.width() - boxPicture.width()) / 2, picture.height() / 2);
    painter.drawPixmap(at, boxPicture);
    painter.setPen(QPen(Qt::darkGray, 2));
    // Enlarged by one pixel on each side so the frame surrounds the box instead of covering its
    // edge.
    painter.drawRect(QRect(at, boxPicture.size()).adjusted(-1, -1, 1, 1));
    painter.end();
    QVERIFY(picture.save(QDir(dir).filePath(QStringLiteral("settings-email-en.png"))));
}

QTEST_MAIN(TestEmailPage)
#include "tst_uEmailPage.moc"
