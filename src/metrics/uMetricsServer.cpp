/*
 * Serves the in-memory metrics over HTTP/1.1, on plain TCP or TLS, with an optional bearer token.
 * Listen parses the address, enforces a token for any non-loopback address, loads the certificate
 * and key, and starts a QTcpServer or QSslServer whose new sockets go to accept. accept wraps each
 * socket in a TConnection, evicting an unused one at MaxConnections. A TConnection reads one
 * request head at a time, parses it with ParseHead, checks the token and the route in handle, and
 * writes the answer with respond. written then either closes the connection or makes it wait for
 * the next request. Close aborts every connection, and each connection's finish removes it from
 * m_connections through forget.
 */
#include "metrics/uMetricsServer.h"

#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"
#include "metrics/uMetrics.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>

namespace {

// Any status not listed here gets the reason phrase "Error".
const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// RFC 9110 token characters: methods and header names.
bool IsToken(QByteArrayView text)
{
    // An empty name is never a token, so "Host:" with nothing before the colon, or a request line
    // starting with a space, is rejected.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects controls, space, DEL, every byte of 128 and above, and the separators listed.
        if (u <= 32 || u >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c))
            return false;
    }
    return true;
}

// The C locale keeps day and month names in English whatever the program's language, as the HTTP
// date format requires.
QByteArray HttpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// Path has the query already removed; Authorization holds the trimmed value of the single
// Authorization header.
struct TRequest
{
    QByteArray Method;
    QByteArray Path;
    QByteArray Authorization;
    bool KeepAlive = true;
};

// pump acts on Outcome: it waits for more bytes on Incomplete, answers with Status on Bad, and
// removes Consumed bytes on Complete.
struct TParse
{
    enum
    {
        Incomplete,
        Complete,
        Bad
    } Outcome
        = Incomplete;
    int Status = 0; // for Bad
    qsizetype Consumed = 0; // for Complete: bytes of the head
    TRequest Request;
};

// One request head out of the front of buffer. Lines may end in CRLF or LF alone.
TParse ParseHead(const QByteArray& buffer, const TMetricsServerLimits& limits)
{
    TParse result;
    // end is the position of the line feed that ends the last header line, so the head excludes
    // the blank line. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", end is 24 and afterEnd is 27.
    qsizetype end = -1;
    qsizetype afterEnd = 0;
    for (qsizetype i = buffer.indexOf('\n'); i >= 0; i = buffer.indexOf('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer[i + 1] == '\n') {
            end = i;
            afterEnd = i + 2;
            break;
        }
        if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') {
            end = i;
            afterEnd = i + 3;
            break;
        }
    }
    const auto bad = [&](int status) {
        result.Outcome = TParse::Bad;
        result.Status = status;
        return result;
    };
    // With no blank line yet, the head is only bad once the buffer has outgrown the limit. pump
    // reads at most one byte more than the limit, so an oversized head yields 431 rather than
    // waiting forever.
    if (end < 0)
        return buffer.size() > limits.MaxHeadBytes ? bad(431) : result;
    if (end > limits.MaxHeadBytes)
        return bad(431);

    QList<QByteArrayView> lines;
    const QByteArrayView head(buffer.constData(), end);
    // The head never ends in a line feed, so this yields the request line and then one entry per
    // header line. A carriage return left before each line feed is chopped.
    for (qsizetype from = 0; from <= head.size();) {
        qsizetype to = head.indexOf('\n', from);
        if (to < 0)
            to = head.size();
        QByteArrayView line = head.sliced(from, to - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        from = to + 1;
    }
    if (lines.size() - 1 > limits.MaxHeaders)
        return bad(431);

    // Splitting on single spaces means a doubled space produces an extra or empty part, which
    // gives 400.
    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    if (parts.size() != 3 || !IsToken(parts[0]) || !parts[1].startsWith('/'))
        return bad(400);
    static const QRegularExpression version(QStringLiteral("^HTTP/(\\d)\\.(\\d)$"));
    const auto match = version.match(QString::fromLatin1(parts[2]));
    if (!match.hasMatch())
        return bad(400);
    // HTTP/2.0 gets 505. Any 1.x other than 1.0 is handled as 1.1.
    if (match.captured(1) != QLatin1String("1"))
        return bad(505);
    const bool http10 = match.captured(2) == QLatin1String("0");
    // A space or control byte in the target gives 400.
    for (const char c : parts[1]) {
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            return bad(400);
    }

    TRequest& request = result.Request;
    request.Method = parts[0];
    request.Path = parts[1];
    // The query is dropped, so "/metrics?x=1" is routed as "/metrics".
    const qsizetype query = request.Path.indexOf('?');
    if (query >= 0)
        request.Path.truncate(query);
    bool close = false;
    bool keepAlive = false;
    bool body = false;
    int hosts = 0;
    int authorizations = 0;
    std::optional<QByteArray> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        // Folded lines were withdrawn from HTTP/1.1 and are a known way to smuggle headers past a proxy.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return bad(400);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !IsToken(line.first(colon)))
            return bad(400);
        // Names compare without regard to case; values lose surrounding whitespace.
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name == "host") {
            ++hosts;
        } else if (name == "authorization") {
            ++authorizations;
            request.Authorization = value;
        } else if (name == "connection") {
            // Connection holds a comma list such as "Keep-Alive, Upgrade"; each option is checked
            // alone.
            for (const QByteArray& option : value.split(',')) {
                const QByteArray o = option.trimmed().toLower();
                close = close || o == "close";
                keepAlive = keepAlive || o == "keep-alive";
            }
        } else if (name == "content-length") {
            // Content-Length must be digits only. Repeats must match as text, so "5" then "05"
            // gives 400. Any non-zero digit means a body, so "000" still allows keep-alive.
            for (const char c : value) {
                if (c < '0' || c > '9')
                    return bad(400);
            }
            if (value.isEmpty() || (contentLength && *contentLength != value))
                return bad(400);
            contentLength = value;
            body = body || std::any_of(value.cbegin(), value.cend(), [](char c) { return c != '0'; });
        } else if (name == "transfer-encoding") {
            body = true;
        }
    }
    // HTTP/1.1 needs exactly one Host; HTTP/1.0 may have none or one. More than one Authorization
    // is always rejected.
    if ((!http10 && hosts != 1) || hosts > 1 || authorizations > 1)
        return bad(400);
    // No route takes a body: it is not read, so the connection cannot carry another request after it.
    request.KeepAlive = !close && !body && (!http10 || keepAlive);
    // Consumed includes the blank line, so pump removes exactly this head and any pipelined bytes
    // after it stay buffered.
    result.Outcome = TParse::Complete;
    result.Consumed = afterEnd;
    return result;
}

} // namespace

// One client: reads a request head at a time, answers, and waits until the answer is written before it reads
// the next one, so a client that pipelines without reading holds one response in memory, not many.
class TMetricsServer::TConnection : public QObject
{
public:
    // Idle turns into Reading at the first non-blank byte, and respond switches to Writing.
    // written then returns to Idle for keep-alive or moves to Closing.
    enum TPhase
    {
        Idle, // waiting for a request's first byte
        Reading,
        Writing,
        Closing
    };

    // The socket becomes this object's child and is deleted with it. The timer starts with the
    // request deadline, so a client that connects and sends nothing is aborted when it runs out.
    TConnection(TMetricsServer* server, QTcpSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        const TMetricsServerLimits& limits = server->m_limits;
        socket->setParent(this);
        // Bounds Qt's own buffer as well: beyond it TCP makes the client wait.
        socket->setReadBufferSize(limits.MaxHeadBytes + 1024);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { pump(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { written(); });
        // For TLS, the encrypted queue can still be draining after bytesWritten, so written is
        // also called as encrypted bytes leave.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] { written(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        // An error while still connected is left alone; only a socket that is no longer connected
        // finishes the connection.
        connect(socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
        m_timer.start(limits.RequestDeadlineMs);
    }

    // Before the first byte of a request the connection costs nobody anything to drop.
    bool Unused() const { return m_phase == Idle && m_buffer.isEmpty(); }

    // abort may emit disconnected, which also calls finish; m_finished makes the second call do
    // nothing.
    void Abort()
    {
        m_phase = Closing;
        m_socket->abort();
        finish();
    }

    // Bytes that arrived before readyRead was connected raise no new signal, so they are read
    // here.
    void Start()
    {
        if (m_socket->bytesAvailable() > 0)
            pump();
    }

private:
    void pump()
    {
        // After finish, deleteLater is pending and signals can still arrive; they are ignored.
        if (m_finished)
            return;
        const TMetricsServerLimits& limits = m_server->m_limits;
        if (m_phase == Closing) {
            // Drained so that closing sends the answer rather than a reset for unread data.
            m_socket->skip(m_socket->bytesAvailable());
            return;
        }
        // While the answer is being written, further bytes stay in the socket's bounded read
        // buffer until written returns to Idle.
        if (m_phase == Writing)
            return;
        // The buffer holds at most MaxHeadBytes + 1 bytes, one more than a head may take, so
        // ParseHead can tell an oversized head from an incomplete one.
        const qsizetype room = limits.MaxHeadBytes + 1 - m_buffer.size();
        if (room > 0 && m_socket->bytesAvailable() > 0)
            m_buffer += m_socket->read(room);
        if (m_phase == Idle) {
            // Blank lines before a request are allowed and skipped.
            qsizetype blank = 0;
            while (blank < m_buffer.size() && (m_buffer[blank] == '\r' || m_buffer[blank] == '\n'))
                ++blank;
            m_buffer.remove(0, blank);
            if (m_buffer.isEmpty())
                return;
            m_phase = Reading;
            // The request deadline runs from the first byte of the request and replaces the idle
            // time-out.
            m_timer.start(limits.RequestDeadlineMs);
        }
        const TParse parse = ParseHead(m_buffer, limits);
        if (parse.Outcome == TParse::Incomplete)
            return;
        if (parse.Outcome == TParse::Bad) {
            // A bad head is answered without keep-alive, so the connection closes after the answer
            // and the unparsed bytes are never read as a request.
            respond(parse.Status, {}, {}, {}, false, false);
            return;
        }
        m_buffer.remove(0, parse.Consumed);
        handle(parse.Request);
    }

    // The token is checked before the route, so a client without it gets 401 for every path,
    // unknown ones included. The method is checked last.
    void handle(const TRequest& request)
    {
        const bool head = request.Method == "HEAD";
        if (!m_server->authorized(request.Authorization)) {
            respond(401, {}, {}, "WWW-Authenticate: Bearer realm=\"TarquelMONITOR\"\r\n", request.KeepAlive, head);
            return;
        }
        const bool metrics = request.Path == "/metrics";
        // A "/" request gets 404 unless StatusPage has been set.
        const bool status = request.Path == "/" && m_server->StatusPage;
        if (!metrics && !status) {
            respond(404, {}, {}, {}, request.KeepAlive, head);
            return;
        }
        // HEAD gets the same headers as GET, Content-Length included, but no body. A 405 always
        // carries its short body.
        if (!head && request.Method != "GET") {
            respond(405, {}, {}, "Allow: GET, HEAD\r\n", request.KeepAlive, false);
            return;
        }
        if (metrics)
            respond(200, "text/plain; version=0.0.4; charset=utf-8", m_server->m_metrics.Exposition(), {},
                    request.KeepAlive, head);
        else
            respond(200, "text/html; charset=utf-8", m_server->StatusPage(), "X-Content-Type-Options: nosniff\r\n",
                    request.KeepAlive, head);
    }

    // Every status other than 200 replaces the body with a short text. For 401 this is "401
    // Unauthorized\n", 17 bytes, and Content-Length gives that size even when HEAD suppresses the
    // body.
    void respond(int status, const QByteArray& type, QByteArray body, const QByteArray& extra, bool keepAlive,
                 bool headOnly)
    {
        QByteArray contentType = type;
        if (status != 200) {
            body = QByteArray::number(status) + ' ' + Reason(status) + '\n';
            contentType = "text/plain; charset=utf-8";
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\nDate: " + HttpDate()
            + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nCache-Control: no-store\r\n" + extra
            + (keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
        // written reads m_keepAlive once the answer has left.
        m_keepAlive = keepAlive;
        m_phase = Writing;
        m_socket->write(out);
        if (!headOnly && !body.isEmpty())
            m_socket->write(body);
    }

    // Acts only once both the plain and, for TLS, the encrypted queues are empty.
    void written()
    {
        if (m_phase != Writing || m_socket->bytesToWrite() > 0)
            return;
        if (auto* ssl = qobject_cast<QSslSocket*>(m_socket); ssl && ssl->encryptedBytesToWrite() > 0)
            return;
        if (!m_keepAlive) {
            // Closing gets one second; if the client has not closed by then, timedOut aborts the
            // connection.
            m_phase = Closing;
            m_timer.start(1000);
            // Half-close and read on until the client closes: closing with its unread bytes still arriving would
            // reset the connection and could destroy the answer before the client reads it.
            if (m_socket->socketDescriptor() < 0 || ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR) != 0)
                m_socket->disconnectFromHost();
            // Drains anything already waiting, as pump does in Closing.
            pump();
            return;
        }
        // Keep-alive waits for the next request under the idle time-out.
        m_phase = Idle;
        m_timer.start(m_server->m_limits.IdleTimeoutMs);
        // A pipelined request waits for its own turn of the event loop, so a run of them never holds it long.
        if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, [this] { pump(); });
    }

    // Only a half-read request gets 408. An idle time-out, a stalled write and the end of closing
    // all abort the connection.
    void timedOut()
    {
        if (m_phase == Reading) {
            // respond sets Writing; if the answer is still unwritten when the one-second timer
            // fires, this method aborts the connection.
            respond(408, {}, {}, {}, false, false);
            // The answer gets a moment of its own; a client that does not read it is cut off then.
            m_timer.start(1000);
            return;
        }
        Abort();
    }

    // Removes itself from the server's list before deletion, so the server never holds a pointer
    // to a deleted connection.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        m_server->forget(this);
        deleteLater();
    }

    TMetricsServer* m_server;
    QTcpSocket* m_socket;
    QTimer m_timer; // the request's deadline, the idle time-out or the last moment of closing
    QByteArray m_buffer; // what was read of the next request head
    TPhase m_phase = Idle;
    bool m_keepAlive = true;
    bool m_finished = false;
};

TMetricsServer::TMetricsServer(const TMetrics& metrics, QObject* parent)
    : QObject(parent)
    , m_metrics(metrics)
{
}

// Closing here aborts the remaining connections while the server object is still whole.
TMetricsServer::~TMetricsServer()
{
    Close();
}

std::optional<std::pair<QHostAddress, quint16>> TMetricsServer::ParseListenAddress(const QString& addressPort)
{
    const QString text = addressPort.trimmed();
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    QString host = text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535 || text.mid(colon + 1).startsWith(QLatin1Char('+')))
        return std::nullopt;
    QHostAddress address;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        if (!host.contains(QLatin1Char(':')) || !address.setAddress(host))
            return std::nullopt;
    } else if (host.isEmpty() || host == QLatin1String("*")) {
        address = QHostAddress::Any;
    } else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress::LocalHost;
    } else if (host.contains(QLatin1Char(':')) || !address.setAddress(host)) {
        // A bare IPv6 address would leave the port ambiguous.
        return std::nullopt;
    }
    return std::pair{ address, quint16(port) };
}

// Returns an empty string on success, or when the address is blank, which leaves the server
// closed. Otherwise it returns a message. Close runs first, so a failed call leaves nothing
// listening.
QString TMetricsServer::Listen(const QString& addressPort, const QString& token, const QString& certFile,
                               const QString& keyFile)
{
    Close();
    if (addressPort.trimmed().isEmpty())
        return {};
    const auto parsed = ParseListenAddress(addressPort);
    if (!parsed)
        return FormatEntry(txtMetricsBadAddress, { addressPort });
    const auto& [address, port] = *parsed;
    // Any, for "*" or an empty host, is not loopback and therefore needs a token.
    if (!address.isLoopback() && token.isEmpty())
        return FormatEntry(txtMetricsNeedsToken, { addressPort.trimmed() });

    // Either file turns TLS on; both must then be given.
    const bool tls = !certFile.isEmpty() || !keyFile.isEmpty();
    QSslConfiguration ssl;
    if (tls) {
        if (certFile.isEmpty() || keyFile.isEmpty())
            return txtMetricsCertificateAndKey;
        if (!QSslSocket::supportsSsl())
            return txtMetricsNoTls;
        QFile certs(certFile);
        const QList<QSslCertificate> chain = certs.open(QIODevice::ReadOnly)
            ? QSslCertificate::fromData(certs.readAll(), QSsl::Pem)
            : QList<QSslCertificate>{};
        if (chain.isEmpty())
            return FormatEntry(txtMetricsBadCertificate, { certFile });
        QFile keyText(keyFile);
        const QByteArray pem = keyText.open(QIODevice::ReadOnly) ? keyText.readAll() : QByteArray();
        QSslKey key;
        // The key's algorithm is not known in advance, so EC, RSA and DSA are tried in turn and
        // the first that loads is kept.
        for (const QSsl::KeyAlgorithm algorithm : { QSsl::Ec, QSsl::Rsa, QSsl::Dsa }) {
            key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                break;
        }
        if (key.isNull())
            return FormatEntry(txtMetricsBadKey, { keyFile });
        ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        // Clients are not asked for certificates; access is checked only by the bearer token.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl.setProtocol(QSsl::TlsV1_2OrLater);
    }

    QTcpServer* server = nullptr;
    if (tls) {
        auto* sslServer = new QSslServer(this);
        sslServer->setSslConfiguration(ssl);
        // The TLS handshake is bounded by the same deadline as a request head.
        sslServer->setHandshakeTimeout(m_limits.RequestDeadlineMs);
        server = sslServer;
    } else {
        server = new QTcpServer(this);
    }
    // Connections are taken as soon as they are ready; the bound is ours (accept), not the queue's.
    server->setMaxPendingConnections(m_limits.MaxConnections);
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &TMetricsServer::accept);
    // On failure m_server stays null, as Close left it.
    if (!server->listen(address, port)) {
        const QString where = addressPort.trimmed();
        const QString message = server->serverError() == QAbstractSocket::AddressInUseError
            ? FormatEntry(txtMetricsPortInUse, { where })
            : FormatEntry(txtMetricsListenFailed, { where, server->errorString() });
        delete server;
        return message;
    }
    m_server = server;
    // Only the SHA-256 of the token is kept. An empty token leaves the hash empty, which
    // authorized takes as open access.
    m_tokenHash = token.isEmpty() ? QByteArray() : QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    return {};
}

void TMetricsServer::Close()
{
    // deleteLater rather than delete, since Close may run inside one of the server's own signals.
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Abort takes the connection out of the list.
    while (!m_connections.isEmpty())
        m_connections.first()->Abort();
    m_tokenHash.clear();
}

bool TMetricsServer::IsListening() const
{
    return m_server && m_server->isListening();
}

quint16 TMetricsServer::Port() const
{
    return m_server ? m_server->serverPort() : 0;
}

// Takes every pending socket in one call.
void TMetricsServer::accept()
{
    if (!m_server)
        return;
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // At the limit, the first connection with no request begun is dropped to make room. If
        // every connection is mid-request, the new socket is refused.
        if (m_connections.size() >= m_limits.MaxConnections) {
            TConnection* idle = nullptr;
            for (TConnection* connection : std::as_const(m_connections)) {
                if (connection->Unused()) {
                    idle = connection;
                    break;
                }
            }
            if (!idle) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Abort calls finish, which removes the connection from m_connections, so the count
            // drops before the new one is appended.
            idle->Abort();
        }
        auto* connection = new TConnection(this, socket);
        m_connections.append(connection);
        connection->Start();
    }
}

void TMetricsServer::forget(TConnection* connection)
{
    m_connections.removeOne(connection);
}

bool TMetricsServer::authorized(const QByteArray& authorization) const
{
    if (m_tokenHash.isEmpty())
        return true;
    QByteArray presented;
    // The scheme is matched without regard to case. "Bearer " with nothing after it leaves
    // presented empty.
    if (authorization.size() > 7 && authorization.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        presented = authorization.sliced(7).trimmed();
    // Hashes first: the comparison then takes as long whatever the length or the first wrong byte.
    const QByteArray hash = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    // An empty presented token starts the difference at 1, so it fails even though its hash is
    // compared in full.
    unsigned char difference = presented.isEmpty() ? 1 : 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(hash[i] ^ m_tokenHash[i]);
    return difference == 0;
}
