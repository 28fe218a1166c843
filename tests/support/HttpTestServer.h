#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Python's http.server on 127.0.0.1 and a free port, run from http_test_server.py, which lists the paths and
// what each answers. It records every request; stopped when destroyed.
class HttpTestServer
{
public:
    HttpTestServer() = default;
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool Start();
    void Stop();
    quint16 Port() const { return m_port; }
    QString Url(const QString& path) const;
    QString ErrorText() const { return m_error; }

    struct TRequest
    {
        QString Method;
        QString Path;
        QJsonObject Headers; // names in lower case
        QByteArray Body;
    };
    QList<TRequest> Requests() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
