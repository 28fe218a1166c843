#include "mail/uEmail.h"

#include "common/uError.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QMimeDatabase>
#include <QMutex>
#include <QPair>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace {

const QByteArray CRLF = QByteArrayLiteral("\r\n");

// RFC 5321's limit on a path; with it every address header line stays within 998 octets.
constexpr qsizetype MaxAddressOctets = 254;

// Bounds on what a misbehaving peer may make us buffer for one reply.
constexpr qsizetype MaxReplyLineLength = 64 * 1024;
constexpr int MaxReplyLines = 1000;

bool HasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// Shows control characters of a refused value without breaking the log line.
QString Visible(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A reply line or status line of a peer, made safe for one line of the log.
QString PeerText(const QByteArray& line)
{
    QString text = QString::fromUtf8(line.left(500));
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text.trimmed();
}

QString SecondsText(int ms)
{
    return QString::number(ms / 1000.0);
}

// ---------------------------------------------------------------------------------------------------------------
// Address list

TMailAddress ParseElement(const QString& element)
{
    // The message is the refused recipient itself; the caller words the log line.
    const auto notAnAddress = [&] { return EMonitorError(Visible(element.trimmed())); };
    if (HasLineBreakOrNul(element))
        throw notAnAddress();

    QString raw; // the element with quotes kept and comments dropped, for the bare form
    QString phrase; // the text before '<', unquoted: the display name
    QString angle; // the text between '<' and '>', quotes kept
    bool inQuote = false, inAngle = false, hasAngle = false, closedAngle = false;
    int commentDepth = 0;
    for (qsizetype i = 0; i < element.size(); ++i) {
        const QChar c = element.at(i);
        if (commentDepth > 0) {
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == QLatin1Char('('))
                ++commentDepth;
            else if (c == QLatin1Char(')'))
                --commentDepth;
            continue;
        }
        if (inQuote) {
            QString kept(c);
            if (c == QLatin1Char('\\') && i + 1 < element.size())
                kept += element.at(++i);
            else if (c == QLatin1Char('"'))
                inQuote = false;
            raw += kept;
            if (inAngle)
                angle += kept;
            else if (c != QLatin1Char('"'))
                phrase += kept.back();
            continue;
        }
        if (c == QLatin1Char('(')) {
            commentDepth = 1;
        } else if (closedAngle) {
            if (!c.isSpace())
                throw notAnAddress();
        } else if (c == QLatin1Char('"')) {
            inQuote = true;
            raw += c;
            if (inAngle)
                angle += c;
        } else if (inAngle) {
            if (c == QLatin1Char('<'))
                throw notAnAddress();
            if (c == QLatin1Char('>')) {
                inAngle = false;
                closedAngle = true;
            } else {
                angle += c;
            }
        } else if (c == QLatin1Char('<')) {
            inAngle = hasAngle = true;
        } else if (c == QLatin1Char('>')) {
            throw notAnAddress();
        } else {
            raw += c;
            phrase += c;
        }
    }
    if (inQuote || inAngle || commentDepth > 0)
        throw notAnAddress();

    TMailAddress address;
    if (hasAngle) {
        address.Name = phrase.simplified();
        address.Address = angle.trimmed();
    } else {
        address.Address = raw.trimmed();
    }
    // Blanks are allowed only inside a quoted local part; a domain must follow the last unquoted "@".
    bool quoted = false;
    qsizetype at = -1;
    for (qsizetype i = 0; i < address.Address.size(); ++i) {
        const QChar c = address.Address.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c.isSpace())
            throw notAnAddress();
        else if (!quoted && c == QLatin1Char('@'))
            at = i;
    }
    if (at <= 0 || at == address.Address.size() - 1 || address.Address.mid(at + 1).contains(QLatin1Char('"')))
        throw notAnAddress();
    return address;
}

// ---------------------------------------------------------------------------------------------------------------
// Message composition

bool IsPlainHeaderText(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// RFC 2047 encoded words separated by blanks, where Folded may break the line; no character's UTF-8 bytes are
// split between two words.
QByteArray EncodedWords(const QString& text)
{
    constexpr qsizetype MaxChunk = 39; // 52 Base64 characters: a word of 64, "Subject: " and one fits a line
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        i += length - 1;
        if (chunk.size() + bytes.size() > MaxChunk) {
            words << chunk;
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << chunk;
    QByteArray out;
    for (const QByteArray& word : words) {
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + word.toBase64() + "?=";
    }
    return out;
}

// Unstructured header text (the subject): as it is when plain ASCII of a sane length, encoded otherwise.
QByteArray HeaderText(const QString& text)
{
    if (IsPlainHeaderText(text) && text.size() <= 900)
        return text.toLatin1();
    return EncodedWords(text);
}

QByteArray QuotedString(const QString& text)
{
    QByteArray out = "\"";
    for (char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray DisplayName(const QString& name)
{
    // A quoted string folds only at its blanks; a run too long for one line goes as encoded words.
    qsizetype run = 0, longestRun = 0;
    for (QChar c : name) {
        run = c == QLatin1Char(' ') ? 0 : run + 1;
        longestRun = std::max(longestRun, run);
    }
    if (!IsPlainHeaderText(name) || longestRun > 900)
        return EncodedWords(name);
    static const QByteArray atextSpecials = QByteArrayLiteral("!#$%&'*+-/=?^_`{|}~ ");
    for (QChar c : name) {
        if (!c.isLetterOrNumber() && !atextSpecials.contains(char(c.unicode())))
            return QuotedString(name);
    }
    return name.toLatin1();
}

QByteArray AddressHeader(const QList<TMailAddress>& addresses)
{
    QByteArray out;
    for (const TMailAddress& address : addresses) {
        if (!out.isEmpty())
            out += ", ";
        out += address.Name.isEmpty() ? address.Address.toUtf8()
                                      : DisplayName(address.Name) + " <" + address.Address.toUtf8() + '>';
    }
    return out;
}

// A header line broken before blanks to keep lines within 76 characters where it can. Unfolding removes only
// the CR LF, so a break before a blank changes nothing, even inside a quoted string.
QByteArray Folded(const QByteArray& header)
{
    QByteArray out;
    qsizetype lineStart = 0;
    bool lineHasText = false;
    const QList<QByteArray> words = header.split(' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i > 0) {
            if (lineHasText && out.size() - lineStart + 1 + words.at(i).size() > 76) {
                out += CRLF;
                lineStart = out.size();
                lineHasText = false;
            }
            out += ' ';
        }
        out += words.at(i);
        lineHasText = lineHasText || !words.at(i).isEmpty();
    }
    return out + CRLF;
}

// The Content-Type and Content-Disposition parameters naming the attachment; control characters cannot come
// through. A non-ASCII name goes as RFC 2231 for the disposition and as encoded words for older readers.
QPair<QByteArray, QByteArray> FileNameParameters(const QString& fileName)
{
    // Short enough for one header line in either form.
    QString name = fileName.size() > 100 ? fileName.left(90) + fileName.right(10) : fileName;
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    if (IsPlainHeaderText(name))
        return { "name=" + QuotedString(name), "filename=" + QuotedString(name) };
    return { "name=\"" + EncodedWords(name) + '"', "filename*=UTF-8''" + name.toUtf8().toPercentEncoding() };
}

QByteArray LocalHostName()
{
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty() || name.size() > 64)
        return QByteArrayLiteral("localhost");
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            return QByteArrayLiteral("localhost");
    }
    return name.toLatin1();
}

void AppendBase64Lines(QByteArray& message, const QByteArray& content)
{
    const QByteArray encoded = content.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        message += encoded.mid(i, 76) + CRLF;
}

// Headers of the text part; in a message without attachment they are the message's own.
QByteArray TextPartHeaders()
{
    return "Content-Type: text/plain; charset=UTF-8" + CRLF + "Content-Transfer-Encoding: base64" + CRLF;
}

struct TAttachment
{
    QString FileName;
    QString ContentType;
    QByteArray Content;
};

// A message without attachment is one text part; otherwise multipart, the text (when there is one) first.
QByteArray ComposeMessage(const QString& from, const QList<TMailAddress>& to, const QString& subject,
                          const QString& body, const TAttachment* attachment)
{
    QByteArray message;
    message += Folded("From: " + from.toUtf8());
    message += Folded("To: " + AddressHeader(to));
    message += Folded("Subject: " + HeaderText(subject));
    message += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + CRLF;
    message
        += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + LocalHostName() + '>' + CRLF;
    message += "MIME-Version: 1.0" + CRLF;
    if (!attachment) {
        message += TextPartHeaders() + CRLF;
        AppendBase64Lines(message, body.toUtf8());
        return message;
    }
    const QByteArray boundary = "=_TarquelMONITOR_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    message += Folded("Content-Type: multipart/mixed; boundary=\"" + boundary + '"');
    message += CRLF;
    if (!body.isEmpty()) {
        message += "--" + boundary + CRLF + TextPartHeaders() + CRLF;
        AppendBase64Lines(message, body.toUtf8());
    }
    const auto [nameParameter, fileNameParameter] = FileNameParameters(attachment->FileName);
    message += "--" + boundary + CRLF;
    // The report is written in UTF-8; a reader must not guess.
    const QByteArray charset = attachment->ContentType.startsWith(QLatin1String("text/")) ? "; charset=UTF-8" : "";
    message += Folded("Content-Type: " + attachment->ContentType.toLatin1() + charset + "; " + nameParameter);
    message += "Content-Transfer-Encoding: base64" + CRLF;
    message += Folded("Content-Disposition: attachment; " + fileNameParameter);
    message += CRLF;
    AppendBase64Lines(message, attachment->Content);
    message += "--" + boundary + "--" + CRLF;
    return message;
}

// A line of the data that begins with a dot gets a second one, so that no line ends the data early.
QByteArray DotStuffed(const QByteArray& message)
{
    QByteArray out;
    out.reserve(message.size() + 64);
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf(CRLF, start);
        end = end < 0 ? message.size() : end + 2;
        if (message.at(start) == '.')
            out += '.';
        out.append(message.constData() + start, end - start);
        start = end;
    }
    if (!out.endsWith(CRLF))
        out += CRLF;
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Connection

constexpr int PollMs = 50; // how soon an abort or the overall deadline is seen during a wait

QMutex extraCaMutex;
QList<QSslCertificate> extraCaCertificates; // guarded by extraCaMutex

// A failure that may pass by itself: the network, a time-out, a 4xx reply. The outbox tries again later.
class ETransient : public EMonitorError
{
public:
    using EMonitorError::EMonitorError;
};

// The peer dropped the connection. While greeting this means "not connected"; later it is an ordinary error.
class EConnectionClosed : public ETransient
{
public:
    using ETransient::ETransient;
};

QSslConfiguration TlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    {
        QMutexLocker lock(&extraCaMutex);
        // Setting CAs replaces the system store, so only a test's own CA is trusted then.
        if (!extraCaCertificates.isEmpty())
            config.setCaCertificates(extraCaCertificates);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    return config;
}

// One connection, plain or TLS, read line by line. Every wait turns this thread's event loop in short slices,
// so an abort or the sending's overall deadline ends it at once, whatever the time-out of the step.
class TLineChannel
{
public:
    TLineChannel(const TMailTexts& texts, const TSendControl& control)
        : T(texts)
        , m_control(control)
        , m_deadline(control.DeadlineMs)
    {
        m_tick.setInterval(PollMs);
        m_tick.start();
        QObject::connect(&m_socket, &QSslSocket::sslErrors, [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors)
                m_sslErrors << error.errorString();
        });
    }
    ~TLineChannel() { m_socket.abort(); }

    void Connect(const QString& host, quint16 port, const QString& peer)
    {
        reset(peer);
        m_socket.connectToHost(host, port);
        waitConnected();
    }

    void ConnectEncrypted(const QString& host, quint16 port, const QString& peer)
    {
        reset(peer);
        m_socket.setSslConfiguration(TlsConfiguration());
        m_socket.connectToHostEncrypted(host, port, host);
        waitConnected();
        waitEncrypted();
    }

    // TLS on the open connection (after STARTTLS, or inside the proxy's tunnel), verified against verifyName.
    void StartEncryption(const QString& verifyName)
    {
        // Bytes that came before the handshake are not part of the secure dialogue.
        m_buffer.clear();
        m_socket.readAll();
        m_socket.setSslConfiguration(TlsConfiguration());
        m_socket.setPeerVerifyName(verifyName);
        m_socket.startClientEncryption();
        waitEncrypted();
    }

    // Later messages name the SMTP server even when the bytes go through the proxy.
    void SetPeer(const QString& peer) { m_peer = peer; }
    const QString& Peer() const { return m_peer; }

    void Write(const QByteArray& data)
    {
        m_socket.write(data);
        const bool written = waitUntil(
            [&] {
                return m_socket.state() != QAbstractSocket::ConnectedState
                    || m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite() == 0;
            },
            QDeadlineTimer(m_control.StepTimeoutMs));
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            throw EConnectionClosed(FormatEntry(T(txtMailClosed), { m_peer }));
        if (!written)
            throw ETransient(FormatEntry(T(txtMailNoData), { m_peer, SecondsText(m_control.StepTimeoutMs) }));
    }

    // One line without its CR LF, to arrive before the step's deadline.
    QByteArray ReadLine(const QDeadlineTimer& step)
    {
        for (;;) {
            // A peer may answer and close at once: take what came first.
            m_buffer += m_socket.readAll();
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                return line;
            }
            if (m_buffer.size() > MaxReplyLineLength)
                throw EMonitorError(FormatEntry(T(txtMailOverlong), { m_peer }));
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                throw EConnectionClosed(FormatEntry(T(txtMailClosed), { m_peer }));
            const bool arrived = waitUntil(
                [&] { return m_socket.bytesAvailable() > 0 || m_socket.state() != QAbstractSocket::ConnectedState; },
                step);
            if (!arrived)
                throw ETransient(FormatEntry(T(txtMailNoAnswer), { m_peer, SecondsText(m_control.StepTimeoutMs) }));
        }
    }

    QDeadlineTimer ReplyDeadline() const { return QDeadlineTimer(m_control.StepTimeoutMs); }
    bool Encrypted() const { return m_socket.isEncrypted(); }
    QHostAddress LocalAddress() const { return m_socket.localAddress(); }

private:
    void reset(const QString& peer)
    {
        m_socket.abort();
        m_buffer.clear();
        m_sslErrors.clear();
        m_peer = peer;
    }

    // True once done() holds, false when the step's time is up first. Throws when the sending was aborted or
    // its overall deadline passed.
    template <typename Done> bool waitUntil(Done done, const QDeadlineTimer& step)
    {
        for (;;) {
            if (done())
                return true;
            if (m_control.Abort && m_control.Abort->load())
                throw ETransient(T(txtMailAborted));
            if (m_deadline.hasExpired())
                throw ETransient(FormatEntry(T(txtMailDeadline), { SecondsText(m_control.DeadlineMs) }));
            if (step.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    void waitConnected()
    {
        const bool settled = waitUntil(
            [&] {
                const auto state = m_socket.state();
                return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
            },
            QDeadlineTimer(m_control.StepTimeoutMs));
        if (!settled)
            throw ETransient(FormatEntry(T(txtMailNoConnection), { m_peer, SecondsText(m_control.StepTimeoutMs) }));
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            QString reason = m_socket.errorString();
            while (reason.endsWith(QLatin1Char('.')))
                reason.chop(1);
            throw ETransient(FormatEntry(T(txtMailCannotConnect), { m_peer, reason }));
        }
    }

    void waitEncrypted()
    {
        const bool settled
            = waitUntil([&] { return m_socket.isEncrypted() || m_socket.state() != QAbstractSocket::ConnectedState; },
                        QDeadlineTimer(m_control.StepTimeoutMs));
        if (m_socket.isEncrypted())
            return;
        QString reason = !settled    ? FormatEntry(T(txtMailNoAnswer), { m_peer, SecondsText(m_control.StepTimeoutMs) })
            : !m_sslErrors.isEmpty() ? m_sslErrors.join(QStringLiteral("; "))
                                     : m_socket.errorString();
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        // A certificate the program refuses, or a peer that speaks no TLS, stays so; a handshake the network broke
        // may succeed later.
        const auto error = m_socket.error();
        const bool network = !settled || error == QAbstractSocket::RemoteHostClosedError
            || error == QAbstractSocket::NetworkError || error == QAbstractSocket::SocketTimeoutError;
        if (m_sslErrors.isEmpty() && network)
            throw ETransient(FormatEntry(T(txtMailTlsFailed), { m_peer, reason }));
        throw EMonitorError(FormatEntry(T(txtMailTlsFailed), { m_peer, reason }));
    }

    const TMailTexts& T;
    const TSendControl& m_control;
    QDeadlineTimer m_deadline; // of the whole sending
    QTimer m_tick; // wakes the waits, which then look at the abort flag and the deadline
    QSslSocket m_socket;
    QByteArray m_buffer; // bytes read and not yet taken as lines
    QStringList m_sslErrors; // why the last handshake failed
    QString m_peer; // "SMTP server host:port" or "proxy host:port", for messages
};

QString HostPort(const QString& host, quint16 port)
{
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

// Opens an HTTP/1.0 CONNECT tunnel to host:port; a 407 with credentials set is answered once, on a new
// connection, since an HTTP/1.0 proxy closes the connection after its answer.
void OpenTunnel(TLineChannel& channel, const TEmailSettings& settings, const QString& host, const TMailTexts& T)
{
    const QString proxyPeer
        = FormatEntry(T(txtMailProxyPeer), { HostPort(settings.Proxy.trimmed(), settings.ProxyPort) });
    const QByteArray target = HostPort(host, settings.ServerPort).toUtf8();
    const bool haveCredentials = !settings.ProxyUser.isEmpty() || !settings.ProxyPass.isEmpty();
    bool withAuthorization = false;
    for (;;) {
        channel.Connect(settings.Proxy.trimmed(), settings.ProxyPort, proxyPeer);
        QByteArray request = "CONNECT " + target + " HTTP/1.0" + CRLF + "Host: " + target + CRLF;
        if (withAuthorization)
            request += "Proxy-Authorization: Basic "
                + (settings.ProxyUser + QLatin1Char(':') + settings.ProxyPass).toUtf8().toBase64() + CRLF;
        channel.Write(request + CRLF);

        const QDeadlineTimer deadline = channel.ReplyDeadline();
        const QByteArray statusLine = channel.ReadLine(deadline);
        // The header block ends with an empty line; what follows a 200 already belongs to the SMTP server.
        for (int lines = 0; !channel.ReadLine(deadline).isEmpty(); ++lines) {
            if (lines > MaxReplyLines)
                throw EMonitorError(FormatEntry(T(txtMailOverlong), { proxyPeer }));
        }
        const QList<QByteArray> parts = statusLine.split(' ');
        bool numeric = false;
        const int status = parts.size() >= 2 ? parts.at(1).toInt(&numeric) : 0;
        if (!statusLine.startsWith("HTTP/") || !numeric)
            throw EMonitorError(FormatEntry(T(txtMailUnexpected), { proxyPeer, PeerText(statusLine) }));
        if (status == 407 && haveCredentials && !withAuthorization) {
            withAuthorization = true;
            continue;
        }
        // 502, 503, 504: the proxy could not reach the server this time.
        if (status >= 500)
            throw ETransient(FormatEntry(T(txtMailProxyRefused), { PeerText(statusLine) }));
        if (status != 200)
            throw EMonitorError(FormatEntry(T(txtMailProxyRefused), { PeerText(statusLine) }));
        return;
    }
}

struct TReply
{
    int Code = 0;
    QList<QByteArray> Lines; // the text of each line, without code and separator

    // The reply as one log line: the code, then the text of every line.
    QString Text() const
    {
        QByteArray joined = QByteArray::number(Code);
        for (const QByteArray& line : Lines)
            joined += ' ' + line;
        return PeerText(joined);
    }
};

// The name given with EHLO: the fully qualified name of this machine when it has one, otherwise the address
// literal of the connection's own end, never a bare host name (RFC 5321 4.1.4).
QByteArray EhloName(const QHostAddress& local)
{
    QString name = QHostInfo::localHostName();
    if (!name.contains(QLatin1Char('.'))) {
        const QString domain = QHostInfo::localDomainName();
        name = domain.isEmpty() || name.isEmpty() ? QString() : name + QLatin1Char('.') + domain;
    }
    bool plain = !name.isEmpty() && name.size() <= 253 && !name.startsWith(QLatin1Char('.'))
        && !name.endsWith(QLatin1Char('.'));
    for (QChar c : std::as_const(name)) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            plain = false;
    }
    if (plain)
        return name.toLatin1();
    QHostAddress address = local;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4)
            address = QHostAddress(v4);
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return '[' + address.toString().toLatin1() + ']';
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        address.setScopeId(QString());
        return "[IPv6:" + address.toString().toLatin1() + ']';
    }
    return QByteArrayLiteral("[127.0.0.1]");
}

bool IsAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// What the recipient commands left: the message went to Accepted; PutOff may take it later.
struct TRecipientResult
{
    QStringList Accepted;
    QStringList PutOff;
    QString LastPutOffReply;
};

class TSmtpSession
{
public:
    TSmtpSession(TLineChannel& channel, const TMailTexts& texts, QString& lastReply)
        : T(texts)
        , m_channel(channel)
        , m_lastReply(lastReply)
    {
    }

    // Greeting and EHLO, falling back to HELO. False when the server dropped the connection meanwhile.
    bool Connect()
    {
        try {
            const TReply greeting = ReadReply();
            if (greeting.Code != 220)
                throwRefused(txtMailGreetingRefused, greeting);
            Hello(true);
            return true;
        } catch (const EConnectionClosed&) {
            return false;
        }
    }

    void StartTls(const QString& verifyName)
    {
        if (!Offers("STARTTLS"))
            throw EMonitorError(FormatEntry(T(txtMailNoStartTls), { m_channel.Peer() }));
        Command("STARTTLS", { 220 }, txtMailStartTlsRefused);
        m_channel.StartEncryption(verifyName);
        // What the server said before the handshake may have been forged on the way: ask again.
        Hello(false);
    }

    // LOGIN when offered (also when PLAIN is), otherwise PLAIN where allowed. False when neither can be tried.
    bool Authenticate(const QString& user, const QString& password, bool allowPlain)
    {
        if (user.isEmpty())
            return false;
        if (OffersAuth("LOGIN")) {
            AuthStep("AUTH LOGIN", 334);
            AuthStep(user.toUtf8().toBase64(), 334);
            AuthStep(password.toUtf8().toBase64(), 235);
            return true;
        }
        if (allowPlain && OffersAuth("PLAIN")) {
            const QByteArray credentials = '\0' + user.toUtf8() + '\0' + password.toUtf8();
            AuthStep("AUTH PLAIN " + credentials.toBase64(), 235);
            return true;
        }
        // Servers that take logins over TLS only leave AUTH out of their plain offer.
        if (!m_channel.Encrypted() && Offers("STARTTLS"))
            throw EMonitorError(FormatEntry(T(txtMailAuthNeedsTls), { m_channel.Peer(), QStringLiteral("STARTTLS") }));
        return false;
    }

    TRecipientResult Send(const QString& sender, const QList<TMailAddress>& recipients, const QByteArray& message)
    {
        // International addresses need the server's SMTPUTF8; nothing is sent to a server without it.
        bool international = !IsAscii(sender);
        for (const TMailAddress& recipient : recipients)
            international = international || !IsAscii(recipient.Address);
        if (international && !Offers("SMTPUTF8"))
            throw EMonitorError(FormatEntry(T(txtMailNoSmtpUtf8), { m_channel.Peer() }));
        const QByteArray utf8 = international ? QByteArrayLiteral(" SMTPUTF8") : QByteArray();
        Command("MAIL FROM:<" + sender.toUtf8() + '>' + utf8, { 250 }, txtMailSenderRefused, sender);
        TRecipientResult result;
        for (const TMailAddress& recipient : recipients) {
            m_channel.Write("RCPT TO:<" + recipient.Address.toUtf8() + '>' + CRLF);
            const TReply reply = ReadReply();
            if (reply.Code == 250 || reply.Code == 251) {
                result.Accepted << recipient.Address;
            } else if (reply.Code >= 400 && reply.Code < 500) {
                result.PutOff << recipient.Address;
                result.LastPutOffReply = FormatEntry(T(txtMailRecipientRefused), { recipient.Address, reply.Text() });
            } else {
                // A refused recipient ends the sending: nothing is delivered, as for a refused sender.
                throwRefused(txtMailRecipientRefused, reply, recipient.Address);
            }
        }
        // Nobody to deliver to: the connection is dropped before DATA.
        if (result.Accepted.isEmpty())
            return result;
        Command("DATA", { 354 }, txtMailMessageRefused);
        m_channel.Write(DotStuffed(message) + '.' + CRLF);
        const TReply reply = ReadReply();
        if (reply.Code != 250)
            throwRefused(txtMailMessageRefused, reply);
        return result;
    }

    bool OffersStartTls() const { return Offers("STARTTLS"); }

private:
    // EHLO, or HELO when EHLO is refused and a fall-back is allowed.
    void Hello(bool allowHelo)
    {
        const QByteArray name = EhloName(m_channel.LocalAddress());
        m_capabilities.clear();
        m_channel.Write("EHLO " + name + CRLF);
        TReply reply = ReadReply();
        if (reply.Code == 250) {
            m_capabilities = reply.Lines.mid(1);
            return;
        }
        if (!allowHelo)
            throwRefused(txtMailGreetingRefused, reply);
        m_channel.Write("HELO " + name + CRLF);
        reply = ReadReply();
        if (reply.Code != 250)
            throwRefused(txtMailGreetingRefused, reply);
    }

    // A login refused for want of TLS (530 5.7.0, 538) says so rather than blaming the password.
    void AuthStep(const QByteArray& command, int expected)
    {
        m_channel.Write(command + CRLF);
        const TReply reply = ReadReply();
        if (reply.Code == expected)
            return;
        const bool needsTls = reply.Code == 538
            || (reply.Code == 530 && !reply.Lines.isEmpty() && reply.Lines.first().startsWith("5.7.0"));
        if (needsTls && !m_channel.Encrypted())
            throw EMonitorError(FormatEntry(T(txtMailAuthNeedsTls), { m_channel.Peer(), reply.Text() }));
        throwRefused(txtMailLoginRefused, reply);
    }

    // Lines "250-..." continue a reply; "250 ..." or a bare "250" ends it.
    TReply ReadReply()
    {
        const QDeadlineTimer deadline = m_channel.ReplyDeadline();
        TReply reply;
        for (;;) {
            const QByteArray line = m_channel.ReadLine(deadline);
            bool numeric = false;
            const int code = line.left(3).toInt(&numeric);
            const bool last = line.size() == 3 || (line.size() > 3 && line.at(3) == ' ');
            if (!numeric || line.size() < 3 || !(last || line.at(3) == '-') || reply.Lines.size() >= MaxReplyLines)
                throw EMonitorError(FormatEntry(T(txtMailUnexpected), { m_channel.Peer(), PeerText(line) }));
            reply.Code = code;
            reply.Lines << line.mid(4);
            if (last) {
                m_lastReply = reply.Text();
                return reply;
            }
        }
    }

    // 4xx: the server asks to be tried later; anything else is its final word.
    [[noreturn]] void throwRefused(const QString& entry, const TReply& reply, const QString& subject = QString()) const
    {
        const QString text = subject.isNull() ? FormatEntry(T(entry), { reply.Text() })
                                              : FormatEntry(T(entry), { subject, reply.Text() });
        if (reply.Code >= 400 && reply.Code < 500)
            throw ETransient(text);
        throw EMonitorError(text);
    }

    void Command(const QByteArray& command, std::initializer_list<int> expected, const QString& refusedEntry,
                 const QString& subject = QString())
    {
        m_channel.Write(command + CRLF);
        const TReply reply = ReadReply();
        if (std::find(expected.begin(), expected.end(), reply.Code) == expected.end())
            throwRefused(refusedEntry, reply, subject);
    }

    bool Offers(const QByteArray& keyword) const
    {
        for (const QByteArray& capability : m_capabilities) {
            if (capability.toUpper().simplified().split(' ').first() == keyword)
                return true;
        }
        return false;
    }

    // Both "AUTH LOGIN PLAIN" and the older "AUTH=LOGIN" form.
    bool OffersAuth(const QByteArray& mechanism) const
    {
        for (const QByteArray& capability : m_capabilities) {
            QList<QByteArray> words = capability.toUpper().simplified().split(' ');
            if (words.first().startsWith("AUTH="))
                words.first().remove(0, 5);
            else if (words.first() == "AUTH")
                words.removeFirst();
            else
                continue;
            if (words.contains(mechanism))
                return true;
        }
        return false;
    }

    const TMailTexts& T;
    TLineChannel& m_channel;
    QString& m_lastReply; // the server's last complete reply
    QList<QByteArray> m_capabilities; // the EHLO reply's lines after the first
};

bool IsHostName(const QString& host)
{
    for (QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Input that must not reach the server; the log line says what was refused.
QString RefusalOf(const TEmailSettings& settings, const TMailMessage& message, const TMailTexts& T)
{
    if (HasLineBreakOrNul(settings.User))
        return T(txtMailBadUser);
    if (HasLineBreakOrNul(message.Subject))
        return T(txtMailBadSubject);
    const QString server = settings.ServerAdd.trimmed();
    if (server.isEmpty())
        return T(txtMailNoServer);
    if (!IsHostName(server))
        return FormatEntry(T(txtMailBadServer), { Visible(server) });
    if (!IsHostName(settings.Proxy.trimmed()))
        return FormatEntry(T(txtMailBadProxy), { Visible(settings.Proxy.trimmed()) });
    return QString();
}

} // namespace

QList<TMailAddress> ParseAddressList(const QString& text)
{
    QList<TMailAddress> addresses;
    QString element;
    bool inQuote = false, inAngle = false;
    int commentDepth = 0;
    const auto flush = [&] {
        if (!element.trimmed().isEmpty())
            addresses << ParseElement(element);
        element.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((inQuote || commentDepth > 0) && c == QLatin1Char('\\') && i + 1 < text.size()) {
            element += c;
            element += text.at(++i);
            continue;
        }
        if (inQuote) {
            inQuote = c != QLatin1Char('"');
        } else if (commentDepth > 0) {
            commentDepth += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
        } else if (c == QLatin1Char('"')) {
            inQuote = true;
        } else if (c == QLatin1Char('(')) {
            commentDepth = 1;
        } else if (c == QLatin1Char('<')) {
            inAngle = true;
        } else if (c == QLatin1Char('>')) {
            inAngle = false;
        } else if (!inAngle
                   && (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\r')
                       || c == QLatin1Char('\n'))) {
            flush();
            continue;
        }
        element += c;
    }
    flush();
    return addresses;
}

TSmtpSecurity SmtpSecurityOf(const QString& text)
{
    if (text == QLatin1String("auto"))
        return TSmtpSecurity::Auto;
    if (text == QLatin1String("none"))
        return TSmtpSecurity::None;
    if (text == QLatin1String("starttls"))
        return TSmtpSecurity::StartTls;
    if (text == QLatin1String("tls"))
        return TSmtpSecurity::Tls;
    return TSmtpSecurity::Invalid;
}

QSslConfiguration VerifiedTlsConfiguration()
{
    return TlsConfiguration();
}

void SetExtraCaCertificates(const QList<QSslCertificate>& certificates)
{
    QMutexLocker lock(&extraCaMutex);
    extraCaCertificates = certificates;
}

TMailTexts TMailTexts::Current()
{
    // The whole table: implicitly shared copies, and no entry can be forgotten.
    TMailTexts texts;
    int count = 0;
    const TTextEntry* entries = TextEntries(&count);
    for (int i = 0; i < count; ++i)
        texts.m_texts.insert(entries[i].text, *entries[i].text);
    return texts;
}

TMailOutcome SendMail(const TEmailSettings& settings, const TMailMessage& message, const TMailTexts& T,
                      const TSendControl& control)
{
    TMailOutcome outcome;
    try {
        // An unknown security never falls back to plain text.
        if (settings.Security == TSmtpSecurity::Invalid) {
            outcome.Error = FormatEntry(T(txtMailBadSecurity), { Visible(settings.SecurityText) });
            return outcome;
        }
        outcome.Error = RefusalOf(settings, message, T);
        if (!outcome.Error.isEmpty())
            return outcome;
        QList<TMailAddress> recipients;
        try {
            recipients = ParseAddressList(message.Recipients.isEmpty() ? settings.EmailRecipients : message.Recipients);
            for (const TMailAddress& recipient : std::as_const(recipients)) {
                // The longest path SMTP allows; it also keeps every header line within its 998 octets.
                if (recipient.Address.toUtf8().size() > MaxAddressOctets)
                    throw EMonitorError(recipient.Address.left(60) + QStringLiteral("…"));
            }
        } catch (const EMonitorError& e) {
            outcome.Error = FormatEntry(T(txtMailBadRecipient), { e.Message() });
            return outcome;
        }
        if (recipients.isEmpty()) {
            outcome.Error = T(txtMailNoRecipient);
            return outcome;
        }
        const QString sender = settings.User.trimmed();
        if (sender.toUtf8().size() > MaxAddressOctets) {
            outcome.Error = T(txtMailBadUser);
            return outcome;
        }
        std::optional<TAttachment> attachment;
        if (!message.AttachmentName.isEmpty()) {
            attachment = TAttachment{
                message.AttachmentName,
                QMimeDatabase().mimeTypeForFile(message.AttachmentName, QMimeDatabase::MatchExtension).name(),
                message.AttachmentContent
            };
        } else if (!message.AttachmentPath.isEmpty()) {
            QFile file(message.AttachmentPath);
            if (!file.open(QIODevice::ReadOnly)) {
                outcome.Error = FormatEntry(T(txtMailNoAttachment), { message.AttachmentPath, file.errorString() });
                return outcome;
            }
            const QFileInfo info(message.AttachmentPath);
            attachment = TAttachment{ info.fileName(),
                                      QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name(),
                                      file.readAll() };
        }
        const QByteArray data
            = ComposeMessage(sender, recipients, message.Subject, message.Body, attachment ? &*attachment : nullptr);

        const QString server = settings.ServerAdd.trimmed();
        const QString serverPeer = FormatEntry(T(txtMailServerPeer), { HostPort(server, settings.ServerPort) });
        TLineChannel channel(T, control);
        if (!settings.Proxy.trimmed().isEmpty()) {
            OpenTunnel(channel, settings, server, T);
            channel.SetPeer(serverPeer);
            if (settings.Security == TSmtpSecurity::Tls)
                channel.StartEncryption(server);
        } else if (settings.Security == TSmtpSecurity::Tls) {
            channel.ConnectEncrypted(server, settings.ServerPort, serverPeer);
        } else {
            channel.Connect(server, settings.ServerPort, serverPeer);
        }
        TSmtpSession smtp(channel, T, outcome.LastReply);
        if (!smtp.Connect()) {
            outcome.Error = T(txtSmtpError);
            outcome.Retry = true;
            return outcome;
        }
        outcome.OffersStartTls = smtp.OffersStartTls();
        const bool startTls = settings.Security == TSmtpSecurity::StartTls
            || (settings.Security == TSmtpSecurity::Auto && outcome.OffersStartTls);
        if (startTls)
            smtp.StartTls(server);
        outcome.Encrypted = channel.Encrypted();
        // The unencrypted dialogue keeps to LOGIN, as it always did.
        if (!smtp.Authenticate(settings.User, settings.Password, channel.Encrypted())) {
            outcome.Error = T(txtSmtpAuthError);
            return outcome;
        }
        const TRecipientResult result = smtp.Send(sender, recipients, data);
        // Released without QUIT: the channel's destructor closes the connection.
        if (!result.PutOff.isEmpty()) {
            outcome.Retry = true;
            outcome.Error = result.LastPutOffReply;
            // The ones that took it must not get it twice.
            if (!result.Accepted.isEmpty())
                outcome.RetryRecipients = result.PutOff;
        }
        outcome.Ok = outcome.Error.isEmpty();
    } catch (const ETransient& e) {
        outcome.Error = e.Message();
        outcome.Retry = true;
    } catch (const EMonitorError& e) {
        outcome.Error = e.Message();
    }
    return outcome;
}
