#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

enum class TAddressFamily
{
    Any, // the first address the resolver gives
    IPv4,
    IPv6,
};

// The value of option AddressFamily ("any", "ipv4", "ipv6"); anything else is Any.
TAddressFamily AddressFamilyOf(const QString& option);

struct TResolved
{
    // The address to ping (canonical text, as the grid stores addresses); empty when the name failed.
    QString Address;
    // Why the name failed, in the operator's language (unknown name, no address of the family, name server
    // failure, timed out) or else the system's own text; empty on success.
    QString Error;
    bool Ok() const { return !Address.isEmpty(); }
};

// The ErrMsg of the failed echo stored for a name that did not resolve: "cannot resolve <name>: <reason>".
QString CannotResolveText(const QString& name, const QString& reason);

struct TResolveBatch;

// Resolves the names of a cycle together, off the caller's thread: getaddrinfo on a small pool of threads shared
// by every resolver of the process. A lookup that has not returned by the time-out is reported "timed out"; its
// thread lingers until the system resolver gives up, but no longer counts towards the pool, so a dead name server
// holds up neither the next cycle nor the program's exit.
class TResolver : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 2000;
    using TDone = std::function<void(QHash<QString, TResolved>)>;

    explicit TResolver(QObject* parent = nullptr);
    // Batches still running never call their done.
    ~TResolver() override;

    // done runs on this object's thread, queued, once every name has its answer or the time-out has passed;
    // it gets one entry per distinct name. Addresses (what CheckHostEntry calls IPv4 or IPv6) pass through
    // without a lookup, whatever the family.
    void ResolveAll(const QStringList& names, TAddressFamily family, int timeoutMs, TDone done);

    // Lookup threads allowed to run at once (not counting those abandoned past their time-out).
    static constexpr int PoolSize = 16;

private:
    friend struct TResolveBatch;
    void timeOut(const std::shared_ptr<TResolveBatch>& batch);
    void finishBatch(const std::shared_ptr<TResolveBatch>& batch);

    // Cleared by the destructor, under its lock, so that a late lookup never posts to a freed object.
    struct TLink;
    std::shared_ptr<TLink> m_link;
};
