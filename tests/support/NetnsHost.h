#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// A network namespace of the test's own ("tmping-<tag>-<pid>"), with its loopback up; removed when the
// object goes, also when the test fails. Needs root.
class TmNetns
{
public:
    explicit TmNetns(const QString& tag);
    ~TmNetns();
    TmNetns(const TmNetns&) = delete;
    TmNetns& operator=(const TmNetns&) = delete;

    bool Ok() const { return m_error.isEmpty(); }
    QString Error() const { return m_error; }
    QString Name() const { return m_name; }

    // `ip -n <name> <args>`; records the first failure in Error().
    bool Ip(const QStringList& args);
    // `sysctl -w key=value` inside the namespace.
    bool Sysctl(const QString& key, const QString& value);
    // A veth pair from this namespace (address localCidr, "veth0") to peer (peerCidr, "veth1"), both up. IPv6
    // addresses are added without duplicate address detection.
    bool Link(TmNetns& peer, const QString& localCidr, const QString& peerCidr);
    // One more address on a device, IPv6 without duplicate address detection.
    bool AddAddress(const QString& device, const QString& cidr);

    // Removes namespaces left by earlier runs of this test whose process is gone (after a crash).
    static void RemoveStale();
    // Why this process cannot have network namespaces with raw ICMP sockets in them (not root, no `ip`, a
    // chroot whose root is not a mount point…), or empty when it can. Tried once, by making one.
    static QString Unavailable();

private:
    QString m_name;
    QString m_error;
};

// Why this process cannot open an ICMP socket (neither root nor inside net.ipv4.ping_group_range), or empty.
QString TmIcmpUnavailable();

// Moves the calling thread (and the threads it creates afterwards) into a namespace until destroyed.
class TmNetnsEnter
{
public:
    explicit TmNetnsEnter(const TmNetns& ns);
    ~TmNetnsEnter();
    TmNetnsEnter(const TmNetnsEnter&) = delete;
    TmNetnsEnter& operator=(const TmNetnsEnter&) = delete;
    bool Ok() const { return m_ok; }

private:
    int m_original = -1;
    bool m_ok = false;
};

// An echo host played by the test inside a namespace whose kernel ignores echoes
// (net.ipv4.icmp_echo_ignore_all=1): for every echo request it answers with a scripted list of packets,
// each after a delay, so that tests see late, duplicate and foreign replies.
class TmEchoResponder
{
public:
    enum class Reply
    {
        Good, // the proper echo reply
        WrongSequence, // identifier right, sequence off by one
        WrongIdentifier,
        BadChecksum,
        OtherData, // right identifier, sequence and source, one data byte changed
        CutData, // right identifier, sequence and source, the last data byte missing
    };
    // ipv6: answers ICMPv6 echoes (net.ipv6.icmp.echo_ignore_all=1 in the namespace); the kernel fills every
    // ICMPv6 checksum, so BadChecksum sends a proper one there.
    TmEchoResponder(const TmNetns& ns, std::vector<Reply> script, std::chrono::milliseconds delay, bool ipv6 = false);
    ~TmEchoResponder();
    bool Ok() const { return m_ok; }
    int Requests() const { return m_requests.load(); }

private:
    void run(int fd);

    std::vector<Reply> m_script;
    std::chrono::milliseconds m_delay;
    bool m_ipv6 = false;
    std::atomic<bool> m_stop{ false };
    std::atomic<int> m_requests{ 0 };
    bool m_ok = false;
    std::thread m_thread;
};
