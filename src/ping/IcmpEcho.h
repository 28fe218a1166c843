#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <stdexcept>

// The probe itself could not run: no ICMP socket may be opened, too many open files, another local failure.
class EPingProbeError : public std::runtime_error
{
public:
    EPingProbeError(const QString& message, bool noPermission);
    QString Message() const { return QString::fromUtf8(what()); }
    bool NoPermission() const { return m_noPermission; }

private:
    bool m_noPermission;
};

enum class TEchoSocketKind
{
    Ping, // SOCK_DGRAM/IPPROTO_ICMP: allowed by net.ipv4.ping_group_range, kernel demultiplexes by identifier
    Raw, // SOCK_RAW: needs CAP_NET_RAW, sees every ICMP packet, so it is filtered
};

// Status codes of the echo outcome.
enum : std::int32_t
{
    EchoSuccess = 0,
    EchoNoResources = 11006,
    EchoDestNetUnreachable = 11002,
    EchoDestHostUnreachable = 11003,
    EchoDestProtocolUnreachable = 11004,
    EchoDestPortUnreachable = 11005,
    EchoPacketTooBig = 11009,
    EchoTimedOut = 11010,
    EchoBadRoute = 11012,
    EchoTtlExpiredTransit = 11013,
    EchoTtlExpiredReassembly = 11014,
    EchoParameterProblem = 11015,
    EchoSourceQuench = 11016,
    EchoGeneralFailure = 11050,
    // ICMPv6 errors (RFC 4443), beside the IPv4 codes.
    EchoV6Unreachable = 11101, // destination unreachable with a code of no entry of its own
    EchoV6NoRoute = 11102,
    EchoV6Prohibited = 11103,
    EchoV6BeyondScope = 11104,
    EchoV6AddressUnreachable = 11105,
    EchoV6PortUnreachable = 11106,
    EchoV6PolicyFailed = 11107,
    EchoV6RejectRoute = 11108,
    EchoV6PacketTooBig = 11109,
    EchoV6HopLimitExceeded = 11110,
    EchoV6ReassemblyExceeded = 11111,
    EchoV6ParameterProblem = 11112,
};

struct TEchoOutcome
{
    // False when no echo could be attempted for the address (not an address of the socket's family).
    bool statusPresent = false;
    std::int32_t status = EchoGeneralFailure;
    // The address that answered or reported the outcome; the target itself for a time-out or a local error.
    QString replyAddr;
    // Payload bytes of the reply (success only).
    std::uint16_t dataSize = 0;
    // Whole ms from this echo's own send to its reply, monotonic clock (success only).
    std::uint32_t rttMs = 0;
    // Hop limit the reply arrived with (IPv6 success only; -1 when the kernel did not say).
    int hopLimit = -1;
};

enum class TEchoFamily
{
    IPv4,
    IPv6,
};

// One ICMP socket for the echoes of one probe call. A ping socket where the process's group may open one,
// else a raw socket with a filter that passes only this socket's replies and the errors quoting its echoes.
class TIcmpEcho
{
public:
    // Raises EPingProbeError.
    explicit TIcmpEcho(TEchoFamily family = TEchoFamily::IPv4);
    ~TIcmpEcho();
    TIcmpEcho(const TIcmpEcho&) = delete;
    TIcmpEcho& operator=(const TIcmpEcho&) = delete;

    TEchoSocketKind Kind() const { return m_kind; }
    TEchoFamily Family() const { return m_family; }

    // One echo request with payloadSize bytes to a dotted IPv4 address, or an IPv6 address (with its zone) on an
    // IPv6 socket; waits at most timeoutMs for a reply that is ours. A broken
    // socket or wait raises EPingProbeError; network outcomes and sendto errors are statuses.
    TEchoOutcome Echo(const QString& address, std::uint16_t payloadSize, std::uint16_t timeoutMs);

private:
    TEchoOutcome echo6(const QString& address, std::uint16_t payloadSize, std::uint16_t timeoutMs);

    int m_fd = -1;
    TEchoFamily m_family = TEchoFamily::IPv4;
    TEchoSocketKind m_kind = TEchoSocketKind::Raw;
    std::uint16_t m_ident = 0; // raw sockets: our identifier (ping sockets: the kernel's)
};

// The Internet checksum (RFC 1071) of an ICMP message; 0 over a message that carries a valid one.
std::uint16_t IcmpChecksum(const std::uint8_t* data, std::size_t len);

// Minimum gap between any two echo requests of the process (all workers share it), so that a burst of
// released workers leaves as an orderly stream instead of overflowing the receive backlog. Default 100 us;
// zero turns pacing off.
void SetEchoSendGap(std::chrono::microseconds gap);
// Waits for this thread's turn in the gap; the thread's next Echo() then leaves without waiting again. Lets a
// socket be opened only when its echo may leave: every open raw socket is handed a copy of every ICMP packet.
void WaitForEchoSlot();
std::chrono::microseconds EchoSendGap();
