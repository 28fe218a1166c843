/*
 * Adds the e-mail security controls to the settings dialog and runs test sendings. The widgets are
 * children of the dialog, and AddRows places them into a form the dialog supplies. The dialog
 * binds cbSmtpSecurity to its stored option, while this object reacts to the dialog's port and
 * password fields. A test goes through its own TMailer: sendTest records the sending's id, and
 * testFinished accepts only the outcome with that id. setBusy(false) clears the id, so a cancelled
 * or finished test lets the next one start.
 */
#include "settings/uEmailPage.h"

#include "common/uError.h"
#include "common/uNotify.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "mail/uMailer.h"
#include "settings/uSettings.h"
#include "store/uDM.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

TEmailSecurityPage::TEmailSecurityPage(TfSettings* dialog)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_mailer(new TMailer(this))
{
    lbSmtpSecurity = new QLabel(dialog);
    cbSmtpSecurity = new QComboBox(dialog);
    cbSmtpSecurity->setObjectName(QStringLiteral("cbSmtpSecurity"));
    // The item data are the stored values. ApplyLanguage sets the captions by index, so its four
    // captions must stay in this order.
    for (const char* value : { "auto", "none", "starttls", "tls" })
        cbSmtpSecurity->addItem(QString(), QString::fromLatin1(value));
    lbSecurityNote = new QLabel(dialog);
    lbSecurityNote->setObjectName(QStringLiteral("lbSecurityNote"));
    lbPlainPassword = new QLabel(dialog);
    lbPlainPassword->setObjectName(QStringLiteral("lbPlainPassword"));
    for (QLabel* label : { lbSecurityNote, lbPlainPassword }) {
        label->setWordWrap(true);
        label->hide();
    }
    btnSendTestEmail = new QPushButton(dialog);
    btnSendTestEmail->setObjectName(QStringLiteral("btnSendTestEmail"));
    btnSendTestEmail->setAutoDefault(false);
    pbTestBusy = new QProgressBar(dialog);
    // A range of 0..0 turns the bar into an endless busy indicator.
    pbTestBusy->setRange(0, 0);
    pbTestBusy->setTextVisible(false);
    btnCancelTest = new QPushButton(dialog);
    btnCancelTest->setObjectName(QStringLiteral("btnCancelTest"));
    btnCancelTest->setAutoDefault(false);
    setBusy(false);

    connect(dialog->dbePort, &QLineEdit::textEdited, this, &TEmailSecurityPage::portEdited);
    connect(dialog->dbePassword, &QLineEdit::textChanged, this, &TEmailSecurityPage::updateWarning);
    connect(cbSmtpSecurity, &QComboBox::currentIndexChanged, this, &TEmailSecurityPage::updateWarning);
    connect(btnSendTestEmail, &QPushButton::clicked, this, &TEmailSecurityPage::sendTest);
    // Clearing the id through setBusy makes testFinished ignore any outcome the aborted sending
    // still reports.
    connect(btnCancelTest, &QPushButton::clicked, this, [this] {
        m_mailer->AbortAll();
        setBusy(false);
    });
    connect(m_mailer, &TMailer::Finished, this, &TEmailSecurityPage::testFinished);
    // The fields are filled without signals once the dialog is built: look again when it shows.
    dialog->installEventFilter(this);
}

void TEmailSecurityPage::AddRows(QFormLayout* form)
{
    form->addRow(lbSecurityNote);
    form->addRow(lbPlainPassword);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(btnSendTestEmail);
    testRow->addWidget(pbTestBusy, 1);
    testRow->addWidget(btnCancelTest);
    form->addRow(testRow);
}

void TEmailSecurityPage::ApplyLanguage()
{
    lbSmtpSecurity->setText(txtMailSecurity);
    const QString* items[]
        = { &txtMailSecurityAuto, &txtMailSecurityNone, &txtMailSecurityStartTls, &txtMailSecurityTls };
    for (int i = 0; i < cbSmtpSecurity->count(); ++i)
        cbSmtpSecurity->setItemText(i, *items[i]);
    lbPlainPassword->setText(txtMailPlainPassword);
    btnSendTestEmail->setText(txtMailTestButton);
    btnCancelTest->setText(txtCancel);
    lbSecurityNote->clear();
    lbSecurityNote->hide();
}

bool TEmailSecurityPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dialog && event->type() == QEvent::Show)
        updateWarning();
    return QObject::eventFilter(watched, event);
}

// The usual ports of the two TLS set-ups propose their security; the operator may pick another afterwards.
void TEmailSecurityPage::portEdited(const QString& text)
{
    const QString port = text.trimmed();
    const QString proposed = port == QLatin1String("465") ? QStringLiteral("tls")
        : port == QLatin1String("587")                    ? QStringLiteral("starttls")
                                                          : QString();
    const int index = cbSmtpSecurity->findData(proposed);
    // Port 465 proposes "tls" and 587 proposes "starttls". Any other port finds no item and leaves
    // the choice alone, as does a port whose proposal is already selected.
    if (index < 0 || index == cbSmtpSecurity->currentIndex())
        return;
    cbSmtpSecurity->setCurrentIndex(index);
    // A selection made from code emits no activated signal, so the dialog's binding would not
    // notice it; the row is put into edit here instead.
    m_dialog->OnChangeData(cbSmtpSecurity);
    lbSecurityNote->setText(FormatEntry(
        txtMailSecurityProposed,
        { port.toInt(), proposed == QLatin1String("tls") ? QStringLiteral("TLS") : QStringLiteral("STARTTLS") }));
    lbSecurityNote->show();
}

void TEmailSecurityPage::updateWarning()
{
    const bool plain = cbSmtpSecurity->currentData().toString() == QLatin1String("none");
    // The warning shows only while the security is "none" and a password is typed.
    lbPlainPassword->setVisible(plain && !m_dialog->dbePassword->text().isEmpty());
}

void TEmailSecurityPage::sendTest()
{
    // Only one test runs at a time; a click while one is under way is ignored.
    if (m_testId != 0)
        return;
    try {
        // The row holds what the dialog shows, saved or not; the security is saved with it, so take the combo's.
        TEmailSettings settings = EmailSettingsOf(*fDM);
        settings.SecurityText = cbSmtpSecurity->currentData().toString();
        settings.Security = SmtpSecurityOf(settings.SecurityText);
        m_testId = m_mailer->Send(settings, { txtMailTestSubject, txtMailTestBody, QString() });
        setBusy(true);
    } catch (const EMonitorError& e) {
        Notify::ShowError(FormatEntry(txtMailTestFailed, { e.Message() }));
    }
}

void TEmailSecurityPage::testFinished(quint64 id, const TMailOutcome& outcome)
{
    if (id != m_testId)
        return;
    setBusy(false);
    // What the server offered, so that the operator can choose the security it allows.
    QString offer;
    // If STARTTLS was offered, the note says it was used when the link ended up encrypted, and
    // only offered otherwise. If it was not offered, a successful plain sending reports that the
    // server has none; an encrypted or failed sending adds no note.
    if (outcome.OffersStartTls)
        offer = outcome.Encrypted ? txtMailTestUsedStartTls : txtMailTestOffersStartTls;
    else if (outcome.Ok && !outcome.Encrypted)
        offer = txtMailTestNoStartTls;
    const QString note = offer.isEmpty() ? QString() : QLatin1Char(' ') + offer;
    if (outcome.Ok)
        Notify::ShowInformation(FormatEntry(txtMailTestSent, { outcome.LastReply }) + note);
    else
        Notify::ShowError(FormatEntry(txtMailTestFailed, { outcome.Error }) + note);
}

void TEmailSecurityPage::setBusy(bool busy)
{
    // Only leaving the busy state clears the id; going busy keeps the one sendTest has just
    // stored.
    if (!busy)
        m_testId = 0;
    btnSendTestEmail->setEnabled(!busy);
    pbTestBusy->setVisible(busy);
    btnCancelTest->setVisible(busy);
}
