#pragma once

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

// A CA and server certificates made with openssl for the tests alone: one that verifies for localhost and
// 127.0.0.1, and one for each way verification fails. All share one key.
class TestCertificates
{
public:
    enum TKind
    {
        Good,
        UnknownCa, // signed by another CA than the trusted one
        WrongName, // for another host name only
        Expired
    };

    // Empty when the certificates were made, otherwise why not.
    QString Make();
    QList<QSslCertificate> TrustedCa() const;
    QString CertFile(TKind kind) const;
    QString KeyFile() const;

private:
    bool run(const QStringList& arguments);

    QTemporaryDir m_dir;
    QString m_error;
};
