/*
 * Builds and drives the webhook and outbox group on the settings dialog's options page. The
 * constructor creates every widget as a child of the dialog and connects the signals. The dialog
 * then binds the option controls and calls AddRows for the remaining ones, and ApplyLanguage fills
 * in every caption. checkUrl keeps the refusal label and the Test button in step with the URL
 * text; sendTest starts a test call with the values currently in the dialog, and testFinished
 * reports how it went. showCount copies the outbox's waiting count into the label, the button
 * states and m_waiting, which the discard confirmation quotes.
 */
#include "settings/uWebhookPage.h"

#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uOutbox.h"
#include "mail/uWebhook.h"
#include "settings/uSettings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

// Because the page's parent is the dialog, the page, and with it the test object, is deleted
// together with the dialog.
TWebhookPage::TWebhookPage(TfSettings* dialog)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_test(new TWebhookTest(this))
{
    const auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    lbWebhookUrl = new QLabel(dialog);
    edWebhookUrl = named(new QLineEdit(dialog), "edWebhookUrl");
    lbWebhookKind = new QLabel(dialog);
    cbWebhookKind = named(new QComboBox(dialog), "cbWebhookKind");
    // The captions stay empty here; ApplyLanguage sets them by index, so this order must match its
    // items array.
    for (const char* value : { "generic", "ntfy", "gotify" })
        cbWebhookKind->addItem(QString(), QString::fromLatin1(value));
    lbWebhookToken = new QLabel(dialog);
    edWebhookToken = named(new QLineEdit(dialog), "edWebhookToken");
    edWebhookToken->setEchoMode(QLineEdit::Password);
    lbWebhookBadUrl = named(new QLabel(dialog), "lbWebhookBadUrl");
    lbWebhookBadUrl->setWordWrap(true);
    lbWebhookBadUrl->hide();
    btnWebhookTest = named(new QPushButton(dialog), "btnWebhookTest");
    // Without auto-default these buttons never become the dialog's default button, so pressing
    // Enter in a field does not start a test, a send or a discard.
    btnWebhookTest->setAutoDefault(false);
    lbOutboxKeepHours = new QLabel(dialog);
    seOutboxKeepHours = named(new QSpinBox(dialog), "seOutboxKeepHours");
    lbOutboxWaiting = named(new QLabel(dialog), "lbOutboxWaiting");
    btnOutboxSendNow = named(new QPushButton(dialog), "btnOutboxSendNow");
    btnOutboxSendNow->setAutoDefault(false);
    btnOutboxDiscard = named(new QPushButton(dialog), "btnOutboxDiscard");
    btnOutboxDiscard->setAutoDefault(false);

    connect(edWebhookUrl, &QLineEdit::textChanged, this, &TWebhookPage::checkUrl);
    connect(btnWebhookTest, &QPushButton::clicked, this, &TWebhookPage::sendTest);
    connect(m_test, &TWebhookTest::Finished, this, &TWebhookPage::testFinished);

    // The dialog may be opened where no outbox runs (tests, a database that did not open): the line stays hidden.
    TOutbox* outbox = TOutbox::Current();
    for (QWidget* w : std::initializer_list<QWidget*>{ lbOutboxWaiting, btnOutboxSendNow, btnOutboxDiscard })
        w->setVisible(outbox != nullptr);
    if (outbox) {
        connect(outbox, &TOutbox::CountChanged, this, &TWebhookPage::showCount);
        connect(btnOutboxSendNow, &QPushButton::clicked, outbox, &TOutbox::SendNow);
        // The confirmation quotes m_waiting, which is the count last shown by showCount.
        connect(btnOutboxDiscard, &QPushButton::clicked, this, [this, outbox] {
            if (Notify::ConfirmDestructive(FormatEntry(txtOutboxConfirmDiscard, { m_waiting })))
                outbox->Discard();
        });
        // Read after CountChanged is connected, so no change is missed; the showCount call in
        // ApplyLanguage turns it into the label text.
        m_waiting = outbox->Count();
    }
}

void TWebhookPage::AddRows(QFormLayout* form)
{
    form->addRow(lbWebhookBadUrl);
    form->addRow(btnWebhookTest);
    auto* outboxRow = new QHBoxLayout;
    outboxRow->addWidget(lbOutboxWaiting, 1);
    outboxRow->addWidget(btnOutboxSendNow);
    outboxRow->addWidget(btnOutboxDiscard);
    form->addRow(outboxRow);
}

void TWebhookPage::ApplyLanguage()
{
    lbWebhookUrl->setText(txtWebhookUrl);
    lbWebhookKind->setText(txtWebhookKind);
    const QString items[] = { txtWebhookKindGeneric, QStringLiteral("ntfy"), QStringLiteral("Gotify") };
    for (int i = 0; i < cbWebhookKind->count(); ++i)
        cbWebhookKind->setItemText(i, items[i]);
    lbWebhookToken->setText(txtWebhookToken);
    btnWebhookTest->setText(txtWebhookTestButton);
    lbOutboxKeepHours->setText(txtOptOutboxKeepHours);
    btnOutboxSendNow->setText(txtOutboxSendNow);
    btnOutboxDiscard->setText(txtOutboxDiscard);
    // Both are re-run so that the count line and any refusal message are rebuilt with the texts
    // now in use.
    showCount(m_waiting);
    checkUrl();
}

void TWebhookPage::checkUrl()
{
    const QString url = edWebhookUrl->text().trimmed();
    // An empty URL is not refused: no message is shown, but the Test button stays disabled.
    const QString refusal = url.isEmpty() ? QString() : WebhookUrlRefusal(url);
    lbWebhookBadUrl->setText(refusal);
    lbWebhookBadUrl->setVisible(!refusal.isEmpty());
    // A running test keeps the button off; testFinished calls this again once the call is over.
    btnWebhookTest->setEnabled(!url.isEmpty() && refusal.isEmpty() && !m_test->Busy());
}

void TWebhookPage::sendTest()
{
    // Ignores a second click while a call is still running.
    if (m_test->Busy())
        return;
    TWebhookEvent event;
    event.Event = event.State = event.Previous = QStringLiteral("test");
    event.Title = txtWebhookTestTitle;
    event.Message = txtWebhookTestMessage;
    // The URL is trimmed as it is in checkUrl, but the token is sent exactly as typed; the values
    // come from the dialog's fields, not from the saved options.
    m_test->Start({ edWebhookUrl->text().trimmed(), cbWebhookKind->currentData().toString(), edWebhookToken->text() },
                  event);
    // Stays disabled until testFinished re-runs checkUrl.
    btnWebhookTest->setEnabled(false);
}

void TWebhookPage::testFinished(const TWebhookOutcome& outcome)
{
    checkUrl();
    if (outcome.Ok)
        Notify::ShowInformation(FormatEntry(txtWebhookTestSent, { QString::number(outcome.Status) }));
    else
        Notify::ShowError(FormatEntry(txtWebhookTestFailed, { outcome.Error }));
}

void TWebhookPage::showCount(int waiting)
{
    m_waiting = waiting;
    lbOutboxWaiting->setText(FormatEntry(txtOutboxWaiting, { waiting }));
    // Send now and Discard are enabled only while at least one message is waiting.
    btnOutboxSendNow->setEnabled(waiting > 0);
    btnOutboxDiscard->setEnabled(waiting > 0);
}
