/*
 * Sets up isolated networks for ping tests by running the ip and sysctl commands. TmNetns owns one
 * named network namespace, configures it and joins two namespaces with a veth pair. The name ends
 * in the process id, so RemoveStale can delete namespaces left by dead runs. TmNetnsEnter switches
 * the calling thread into a namespace and back. Unavailable and TmIcmpUnavailable return an empty
 * string when the tests can run, or the reason they cannot. TmEchoResponder answers echo requests
 * inside a namespace from its own thread, following a script of reply kinds.
 */
#include "NetnsHost.h"

#include "ping/IcmpEcho.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString NamePrefix = QStringLiteral("tmping-");

bool runTool(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Failure means a 10 s timeout, a crash or a nonzero exit code. Only the first failure is
    // written into *error, so a later failure cannot hide the original cause.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error && error->isEmpty())
            *error = QStringLiteral("%1 %2: %3")
                         .arg(program, args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace

TmNetns::TmNetns(const QString& tag)
    : m_name(NamePrefix + tag + QLatin1Char('-') + QString::number(getpid()))
{
    QString ignored;
    // Deleting first clears a namespace left under the same name. Its error goes to a throwaway
    // string so m_error stays empty.
    runTool(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("del"), m_name }, &ignored);
    if (runTool(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("add"), m_name }, &m_error))
        Ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") });
}

TmNetns::~TmNetns()
{
    QString ignored;
    runTool(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("del"), m_name }, &ignored);
}

bool TmNetns::Ip(const QStringList& args)
{
    // "-n name" makes ip act on the namespace without the caller entering it.
    return runTool(QStringLiteral("ip"), QStringList{ QStringLiteral("-n"), m_name } + args, &m_error);
}

bool TmNetns::Sysctl(const QString& key, const QString& value)
{
    // sysctl runs inside the namespace, so the setting applies there only. -w writes the value and
    // -q keeps the output quiet.
    return runTool(QStringLiteral("ip"),
                   { QStringLiteral("netns"), QStringLiteral("exec"), m_name, QStringLiteral("sysctl"),
                     QStringLiteral("-qw"), key + QLatin1Char('=') + value },
                   &m_error);
}

bool TmNetns::Link(TmNetns& peer, const QString& localCidr, const QString& peerCidr)
{
    // veth1 is created directly in the peer namespace. The && chain stops at the first failing
    // step. A failure in a peer step is recorded in the peer's error, not this object's.
    return Ip({ QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("veth0"), QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("veth1"),
                QStringLiteral("netns"), peer.Name() })
        && AddAddress(QStringLiteral("veth0"), localCidr)
        && Ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth0"), QStringLiteral("up") })
        && peer.AddAddress(QStringLiteral("veth1"), peerCidr)
        && peer.Ip({ QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth1"), QStringLiteral("up") });
}

bool TmNetns::AddAddress(const QString& device, const QString& cidr)
{
    // Without duplicate address detection an IPv6 address answers at once.
    QStringList args{ QStringLiteral("addr"), QStringLiteral("add"), cidr, QStringLiteral("dev"), device };
    // A colon marks an IPv6 prefix; IPv4 addresses never contain one.
    if (cidr.contains(QLatin1Char(':')))
        args << QStringLiteral("nodad");
    return Ip(args);
}

void TmNetns::RemoveStale()
{
    const QRegularExpression re(QStringLiteral("^tmping-.*-(\\d+)$"));
    const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString& name : names) {
        const auto m = re.match(name);
        // A name such as "tmping-probe-4242" is skipped while /proc/4242 exists. Once that process
        // is gone, its namespace is deleted.
        if (!m.hasMatch() || QDir(QStringLiteral("/proc/") + m.captured(1)).exists())
            continue;
        QString ignored;
        runTool(QStringLiteral("ip"), { QStringLiteral("netns"), QStringLiteral("del"), name }, &ignored);
    }
}

QString TmNetns::Unavailable()
{
    // The static lambda runs once per process and caches the first failing check. An empty string
    // means every check passed.
    static const QString reason = [] {
        if (geteuid() != 0)
            return QStringLiteral("needs root for network namespaces and raw ICMP sockets (run the suite as root)");
        for (const char* tool : { "ip", "sysctl" })
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("needs the %1 command (packages iproute2, procps)").arg(QLatin1String(tool));
        RemoveStale();
        TmNetns probe(QStringLiteral("probe"));
        if (!probe.Ok())
            return QStringLiteral("cannot create a network namespace (in a chroot, bind-mount its root onto "
                                  "itself first): %1")
                .arg(probe.Error());
        // enter is declared after probe, so it is destroyed first. The thread returns to its own
        // namespace before the probe namespace is deleted.
        TmNetnsEnter enter(probe);
        if (!enter.Ok())
            return QStringLiteral("cannot enter a network namespace");
        // The socket is opened while inside the probe namespace, which shows that raw ICMP sockets
        // work there.
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0)
            return QStringLiteral("cannot open a raw ICMP socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        close(fd);
        return QString();
    }();
    return reason;
}

QString TmIcmpUnavailable()
{
    try {
        // The probe is created and destroyed only to learn whether its constructor throws
        // EPingProbeError.
        TIcmpEcho probe;
    } catch (const EPingProbeError& e) {
        return QStringLiteral("cannot open an ICMP socket (run as root, or open net.ipv4.ping_group_range to "
                              "your group): %1")
            .arg(e.Message());
    }
    return QString();
}

TmNetnsEnter::TmNetnsEnter(const TmNetns& ns)
{
    // thread-self records the namespace of this thread alone. setns also moves only the calling
    // thread.
    m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QStringLiteral("/run/netns/%1").arg(ns.Name()).toLocal8Bit();
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    m_ok = m_original >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    // The target descriptor is needed only for the setns call, so it is closed right away.
    if (fd >= 0)
        close(fd);
}

TmNetnsEnter::~TmNetnsEnter()
{
    if (m_original >= 0) {
        // The thread switches back only if it actually switched; the saved descriptor is closed
        // either way.
        if (m_ok)
            setns(m_original, CLONE_NEWNET);
        close(m_original);
    }
}

TmEchoResponder::TmEchoResponder(const TmNetns& ns, std::vector<Reply> script, std::chrono::milliseconds delay,
                                 bool ipv6)
    : m_script(std::move(script))
    , m_delay(delay)
    , m_ipv6(ipv6)
{
    int fd = -1;
    {
        // A socket stays in the namespace it was opened in; the thread itself need not move.
        TmNetnsEnter enter(ns);
        if (enter.Ok())
            fd = ipv6 ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                      : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd >= 0 && ipv6) {
        // The filter passes only echo requests, so other ICMPv6 traffic never reaches run. If the
        // filter cannot be set, the responder counts as not ok.
        icmp6_filter types;
        ICMP6_FILTER_SETBLOCKALL(&types);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &types);
        if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types) < 0) {
            close(fd);
            fd = -1;
        }
    }
    m_ok = fd >= 0;
    if (m_ok)
        m_thread = std::thread([this, fd] { run(fd); });
}

TmEchoResponder::~TmEchoResponder()
{
    // run checks m_stop on each poll, which times out every 50 ms, and between scripted replies.
    // That bounds how long join waits.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void TmEchoResponder::run(int fd)
{
    // The buffer exceeds 65535 bytes, the largest IP datagram, so a whole packet fits.
    std::uint8_t buf[70000];
    while (!m_stop) {
        pollfd pfd{ fd, POLLIN, 0 };
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        sockaddr_in6 from{}; // room for either family
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // An ICMPv6 raw socket hands over the message without the IPv6 header.
        const std::size_t ihl = m_ipv6 ? 0 : n >= 20 ? std::size_t(buf[0] & 0x0F) * 4 : 20;
        // Anything shorter than the 8-byte ICMP header, or not an echo request, is skipped without
        // being counted.
        if (n < 8 || std::size_t(n) < ihl + 8 || buf[ihl] != (m_ipv6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO))
            continue;
        ++m_requests;
        for (std::size_t k = 0; k < m_script.size() && !m_stop; ++k) {
            // Each script entry sends one reply: the first after m_delay, the rest 5 ms apart. An
            // empty script counts the request but sends no answer.
            std::this_thread::sleep_for(k == 0 ? m_delay : std::chrono::milliseconds(5));
            std::vector<std::uint8_t> reply(buf + ihl, buf + n);
            reply[0] = m_ipv6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
            reply[2] = reply[3] = 0;
            // Bytes 4–5 hold the identifier and bytes 6–7 the sequence number, big-endian. Adding
            // 1 to the low byte of the sequence changes it, for example sequence 7 becomes 8.
            if (m_script[k] == Reply::WrongSequence)
                reply[7] = static_cast<std::uint8_t>(reply[7] + 1);
            if (m_script[k] == Reply::WrongIdentifier)
                reply[5] = static_cast<std::uint8_t>(reply[5] + 1);
            if (m_script[k] == Reply::OtherData && reply.size() > 8)
                reply.back() = static_cast<std::uint8_t>(reply.back() ^ 0xFF);
            if (m_script[k] == Reply::CutData && reply.size() > 8)
                reply.pop_back();
            // The checksum is computed with bytes 2–3 zeroed and stored high byte first.
            // BadChecksum then spoils it after the fact.
            const std::uint16_t sum = IcmpChecksum(reply.data(), reply.size());
            reply[2] = static_cast<std::uint8_t>(sum >> 8);
            reply[3] = static_cast<std::uint8_t>(sum);
            if (m_script[k] == Reply::BadChecksum)
                reply[3] = static_cast<std::uint8_t>(reply[3] ^ 0x5A);
            // The reply goes back to the address the request came from.
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }
    close(fd);
}
