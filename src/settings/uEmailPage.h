#pragma once

#include <QObject>

class QComboBox;
class QFormLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class TfSettings;
class TMailer;
struct TMailOutcome;

// The e-mail group of the settings dialog's options page: the connection security, a warning while the password
// would travel unencrypted, and a test sending with the values in the dialog, saved or not.
class TEmailSecurityPage : public QObject
{
    Q_OBJECT

public:
    // The dialog binds cbSmtpSecurity to its option, then calls AddRows.
    explicit TEmailSecurityPage(TfSettings* dialog);
    void AddRows(QFormLayout* form);
    void ApplyLanguage();

    QLabel* lbSmtpSecurity;
    QComboBox* cbSmtpSecurity; // item data: the stored value
    QLabel* lbSecurityNote; // says when a typed port changed the security
    QLabel* lbPlainPassword;
    QPushButton* btnSendTestEmail;
    QProgressBar* pbTestBusy;
    QPushButton* btnCancelTest;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void portEdited(const QString& text);
    void updateWarning();
    void sendTest();
    void testFinished(quint64 id, const TMailOutcome& outcome);
    void setBusy(bool busy);

    TfSettings* m_dialog;
    TMailer* m_mailer;
    quint64 m_testId = 0; // the test sending under way; 0: none
};
