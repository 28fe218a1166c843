/*
 * Builds a throwaway certificate set in a temporary folder by running the openssl command line. It
 * makes two self-signed CAs, then one server key with its signing request, then four certificates
 * signed from that one request. Make must succeed before the accessors are useful, because they
 * only build paths in the folder. CertNames is indexed by TKind, so its order must match the enum.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {
// A new EC key on the P-256 curve; -nodes leaves the key unencrypted, so a server can load it
// without a pass phrase.
const QStringList EcKey = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
// Same order as TKind: Good, UnknownCa, WrongName, Expired.
const char* const CertNames[] = { "good.pem", "unknown-ca.pem", "wrong-name.pem", "expired.pem" };
} // namespace

bool TestCertificates::run(const QStringList& arguments)
{
    QProcess openssl;
    // Relative names in the arguments, such as ca.pem and server.csr, resolve inside the temporary
    // folder.
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"), arguments);
    // A timeout and a nonzero exit both fail. The error gives the command line, Qt's process error
    // and openssl's standard error. Because Make chains its calls with &&, the first failure stops
    // the chain and its message stays in m_error.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                           QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

QString TestCertificates::Make()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const auto writeFile = [&](const QString& name, const QByteArray& text) {
        QFile file(m_dir.filePath(name));
        // A short write counts as a failure.
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!writeFile(QStringLiteral("localhost.ext"),
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
        || !writeFile(QStringLiteral("other.ext"), "subjectAltName=DNS:mail.other.test\nbasicConstraints=CA:FALSE\n"))
        return QStringLiteral("cannot write the extension files");
    const auto sign = [&](const QString& ca, const QString& ext, int days, const QString& out) {
        return run({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), ca + QStringLiteral(".pem"),
                     QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-set_serial"),
                     QString::number(qHash(out)), QStringLiteral("-days"), QString::number(days),
                     QStringLiteral("-extfile"), ext, QStringLiteral("-out"), out });
    };
    // The order matters: both CAs and server.csr must exist before any signing. All four
    // certificates come from the one request, which is why they share server.key.
    const bool made = run(QStringList{ QStringLiteral("req"), QStringLiteral("-x509") } + EcKey
                          + QStringList{ QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                         QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                         QStringLiteral("-subj"), QStringLiteral("/CN=TarquelMONITOR test CA") })
        && run(QStringList{ QStringLiteral("req"), QStringLiteral("-x509") } + EcKey
               + QStringList{ QStringLiteral("-keyout"), QStringLiteral("other-ca.key"), QStringLiteral("-out"),
                              QStringLiteral("other-ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                              QStringLiteral("-subj"), QStringLiteral("/CN=Unknown test CA") })
        && run(QStringList{ QStringLiteral("req") } + EcKey
               + QStringList{ QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                              QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost") })
        && sign(QStringLiteral("ca"), QStringLiteral("localhost.ext"), 2, QString::fromLatin1(CertNames[Good]))
        && sign(QStringLiteral("other-ca"), QStringLiteral("localhost.ext"), 2,
                QString::fromLatin1(CertNames[UnknownCa]))
        && sign(QStringLiteral("ca"), QStringLiteral("other.ext"), 2, QString::fromLatin1(CertNames[WrongName]))
        // A negative validity ends the day before it begins: expired from the start.
        && sign(QStringLiteral("ca"), QStringLiteral("localhost.ext"), -1, QString::fromLatin1(CertNames[Expired]));
    return made ? QString() : m_error;
}

QList<QSslCertificate> TestCertificates::TrustedCa() const
{
    // Only ca.pem is returned as trusted, so the certificate signed by other-ca fails verification
    // as coming from an unknown CA.
    return QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("ca.pem")));
}

QString TestCertificates::CertFile(TKind kind) const
{
    return m_dir.filePath(QString::fromLatin1(CertNames[kind]));
}

QString TestCertificates::KeyFile() const
{
    return m_dir.filePath(QStringLiteral("server.key"));
}
