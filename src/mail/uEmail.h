#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <atomic>

enum class TSmtpSecurity
{
    Auto, // STARTTLS when the server offers it, otherwise as None
    None, // plain SMTP, LOGIN only
    StartTls, // plain greeting, then STARTTLS before authenticating
    Tls, // TLS from the first byte
    Invalid // a stored value the program does not know: nothing is sent
};

// The stored option's text ("auto", "none", "starttls", "tls"); anything else reads as Invalid, never as plain.
TSmtpSecurity SmtpSecurityOf(const QString& text);

// What one sending needs from the settings row, read by the caller at the moment of sending.
struct TEmailSettings
{
    QString ServerAdd;
    quint16 ServerPort = 0;
    QString User; // login name and the sender's address
    QString Password;
    QString Proxy; // empty: connect directly
    quint16 ProxyPort = 0;
    QString ProxyUser;
    QString ProxyPass;
    QString EmailRecipients; // RFC 5322 address list; line breaks separate addresses too
    TSmtpSecurity Security = TSmtpSecurity::None;
    QString SecurityText; // the stored value, named when it is refused
};

struct TMailMessage
{
    QString Subject;
    QString Body; // text/plain, UTF-8; may be empty
    QString AttachmentPath; // empty: no attachment, unless AttachmentName is set
    // An attachment given as content (a queued report keeps its bytes): used when AttachmentName is not empty.
    QString AttachmentName = {};
    QByteArray AttachmentContent = {};
    // Empty: the recipients of the settings. Otherwise these alone (the rest of a message partly delivered).
    QString Recipients = {};
};

struct TMailOutcome
{
    bool Ok = false;
    QString Error; // one log line in the operator's language; empty on success
    QString LastReply; // the server's last reply, for the operator to see; may be empty
    // The failure may pass: the server could not be reached, timed out or answered 4xx. False for 5xx, a
    // rejected certificate, a refused login and everything refused before connecting.
    bool Retry = false;
    // Recipients the server put off with 4xx while others took the message: only these are to be tried again.
    QStringList RetryRecipients;
    // The server's offer as far as the dialogue saw it ("STARTTLS", "AUTH LOGIN"), for the test sending.
    bool OffersStartTls = false;
    bool Encrypted = false; // the message or the failure came over TLS
};

struct TMailAddress
{
    QString Name; // display name, unquoted; may be empty
    QString Address;
};

// Reads an address list: bare addresses and `Name <address>` forms separated by commas, semicolons or line
// breaks; quoted names may hold those separators. Throws EMonitorError on the first element that is no address
// (malformed, no "@", a blank, a line break or NUL), with that element as its message, control characters shown.
QList<TMailAddress> ParseAddressList(const QString& text);

// Time allowed for connecting and for each reply of the server or the proxy, and for a whole sending.
inline constexpr int DefaultEmailTimeoutMs = 30000;
inline constexpr int DefaultEmailDeadlineMs = 60000;

struct TSendControl
{
    int StepTimeoutMs = DefaultEmailTimeoutMs;
    int DeadlineMs = DefaultEmailDeadlineMs;
    const std::atomic<bool>* Abort = nullptr; // polled every 50 ms; once set, the sending ends at once
};

// The text table copied on the user-interface thread for a sending on another thread: the table may be refilled
// in another language meanwhile.
class TMailTexts
{
public:
    static TMailTexts Current();
    // The copy of the given entry of the table.
    QString operator()(const QString& entry) const { return m_texts.value(&entry); }

private:
    QHash<const QString*, QString> m_texts;
};

// One whole sending, blocking the calling thread until it is over, aborted or past control.DeadlineMs.
TMailOutcome SendMail(const TEmailSettings& settings, const TMailMessage& message, const TMailTexts& texts,
                      const TSendControl& control = {});
Q_DECLARE_METATYPE(TMailOutcome)

// Peer verified against the system store (or the CAs below), for every TLS connection of the senders.
QSslConfiguration VerifiedTlsConfiguration();

// CAs trusted instead of the system store, for tests with a CA of their own; the program never sets any.
void SetExtraCaCertificates(const QList<QSslCertificate>& certificates);
