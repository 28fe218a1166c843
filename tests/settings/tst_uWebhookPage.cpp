/*
 * Tests the webhook tab of the settings dialog against a local HTTP test server and a temporary
 * database. init gives each test a fresh TempDatabase and Notify handlers that record every error,
 * information and destructive-confirm question in member lists, and cleanup drops both. One test
 * types the URL, kind and token, sends a test call, checks the request the server got and then
 * what OK stores. The other checks the outbox line of the same page.
 */
#include "settings/uWebhookPage.h"

#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uOutbox.h"
#include "settings/uSettings.h"
#include "store/uDM.h"
#include "store/uOptions.h"

#include "HttpTestServer.h"
#include "SmtpTestServer.h"
#include "TempDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

// Selecting and deleting first makes the keystrokes replace the old text instead of adding to it.
// Typing key by key raises the edit signals an operator's typing does, which setText would not.
void type(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

} // namespace

class TestWebhookPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void testCallUsesTheDialogsValuesAndOkSavesThem();
    void outboxLineCountsAndDiscards();

private:
    TWebhookPage* page(TfSettings& dialog) const { return dialog.findChild<TWebhookPage*>(); }

    std::unique_ptr<TempDatabase> m_db;
    QStringList m_errors;
    QStringList m_infos;
    QStringList m_questions;
};

void TestWebhookPage::init()
{
    m_errors.clear();
    m_infos.clear();
    m_questions.clear();
    Notify::SetErrorHandler([this](const QString& message) { m_errors << message; });
    Notify::SetInformationHandler([this](const QString& message) { m_infos << message; });
    // Answers yes to every destructive question, so the discard goes ahead while its text is still
    // recorded.
    Notify::SetDestructiveConfirmHandler([this](const QString& message) {
        m_questions << message;
        return true;
    });
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(m_db->dm()->Opened());
    ApplyLanguageRule(1);
}

void TestWebhookPage::cleanup()
{
    m_db.reset();
    Notify::SetErrorHandler(nullptr);
    Notify::SetInformationHandler(nullptr);
    Notify::SetDestructiveConfirmHandler(nullptr);
}

void TestWebhookPage::testCallUsesTheDialogsValuesAndOkSavesThem()
{
    HttpTestServer http;
    QVERIFY2(http.Start(), qPrintable(http.ErrorText()));
    TfSettings dialog;
    dialog.show();
    dialog.tbSettings->setCurrentIndex(1);
    TWebhookPage* p = page(dialog);
    QVERIFY(p->lbWebhookBadUrl->isHidden());
    QVERIFY(!p->btnWebhookTest->isEnabled());

    // An ftp URL is refused: the label shows it inside its message and Test stays off.
    type(p->edWebhookUrl, QStringLiteral("ftp://127.0.0.1/alerts"));
    QVERIFY(!p->lbWebhookBadUrl->isHidden());
    QCOMPARE(p->lbWebhookBadUrl->text(), FormatEntry(txtWebhookBadUrl, { QStringLiteral("ftp://127.0.0.1/alerts") }));
    QVERIFY(!p->btnWebhookTest->isEnabled());

    type(p->edWebhookUrl, http.Url(QStringLiteral("/ok")));
    QVERIFY(p->lbWebhookBadUrl->isHidden());
    p->cbWebhookKind->setCurrentIndex(p->cbWebhookKind->findData(QStringLiteral("ntfy")));
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
    // emitted by hand for the page to take the new kind.
    emit p->cbWebhookKind->activated(p->cbWebhookKind->currentIndex());
    type(p->edWebhookToken, QStringLiteral("tk_secret"));
    QTest::mouseClick(p->btnWebhookTest, Qt::LeftButton);
    // The call runs in the background; one notice, information or error, marks its end, and the
    // wait for it lasts up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_infos.size() + m_errors.size() == 1, 15000);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(' ')));
    const auto requests = http.Requests();
    QCOMPARE(requests.size(), 1);
    // The token goes out as a Bearer authorization header, the test title as a title header and
    // the test message as the body.
    QCOMPARE(requests.first().Headers.value("authorization").toString(), QStringLiteral("Bearer tk_secret"));
    QCOMPARE(requests.first().Headers.value("title").toString(), txtWebhookTestTitle);
    QCOMPARE(QString::fromUtf8(requests.first().Body), txtWebhookTestMessage);

    QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    const TOptions& options = *m_db->dm()->Options;
    QCOMPARE(options.Value(Option::WebhookUrl), http.Url(QStringLiteral("/ok")));
    QCOMPARE(options.Value(Option::WebhookKind), QStringLiteral("ntfy"));
    QCOMPARE(options.Value(Option::WebhookToken), QStringLiteral("tk_secret"));
}

void TestWebhookPage::outboxLineCountsAndDiscards()
{
    TEmailSettings nowhere;
    nowhere.ServerAdd = QStringLiteral("127.0.0.1");
    // A free local port with nothing listening behind it, so both alerts stay queued.
    nowhere.ServerPort = FreeLocalPort();
    nowhere.User = QStringLiteral("monitor@example.test");
    nowhere.EmailRecipients = QStringLiteral("noc@example.test");
    TOutbox outbox(m_db->dm()->SQLConnection, m_db->dm()->Options, [nowhere] { return nowhere; });
    outbox.Start();
    outbox.EnqueueAlerts(QStringLiteral("one"), QStringLiteral("body"), true, {});
    outbox.EnqueueAlerts(QStringLiteral("two"), QStringLiteral("body"), true, {});

    TfSettings dialog;
    dialog.show();
    dialog.tbSettings->setCurrentIndex(1);
    TWebhookPage* p = page(dialog);
    QCOMPARE(p->lbOutboxWaiting->text(), FormatEntry(txtOutboxWaiting, { 2 }));
    QVERIFY(p->btnOutboxDiscard->isEnabled());
    // Waits until no send attempt is running, so the discard does not meet one.
    QTRY_VERIFY(!outbox.Sending());
    QTest::mouseClick(p->btnOutboxDiscard, Qt::LeftButton);
    QCOMPARE(m_questions, QStringList{ FormatEntry(txtOutboxConfirmDiscard, { 2 }) });
    QCOMPARE(outbox.Count(), 0);
    QCOMPARE(p->lbOutboxWaiting->text(), FormatEntry(txtOutboxWaiting, { 0 }));
    QVERIFY(!p->btnOutboxDiscard->isEnabled() && !p->btnOutboxSendNow->isEnabled());
}

QTEST_MAIN(TestWebhookPage)
#include "tst_uWebhookPage.moc"
