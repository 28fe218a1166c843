#pragma once

#include <QObject>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TfSettings;
class TWebhookTest;
struct TWebhookOutcome;

// The webhook and outbox group of the settings dialog's options page: the webhook's URL, kind and token with a
// test call made with the values in the dialog, saved or not; how many messages wait in the outbox, with
// "Send now" and "Discard".
class TWebhookPage : public QObject
{
    Q_OBJECT

public:
    // The dialog binds edWebhookUrl, cbWebhookKind, edWebhookToken and seOutboxKeepHours to their options, then
    // calls AddRows.
    explicit TWebhookPage(TfSettings* dialog);
    void AddRows(QFormLayout* form);
    void ApplyLanguage();

    QLabel* lbWebhookUrl;
    QLineEdit* edWebhookUrl;
    QLabel* lbWebhookKind;
    QComboBox* cbWebhookKind; // item data: the stored value
    QLabel* lbWebhookToken;
    QLineEdit* edWebhookToken;
    QLabel* lbWebhookBadUrl; // shown while the URL is no http(s) address
    QPushButton* btnWebhookTest;
    QLabel* lbOutboxKeepHours;
    QSpinBox* seOutboxKeepHours;
    QLabel* lbOutboxWaiting;
    QPushButton* btnOutboxSendNow;
    QPushButton* btnOutboxDiscard;

private:
    void checkUrl();
    void sendTest();
    void testFinished(const TWebhookOutcome& outcome);
    void showCount(int waiting);

    TfSettings* m_dialog;
    TWebhookTest* m_test;
    int m_waiting = 0;
};
