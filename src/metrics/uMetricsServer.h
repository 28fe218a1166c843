#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;
class TMetrics;

// Bounds that keep what the network sends from holding the program.
struct TMetricsServerLimits
{
    int MaxConnections = 64; // beyond them a new connection is closed at once, after any idle one is let go
    int MaxHeadBytes = 8192; // request line and headers together
    int MaxHeaders = 100;
    int RequestDeadlineMs = 10000; // from a request's first byte to its response written; also the TLS handshake
    int IdleTimeoutMs = 5000; // a kept-alive connection waiting for its next request
};

// A small HTTP/1.1 server on the event loop: GET /metrics for Prometheus, GET / for the status page. Every
// request is read, answered and written without blocking; a scrape's only long step is building the text.
class TMetricsServer : public QObject
{
    Q_OBJECT

public:
    explicit TMetricsServer(const TMetrics& metrics, QObject* parent = nullptr);
    ~TMetricsServer() override;

    // The body of GET / (text/html; charset=utf-8); without it / is not found.
    std::function<QByteArray()> StatusPage;

    // addressPort: "127.0.0.1:9469", "[::1]:9469", "localhost:9469"; "0.0.0.0:PORT", "[::]:PORT" or ":PORT" for
    // every address. An empty addressPort is "off": nothing listens and nothing is wrong. With certFile and
    // keyFile (PEM) the server speaks HTTPS only. Returns an empty text when listening, otherwise the reason
    // for the operator (text table); the server is then closed.
    QString Listen(const QString& addressPort, const QString& token, const QString& certFile, const QString& keyFile);
    // Stops listening and closes every connection.
    void Close();

    bool IsListening() const;
    // Read back after listening on port 0.
    quint16 Port() const;
    int ConnectionCount() const { return int(m_connections.size()); }
    void SetLimits(const TMetricsServerLimits& limits) { m_limits = limits; }

    // "ADDRESS:PORT" as Listen takes it; nullopt when it is none.
    static std::optional<std::pair<QHostAddress, quint16>> ParseListenAddress(const QString& addressPort);

private:
    class TConnection;
    friend class TConnection;

    void accept();
    void forget(TConnection* connection);
    bool authorized(const QByteArray& authorization) const;

    const TMetrics& m_metrics;
    TMetricsServerLimits m_limits;
    QPointer<QTcpServer> m_server;
    QByteArray m_tokenHash; // SHA-256 of the token; empty: no token asked
    QList<TConnection*> m_connections; // oldest first
};
