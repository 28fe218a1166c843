#include "ping/uResolver.h"

#include "common/uAddress.h"
#include "i18n/uFormat.h"
#include "i18n/uLanguage.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What one lookup gave; turned into the operator's text on the caller's thread.
struct TLookup
{
    bool answered = false;
    QString address;
    int gaiError = 0;
    int sysErrno = 0;
};

// A name of a batch on its way through the pool. Guarded by the pool's lock.
struct TJob
{
    std::shared_ptr<TResolveBatch> batch;
    QString name;
    int family = AF_UNSPEC;
    bool running = false;
    bool abandoned = false; // its batch timed out while it ran: its thread no longer counts towards the pool
};

struct TPool
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<TJob>> queue;
    int idle = 0;
    int counted = 0; // threads that count towards PoolSize: idle or on a lookup that is not abandoned
};

// Never destroyed: a lookup still blocked in the system resolver may finish while the process exits.
TPool& pool()
{
    static TPool* p = new TPool;
    return *p;
}

constexpr auto IdleExit = std::chrono::seconds(30);

QString addressText(const sockaddr* sa)
{
    if (sa->sa_family == AF_INET) {
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
        return QString::fromLatin1(buf);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, buf, sizeof buf);
        return QString::fromLatin1(buf);
    }
    QString text = CanonicalIPv6(in6->sin6_addr.s6_addr);
    char ifname[IF_NAMESIZE] = {};
    if (in6->sin6_scope_id != 0 && if_indextoname(in6->sin6_scope_id, ifname))
        text += QLatin1Char('%') + QString::fromLocal8Bit(ifname);
    return text;
}

TLookup lookUp(const QString& name, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    // One entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    TLookup result;
    result.answered = true;
    errno = 0;
    result.gaiError = getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &list);
    result.sysErrno = errno;
    if (result.gaiError != 0)
        return result;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addr && (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) {
            result.address = addressText(ai->ai_addr);
            break;
        }
    }
    freeaddrinfo(list);
    if (result.address.isEmpty())
        result.gaiError = EAI_NODATA;
    return result;
}

void runLookups();

// Pool lock held. Enough threads for the queue, within the pool's size.
void spawnThreads(TPool& p)
{
    int wanted = int(p.queue.size()) - p.idle;
    while (wanted-- > 0 && p.counted < TResolver::PoolSize) {
        try {
            std::thread(runLookups).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the names still queued time out.
            return;
        }
        ++p.counted;
        ++p.idle; // counted as idle until it takes its first job
    }
}

QString reasonText(const TLookup& lookup)
{
    switch (lookup.gaiError) {
    case EAI_NONAME:
        return txtResolveUnknownName;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return txtResolveNoAddress;
    case EAI_AGAIN:
    case EAI_FAIL:
        return txtResolveServerFailure;
    case EAI_SYSTEM:
        return QString::fromLocal8Bit(strerror(lookup.sysErrno));
    default:
        return QString::fromLocal8Bit(gai_strerror(lookup.gaiError));
    }
}

} // namespace

struct TResolver::TLink
{
    std::mutex mutex;
    TResolver* target = nullptr;
};

struct TResolveBatch
{
    std::mutex mutex; // guards lookups, pending and finished
    QHash<QString, TLookup> lookups;
    int pending = 0;
    bool finished = false; // its done is on its way: later answers are dropped
    TResolver::TDone done;
    std::shared_ptr<TResolver::TLink> link;
    // Weak: the jobs hold the batch, as long as one is queued or running.
    std::vector<std::weak_ptr<TJob>> jobs;

    // Hands the batch to its resolver's thread, unless the resolver is gone.
    static void PostFinish(const std::shared_ptr<TResolveBatch>& batch)
    {
        std::lock_guard lock(batch->link->mutex);
        TResolver* target = batch->link->target;
        if (target)
            QMetaObject::invokeMethod(
                target, [target, batch] { target->finishBatch(batch); }, Qt::QueuedConnection);
    }
};

namespace {

void record(const std::shared_ptr<TJob>& job, const TLookup& lookup)
{
    TResolveBatch& b = *job->batch;
    bool last = false;
    {
        std::lock_guard lock(b.mutex);
        if (b.finished)
            return;
        b.lookups[job->name] = lookup;
        last = --b.pending == 0;
        if (last)
            b.finished = true;
    }
    if (last)
        TResolveBatch::PostFinish(job->batch);
}

void runLookups()
{
    TPool& p = pool();
    std::unique_lock lock(p.mutex);
    for (;;) {
        // Counted idle by whoever started or freed this thread.
        if (!p.cv.wait_for(lock, IdleExit, [&] { return !p.queue.empty(); })) {
            --p.idle;
            --p.counted;
            return;
        }
        --p.idle;
        const std::shared_ptr<TJob> job = p.queue.front();
        p.queue.pop_front();
        bool stale = false;
        {
            std::lock_guard batchLock(job->batch->mutex);
            stale = job->batch->finished;
        }
        if (!stale) {
            job->running = true;
            lock.unlock();
            const TLookup lookup = lookUp(job->name, job->family);
            record(job, lookup);
            lock.lock();
            job->running = false;
            if (job->abandoned) {
                // Its place was given to another thread when the batch timed out.
                if (p.counted >= TResolver::PoolSize)
                    return;
                ++p.counted;
            }
        }
        ++p.idle;
    }
}

} // namespace

TAddressFamily AddressFamilyOf(const QString& option)
{
    if (option == QLatin1String("ipv4"))
        return TAddressFamily::IPv4;
    if (option == QLatin1String("ipv6"))
        return TAddressFamily::IPv6;
    return TAddressFamily::Any;
}

QString CannotResolveText(const QString& name, const QString& reason)
{
    return FormatEntry(txtCannotResolve, { name, reason });
}

TResolver::TResolver(QObject* parent)
    : QObject(parent)
    , m_link(std::make_shared<TLink>())
{
    m_link->target = this;
}

TResolver::~TResolver()
{
    std::lock_guard lock(m_link->mutex);
    m_link->target = nullptr;
}

void TResolver::ResolveAll(const QStringList& names, TAddressFamily family, int timeoutMs, TDone done)
{
    auto batch = std::make_shared<TResolveBatch>();
    batch->done = std::move(done);
    batch->link = m_link;
    std::vector<std::shared_ptr<TJob>> jobs;
    const int af = family == TAddressFamily::IPv4 ? AF_INET : family == TAddressFamily::IPv6 ? AF_INET6 : AF_UNSPEC;
    for (const QString& name : names) {
        if (batch->lookups.contains(name))
            continue;
        const THostKind kind = HostKindOf(name);
        TLookup& entry = batch->lookups[name];
        if (kind == THostKind::IPv4 || kind == THostKind::IPv6) {
            entry.answered = true;
            entry.address = name;
            continue;
        }
        auto job = std::make_shared<TJob>();
        job->batch = batch;
        job->name = name;
        job->family = af;
        batch->jobs.push_back(job);
        jobs.push_back(std::move(job));
    }
    batch->pending = int(jobs.size());
    if (jobs.empty()) {
        batch->finished = true;
        TResolveBatch::PostFinish(batch);
        return;
    }
    {
        TPool& p = pool();
        std::lock_guard lock(p.mutex);
        for (auto& job : jobs)
            p.queue.push_back(std::move(job));
        spawnThreads(p);
        p.cv.notify_all();
    }
    QTimer::singleShot(timeoutMs, this, [this, weak = std::weak_ptr<TResolveBatch>(batch)] {
        if (const auto b = weak.lock())
            timeOut(b);
    });
}

void TResolver::timeOut(const std::shared_ptr<TResolveBatch>& batch)
{
    {
        std::lock_guard lock(batch->mutex);
        if (batch->finished)
            return;
        batch->finished = true;
    }
    {
        // Lookups still blocked give up their place in the pool, and the names queued behind them get threads.
        TPool& p = pool();
        std::lock_guard lock(p.mutex);
        for (const auto& weak : batch->jobs) {
            const auto job = weak.lock();
            if (job && job->running && !job->abandoned) {
                job->abandoned = true;
                --p.counted;
            }
        }
        std::erase_if(p.queue, [&](const std::shared_ptr<TJob>& job) { return job->batch == batch; });
        spawnThreads(p);
    }
    finishBatch(batch);
}

void TResolver::finishBatch(const std::shared_ptr<TResolveBatch>& batch)
{
    QHash<QString, TResolved> results;
    TDone done;
    {
        std::lock_guard lock(batch->mutex);
        for (auto it = batch->lookups.cbegin(); it != batch->lookups.cend(); ++it) {
            const TLookup& l = it.value();
            if (!l.answered)
                results.insert(it.key(), { QString(), txtResolveTimedOut });
            else if (l.address.isEmpty())
                results.insert(it.key(), { QString(), reasonText(l) });
            else
                results.insert(it.key(), { l.address, QString() });
        }
        done = std::move(batch->done);
    }
    if (done)
        done(std::move(results));
}
