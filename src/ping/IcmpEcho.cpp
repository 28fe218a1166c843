#include "ping/IcmpEcho.h"

#include "common/uAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <memory>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <atomic>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IcmpHeaderSize = 8;
constexpr int IpHeaderMin = 20;

std::atomic<std::int64_t> g_sendGapNs{ 100'000 };
// Next instant (steady clock, ns) at which an echo may leave; a lock-free reservation so that late workers
// at exit never touch destroyed state.
std::atomic<std::int64_t> g_nextSendNs{ 0 };

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The calling thread has waited for its slot already (WaitForEchoSlot) and its next echo may leave at once.
thread_local bool t_slotTaken = false;

void waitForSlot()
{
    const std::int64_t gap = g_sendGapNs.load(std::memory_order_relaxed);
    if (gap <= 0)
        return;
    const std::int64_t now = nowNs();
    std::int64_t next = g_nextSendNs.load(std::memory_order_relaxed);
    std::int64_t slot = 0;
    do {
        slot = std::max(now, next);
    } while (!g_nextSendNs.compare_exchange_weak(next, slot + gap, std::memory_order_relaxed));
    if (slot > now)
        std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(slot)));
}

void paceSend()
{
    if (t_slotTaken) {
        t_slotTaken = false;
        return;
    }
    waitForSlot();
}

std::uint16_t nextIdent()
{
    // Distinct identifiers for the raw sockets of this process, starting at a random point so that two
    // instances of the program do not start on the same values.
    static std::atomic<std::uint32_t> counter{ std::random_device{}() };
    return static_cast<std::uint16_t>(counter.fetch_add(1, std::memory_order_relaxed));
}

std::uint16_t nextSequence()
{
    static std::atomic<std::uint32_t> counter{ std::random_device{}() };
    return static_cast<std::uint16_t>(counter.fetch_add(1, std::memory_order_relaxed));
}

std::uint16_t readBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

QString addrText(in_addr addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

// Destination unreachable codes (RFC 792, 1122, 1812) to status codes; out of range falls back to host.
std::int32_t unreachableStatus(int code)
{
    static const std::int32_t table[] = {
        EchoDestNetUnreachable, // 0 net
        EchoDestHostUnreachable, // 1 host
        EchoDestProtocolUnreachable, // 2 protocol
        EchoDestPortUnreachable, // 3 port
        EchoPacketTooBig, // 4 fragmentation needed and DF set
        EchoBadRoute, // 5 source route failed
        EchoDestNetUnreachable, // 6 network unknown
        EchoDestHostUnreachable, // 7 host unknown
        EchoDestHostUnreachable, // 8 source host isolated
        EchoDestNetUnreachable, // 9 network administratively prohibited
        EchoDestHostUnreachable, // 10 host administratively prohibited
        EchoDestNetUnreachable, // 11 network unreachable for TOS
        EchoDestHostUnreachable, // 12 host unreachable for TOS
        EchoDestHostUnreachable, // 13 communication administratively prohibited
        EchoDestHostUnreachable, // 14 host precedence violation
        EchoDestHostUnreachable, // 15 precedence cutoff
    };
    if (code >= 0 && code < int(std::size(table)))
        return table[code];
    return EchoDestHostUnreachable;
}

// 0 when the type is not an error that quotes a datagram.
std::int32_t icmpErrorStatus(int type, int code)
{
    switch (type) {
    case ICMP_DEST_UNREACH:
        return unreachableStatus(code);
    case ICMP_TIME_EXCEEDED:
        return code == ICMP_EXC_FRAGTIME ? EchoTtlExpiredReassembly : EchoTtlExpiredTransit;
    case ICMP_PARAMETERPROB:
        return EchoParameterProblem;
    case ICMP_SOURCE_QUENCH:
        return EchoSourceQuench;
    default:
        return 0;
    }
}

std::int32_t sendErrorStatus(int err)
{
    switch (err) {
    case ENETUNREACH:
        return EchoDestNetUnreachable;
    case EHOSTUNREACH:
        return EchoDestHostUnreachable;
    case EMSGSIZE:
        return EchoPacketTooBig;
    case ENOBUFS:
    case ENOMEM:
        return EchoNoResources;
    default:
        return EchoGeneralFailure;
    }
}

// Passes only echo replies carrying our identifier, and the ICMP errors whose quoted datagram is an echo
// request with our identifier (the quoted IP header is ours, so without options: 20 bytes).
void attachRawFilter(int fd, std::uint16_t ident)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0), // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4), // identifier of the reply
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 8, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_DEST_UNREACH, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_PARAMETERPROB, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_SOURCE_QUENCH, 0, 5),
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, IcmpHeaderSize + IpHeaderMin), // quoted ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, IcmpHeaderSize + IpHeaderMin + 4), // quoted identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{ static_cast<unsigned short>(std::size(code)), code };
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0) {
        const int err = errno;
        close(fd);
        throw EPingProbeError(QStringLiteral("Cannot filter the raw ICMP socket: %1").arg(errnoText(err)), false);
    }
    // Packets queued between socket() and the filter passed unfiltered.
    std::uint8_t scratch[256];
    while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) { }
}

bool isResourceErrno(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// One echo on its way: what a reply must match, and how long to wait for it.
struct TSentEcho
{
    int fd;
    in_addr target;
    std::uint16_t ident; // ping sockets: the one the kernel chose
    std::uint16_t seq;
    const std::uint8_t* payload;
    std::size_t payloadSize;
    Clock::time_point sentAt;
    Clock::time_point deadline;
};

// Room for the largest reply that can be ours (the echo back with IP options) and for a quoted error; a longer
// packet is cut, fails its checksum and is ignored. Left uninitialized: thousands of workers wait at once.
class TReplyBuffer
{
public:
    explicit TReplyBuffer(std::size_t payloadSize)
        : size(std::max<std::size_t>(60 + IcmpHeaderSize + payloadSize + 64, 1024))
        , data(new std::uint8_t[size])
    {
    }
    const std::size_t size;
    const std::unique_ptr<std::uint8_t[]> data;
};

// The poll events of the socket, or 0 at the deadline.
short waitForPacket(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{ fd, POLLIN, 0 };
        const int ready = poll(&pfd, 1, left > 0 ? int(left) : 0);
        if (ready >= 0)
            return ready == 0 ? 0 : pfd.revents;
        if (errno != EINTR)
            throw EPingProbeError(QStringLiteral("Cannot wait for the echo reply: %1").arg(errnoText(errno)), false);
    }
}

// A reply counts only when it carries back exactly the data that was sent: a forged or damaged reply with the
// right identifier and sequence but other or cut data is not an answer of the host.
bool isOurReply(const TSentEcho& sent, const std::uint8_t* icmp, std::size_t icmpLen, in_addr source)
{
    return icmp[0] == ICMP_ECHOREPLY && readBe16(icmp + 4) == sent.ident && readBe16(icmp + 6) == sent.seq
        && source.s_addr == sent.target.s_addr && icmpLen - IcmpHeaderSize == sent.payloadSize
        && std::memcmp(icmp + IcmpHeaderSize, sent.payload, sent.payloadSize) == 0;
}

TEchoOutcome replied(const TSentEcho& sent, TEchoOutcome out, in_addr source)
{
    out.status = EchoSuccess;
    out.replyAddr = addrText(source);
    out.dataSize = static_cast<std::uint16_t>(sent.payloadSize);
    out.rttMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent.sentAt).count());
    return out;
}

// Raw sockets also carry the pending error of ICMP errors about other sockets' echoes (ECONNREFUSED,
// EHOSTUNREACH, ...); the error packet itself comes as data, so they are noise. Only a broken socket ends the wait.
void throwIfBroken(int err)
{
    if (err == EBADF || err == ENOTSOCK || err == EFAULT || err == EINVAL)
        throw EPingProbeError(QStringLiteral("Cannot read the ICMP socket: %1").arg(errnoText(err)), false);
}

// An ICMP error about this echo from a ping socket's error queue; false when the queued entry is not one.
bool readQueuedError(const TSentEcho& sent, TReplyBuffer& buf, TEchoOutcome& out)
{
    sockaddr_in orig{};
    char control[512];
    iovec iov{ buf.data.get(), buf.size };
    msghdr msg{};
    msg.msg_name = &orig;
    msg.msg_namelen = sizeof orig;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sent.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    // The queued datagram is our own echo as sent: check that it is this attempt's.
    if (n < IcmpHeaderSize || readBe16(buf.data.get() + 6) != sent.seq || orig.sin_addr.s_addr != sent.target.s_addr)
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
            continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (ee->ee_origin == SO_EE_ORIGIN_ICMP) {
            const std::int32_t status = icmpErrorStatus(ee->ee_type, ee->ee_code);
            if (status == 0)
                continue;
            const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
            out.status = status;
            if (offender->sin_family == AF_INET)
                out.replyAddr = addrText(offender->sin_addr);
            return true;
        }
        if (ee->ee_origin == SO_EE_ORIGIN_LOCAL) {
            out.status = sendErrorStatus(int(ee->ee_errno));
            return true;
        }
    }
    return false;
}

// Ping socket: the kernel hands over only packets with our identifier, ICMP errors come on the error queue,
// and the data read is the ICMP message without its IP header. The source is not checked by the kernel.
TEchoOutcome awaitPingSocketReply(const TSentEcho& sent, TEchoOutcome out)
{
    TReplyBuffer buf(sent.payloadSize);
    for (;;) {
        const short events = waitForPacket(sent.fd, sent.deadline);
        if (events == 0) {
            out.status = EchoTimedOut;
            return out;
        }
        if (events & POLLERR) {
            if (readQueuedError(sent, buf, out))
                return out;
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n
            = recvfrom(sent.fd, buf.data.get(), buf.size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            throwIfBroken(errno);
            continue;
        }
        const std::uint8_t* icmp = buf.data.get();
        if (std::size_t(n) < std::size_t(IcmpHeaderSize) || IcmpChecksum(icmp, std::size_t(n)) != 0)
            continue;
        if (isOurReply(sent, icmp, std::size_t(n), from.sin_addr))
            return replied(sent, out, from.sin_addr);
    }
}

// Raw socket: whole IP datagrams, filtered to our replies and to the errors that quote our echoes.
TEchoOutcome awaitRawSocketReply(const TSentEcho& sent, TEchoOutcome out)
{
    TReplyBuffer buf(sent.payloadSize);
    for (;;) {
        if (waitForPacket(sent.fd, sent.deadline) == 0) {
            out.status = EchoTimedOut;
            return out;
        }
        const ssize_t n = recv(sent.fd, buf.data.get(), buf.size, MSG_DONTWAIT);
        if (n < 0) {
            throwIfBroken(errno);
            continue;
        }
        const std::uint8_t* packet = buf.data.get();
        std::size_t len = std::size_t(n);
        if (len < std::size_t(IpHeaderMin))
            continue;
        const std::size_t ihl = std::size_t(packet[0] & 0x0F) * 4;
        if (ihl < std::size_t(IpHeaderMin) || len < ihl + IcmpHeaderSize || packet[9] != IPPROTO_ICMP)
            continue;
        in_addr source{};
        std::memcpy(&source.s_addr, packet + 12, 4);
        const std::uint8_t* icmp = packet + ihl;
        const std::size_t icmpLen = len - ihl;
        if (IcmpChecksum(icmp, icmpLen) != 0)
            continue;
        if (isOurReply(sent, icmp, icmpLen, source))
            return replied(sent, out, source);
        const std::int32_t status = icmpErrorStatus(icmp[0], icmp[1]);
        if (status == 0)
            continue;
        // The quoted datagram: its IP header, then at least the first 8 bytes of our echo request.
        const std::uint8_t* inner = icmp + IcmpHeaderSize;
        const std::size_t innerLen = icmpLen - IcmpHeaderSize;
        if (innerLen < std::size_t(IpHeaderMin))
            continue;
        const std::size_t innerIhl = std::size_t(inner[0] & 0x0F) * 4;
        if (innerIhl < std::size_t(IpHeaderMin) || innerLen < innerIhl + IcmpHeaderSize || inner[9] != IPPROTO_ICMP
            || std::memcmp(inner + 16, &sent.target.s_addr, 4) != 0)
            continue;
        const std::uint8_t* quoted = inner + innerIhl;
        if (quoted[0] != ICMP_ECHO || readBe16(quoted + 4) != sent.ident || readBe16(quoted + 6) != sent.seq)
            continue;
        out.status = status;
        out.replyAddr = addrText(source);
        return out;
    }
}

// ICMPv6 (RFC 4443). Both socket kinds hand over the ICMPv6 message without the IPv6 header, and the kernel
// checks its checksum (it covers a pseudo header we do not see).
constexpr int Ip6HeaderSize = 40;
constexpr std::uint8_t Icmp6EchoRequest = 128;
constexpr std::uint8_t Icmp6EchoReply = 129;

std::int32_t unreachable6Status(int code)
{
    static const std::int32_t table[] = {
        EchoV6NoRoute, // 0 no route to destination
        EchoV6Prohibited, // 1 communication administratively prohibited
        EchoV6BeyondScope, // 2 beyond scope of source address
        EchoV6AddressUnreachable, // 3 address unreachable
        EchoV6PortUnreachable, // 4 port unreachable
        EchoV6PolicyFailed, // 5 source address failed ingress/egress policy
        EchoV6RejectRoute, // 6 reject route to destination
    };
    if (code >= 0 && code < int(std::size(table)))
        return table[code];
    return EchoV6Unreachable;
}

// 0 when the type is not an error that quotes a datagram.
std::int32_t icmp6ErrorStatus(int type, int code)
{
    switch (type) {
    case ICMP6_DST_UNREACH:
        return unreachable6Status(code);
    case ICMP6_PACKET_TOO_BIG:
        return EchoV6PacketTooBig;
    case ICMP6_TIME_EXCEEDED:
        return code == ICMP6_TIME_EXCEED_REASSEMBLY ? EchoV6ReassemblyExceeded : EchoV6HopLimitExceeded;
    case ICMP6_PARAM_PROB:
        return EchoV6ParameterProblem;
    default:
        return 0;
    }
}

QString addr6Text(const in6_addr& addr)
{
    return CanonicalIPv6(addr.s6_addr);
}

// The kernel's type filter keeps every other ICMPv6 message (neighbour discovery, our own requests on loopback)
// away; the program filter then passes only replies with our identifier and errors quoting our echo (the quoted
// IPv6 header is ours, so without extension headers).
void attachRawFilter6(int fd, std::uint16_t ident)
{
    icmp6_filter types;
    ICMP6_FILTER_SETBLOCKALL(&types);
    for (int type :
         { int(Icmp6EchoReply), ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB })
        ICMP6_FILTER_SETPASS(type, &types);
    constexpr std::uint32_t quoted = IcmpHeaderSize + Ip6HeaderSize;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0), // A = ICMPv6 type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Icmp6EchoReply, 0, 2),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4), // identifier of the reply
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 10, 11),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_DST_UNREACH, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_PACKET_TOO_BIG, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_TIME_EXCEEDED, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP6_PARAM_PROB, 0, 7),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, IcmpHeaderSize + 6), // quoted next header
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMPV6, 0, 5),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, quoted), // quoted ICMPv6 type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Icmp6EchoRequest, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, quoted + 4), // quoted identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ident, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog{ static_cast<unsigned short>(std::size(code)), code };
    if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types) < 0
        || setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) < 0) {
        const int err = errno;
        close(fd);
        throw EPingProbeError(QStringLiteral("Cannot filter the raw ICMPv6 socket: %1").arg(errnoText(err)), false);
    }
    std::uint8_t scratch[256];
    while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) { }
}

struct TSentEcho6
{
    int fd;
    sockaddr_in6 target;
    std::uint16_t ident;
    std::uint16_t seq;
    const std::uint8_t* payload;
    std::size_t payloadSize;
    Clock::time_point sentAt;
    Clock::time_point deadline;
};

bool sameTarget(const TSentEcho6& sent, const in6_addr& addr)
{
    return std::memcmp(&addr, &sent.target.sin6_addr, sizeof addr) == 0;
}

bool isOurReply6(const TSentEcho6& sent, const std::uint8_t* icmp, std::size_t icmpLen, const in6_addr& source)
{
    return icmpLen >= std::size_t(IcmpHeaderSize) && icmp[0] == Icmp6EchoReply && readBe16(icmp + 4) == sent.ident
        && readBe16(icmp + 6) == sent.seq && sameTarget(sent, source) && icmpLen - IcmpHeaderSize == sent.payloadSize
        && std::memcmp(icmp + IcmpHeaderSize, sent.payload, sent.payloadSize) == 0;
}

// One datagram with its source and hop limit; -1 on an error of recvmsg (errno set).
ssize_t receive6(const TSentEcho6& sent, TReplyBuffer& buf, sockaddr_in6& from, int& hopLimit)
{
    char control[128];
    iovec iov{ buf.data.get(), buf.size };
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sent.fd, &msg, MSG_DONTWAIT);
    hopLimit = -1;
    if (n < 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
    }
    return n;
}

TEchoOutcome replied6(const TSentEcho6& sent, TEchoOutcome out, const in6_addr& source, int hopLimit)
{
    out.status = EchoSuccess;
    out.replyAddr = addr6Text(source);
    out.dataSize = static_cast<std::uint16_t>(sent.payloadSize);
    out.rttMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent.sentAt).count());
    out.hopLimit = hopLimit;
    return out;
}

bool readQueuedError6(const TSentEcho6& sent, TReplyBuffer& buf, TEchoOutcome& out)
{
    sockaddr_in6 orig{};
    char control[512];
    iovec iov{ buf.data.get(), buf.size };
    msghdr msg{};
    msg.msg_name = &orig;
    msg.msg_namelen = sizeof orig;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sent.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    // The queued datagram is our own echo as sent: check that it is this attempt's.
    if (n < IcmpHeaderSize || readBe16(buf.data.get() + 6) != sent.seq || !sameTarget(sent, orig.sin6_addr))
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_RECVERR)
            continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (ee->ee_origin == SO_EE_ORIGIN_ICMP6) {
            const std::int32_t status = icmp6ErrorStatus(ee->ee_type, ee->ee_code);
            if (status == 0)
                continue;
            const auto* offender = reinterpret_cast<const sockaddr_in6*>(SO_EE_OFFENDER(ee));
            out.status = status;
            if (offender->sin6_family == AF_INET6)
                out.replyAddr = addr6Text(offender->sin6_addr);
            return true;
        }
        if (ee->ee_origin == SO_EE_ORIGIN_LOCAL) {
            out.status = sendErrorStatus(int(ee->ee_errno));
            return true;
        }
    }
    return false;
}

TEchoOutcome awaitReply6(const TSentEcho6& sent, TEchoOutcome out, bool pingSocket)
{
    TReplyBuffer buf(sent.payloadSize);
    for (;;) {
        const short events = waitForPacket(sent.fd, sent.deadline);
        if (events == 0) {
            out.status = EchoTimedOut;
            return out;
        }
        if (pingSocket && (events & POLLERR)) {
            if (readQueuedError6(sent, buf, out))
                return out;
            continue;
        }
        sockaddr_in6 from{};
        int hopLimit = -1;
        const ssize_t n = receive6(sent, buf, from, hopLimit);
        if (n < 0) {
            throwIfBroken(errno);
            continue;
        }
        const std::uint8_t* icmp = buf.data.get();
        const std::size_t len = std::size_t(n);
        if (isOurReply6(sent, icmp, len, from.sin6_addr))
            return replied6(sent, out, from.sin6_addr, hopLimit);
        if (pingSocket || len < std::size_t(IcmpHeaderSize))
            continue;
        const std::int32_t status = icmp6ErrorStatus(icmp[0], icmp[1]);
        if (status == 0)
            continue;
        // The quoted datagram: our IPv6 header, then at least the first 8 bytes of our echo request.
        const std::uint8_t* inner = icmp + IcmpHeaderSize;
        if (len < std::size_t(IcmpHeaderSize + Ip6HeaderSize + IcmpHeaderSize) || inner[6] != IPPROTO_ICMPV6
            || std::memcmp(inner + 24, &sent.target.sin6_addr, 16) != 0)
            continue;
        const std::uint8_t* quoted = inner + Ip6HeaderSize;
        if (quoted[0] != Icmp6EchoRequest || readBe16(quoted + 4) != sent.ident || readBe16(quoted + 6) != sent.seq)
            continue;
        out.status = status;
        out.replyAddr = addr6Text(from.sin6_addr);
        return out;
    }
}

} // namespace

EPingProbeError::EPingProbeError(const QString& message, bool noPermission)
    : std::runtime_error(message.toStdString())
    , m_noPermission(noPermission)
{
}

void SetEchoSendGap(std::chrono::microseconds gap)
{
    g_sendGapNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count(), std::memory_order_relaxed);
}

void WaitForEchoSlot()
{
    waitForSlot();
    t_slotTaken = true;
}

std::chrono::microseconds EchoSendGap()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::nanoseconds(g_sendGapNs.load(std::memory_order_relaxed)));
}

TIcmpEcho::TIcmpEcho(TEchoFamily family)
    : m_family(family)
{
    const bool v6 = family == TEchoFamily::IPv6;
    const int domain = v6 ? AF_INET6 : AF_INET;
    const int protocol = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    const int on = 1;
    m_fd = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (m_fd >= 0) {
        m_kind = TEchoSocketKind::Ping;
        // ICMP errors about our echoes arrive on the error queue, with the reporting address.
        if (v6) {
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        } else {
            setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        }
        return;
    }
    const int pingErr = errno;
    // EACCES: our group is outside net.ipv4.ping_group_range (it governs IPv6 ping sockets as well);
    // EPROTONOSUPPORT/EAFNOSUPPORT: a kernel without ping sockets or without IPv6. Both leave the raw socket.
    // Running out of descriptors or memory would fail there as well.
    if (isResourceErrno(pingErr))
        throw EPingProbeError(QStringLiteral("Cannot open an ICMP socket: %1").arg(errnoText(pingErr)), false);

    m_fd = socket(domain, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (m_fd < 0) {
        const int rawErr = errno;
        // EPERM: no CAP_NET_RAW.
        const bool denied = rawErr == EPERM || rawErr == EACCES;
        throw EPingProbeError(QStringLiteral("%1 (ping socket: %2; raw socket: %3)")
                                  .arg(denied ? QStringLiteral("No permission to open an ICMP socket")
                                              : QStringLiteral("Cannot open an ICMP socket"),
                                       errnoText(pingErr), errnoText(rawErr)),
                              denied);
    }
    m_kind = TEchoSocketKind::Raw;
    m_ident = nextIdent();
    if (v6) {
        // The kernel fills and checks the checksums of ICMPv6 raw sockets.
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        attachRawFilter6(m_fd, m_ident);
    } else {
        attachRawFilter(m_fd, m_ident);
    }
}

TIcmpEcho::~TIcmpEcho()
{
    if (m_fd >= 0)
        close(m_fd);
}

TEchoOutcome TIcmpEcho::Echo(const QString& address, std::uint16_t payloadSize, std::uint16_t timeoutMs)
{
    if (m_family == TEchoFamily::IPv6)
        return echo6(address, payloadSize, timeoutMs);
    TEchoOutcome out;
    in_addr target{};
    if (!IsDottedIPv4(address) || inet_pton(AF_INET, address.toLatin1().constData(), &target) != 1)
        return out;
    out.statusPresent = true;
    out.replyAddr = address;

    const std::uint16_t seq = nextSequence();
    std::vector<std::uint8_t> packet(IcmpHeaderSize + payloadSize);
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(m_ident >> 8);
    packet[5] = static_cast<std::uint8_t>(m_ident);
    packet[6] = static_cast<std::uint8_t>(seq >> 8);
    packet[7] = static_cast<std::uint8_t>(seq);
    for (std::size_t i = IcmpHeaderSize; i < packet.size(); ++i)
        packet[i] = static_cast<std::uint8_t>(i);
    if (m_kind == TEchoSocketKind::Raw) {
        const std::uint16_t sum = IcmpChecksum(packet.data(), packet.size());
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
    }
    // The kernel fills identifier and checksum of a ping socket's echoes.

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;

    paceSend();
    const Clock::time_point sentAt = Clock::now();
    if (sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        out.status = sendErrorStatus(errno);
        return out;
    }
    TSentEcho sent{ m_fd,
                    target,
                    m_ident,
                    seq,
                    packet.data() + IcmpHeaderSize,
                    payloadSize,
                    sentAt,
                    sentAt + std::chrono::milliseconds(timeoutMs) };
    if (m_kind == TEchoSocketKind::Ping) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            sent.ident = ntohs(local.sin_port);
        return awaitPingSocketReply(sent, out);
    }
    return awaitRawSocketReply(sent, out);
}

TEchoOutcome TIcmpEcho::echo6(const QString& address, std::uint16_t payloadSize, std::uint16_t timeoutMs)
{
    TEchoOutcome out;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    const QString bare = address.section(QLatin1Char('%'), 0, 0);
    const QString zone = address.section(QLatin1Char('%'), 1);
    if (HostKindOf(address) != THostKind::IPv6 || inet_pton(AF_INET6, bare.toLatin1().constData(), &to.sin6_addr) != 1)
        return out;
    out.statusPresent = true;
    out.replyAddr = address;
    // An interface gone since the entry was made leaves scope 0: the kernel refuses the send (general failure).
    if (!zone.isEmpty())
        to.sin6_scope_id = if_nametoindex(zone.toLocal8Bit().constData());

    const std::uint16_t seq = nextSequence();
    std::vector<std::uint8_t> packet(IcmpHeaderSize + payloadSize);
    packet[0] = Icmp6EchoRequest;
    packet[4] = static_cast<std::uint8_t>(m_ident >> 8);
    packet[5] = static_cast<std::uint8_t>(m_ident);
    packet[6] = static_cast<std::uint8_t>(seq >> 8);
    packet[7] = static_cast<std::uint8_t>(seq);
    for (std::size_t i = IcmpHeaderSize; i < packet.size(); ++i)
        packet[i] = static_cast<std::uint8_t>(i);

    paceSend();
    const Clock::time_point sentAt = Clock::now();
    if (sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        out.status = sendErrorStatus(errno);
        return out;
    }
    TSentEcho6 sent{ m_fd,
                     to,
                     m_ident,
                     seq,
                     packet.data() + IcmpHeaderSize,
                     payloadSize,
                     sentAt,
                     sentAt + std::chrono::milliseconds(timeoutMs) };
    if (m_kind == TEchoSocketKind::Ping) {
        sockaddr_in6 local{};
        socklen_t len = sizeof local;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            sent.ident = ntohs(local.sin6_port);
    }
    return awaitReply6(sent, out, m_kind == TEchoSocketKind::Ping);
}

std::uint16_t IcmpChecksum(const std::uint8_t* data, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2)
        sum += (std::uint32_t(data[i]) << 8) | data[i + 1];
    if (len & 1)
        sum += std::uint32_t(data[len - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}
