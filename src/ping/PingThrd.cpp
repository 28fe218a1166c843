#include "ping/PingThrd.h"

#include "common/uAddress.h"
#include "common/uError.h"
#include "i18n/uLanguage.h"
#include "ping/IcmpEcho.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <unordered_map>
#include <vector>

// Shared between the worker's thread and the registry; outlives the worker object, so the registry and a
// completion queued on the UI thread never reach a freed worker. Each worker has a lock of its own, so that
// thousands of workers released together never queue on one lock the UI thread needs as well.
struct TPingWorkerControl
{
    enum class Sync
    {
        Idle,
        Pending,
        Running,
        Done
    };

    // Guards every field below but slot. Taken after the registry lock, never before it.
    std::mutex mutex;
    std::condition_variable cv;
    TPingThreadHandle handle = 0;
    bool released = false; // the start gate is open
    bool queued = false; // released by ResumePingThreads: the starter opens its gate in its turn
    bool stopped = false; // abandoned by the registry or by the program's shutdown
    bool ended = false; // the thread has left its last use of the worker object
    bool ownerDeleting = false; // deleted from another thread: the thread must not free it as well
    Sync sync = Sync::Idle;
    const std::function<void()>* syncCall = nullptr;
    std::exception_ptr syncError;
    int slot = 0; // registry index this worker was registered under, 0 if none; guarded by the registry lock
};

namespace {

// Main-loop code and thousands of short threads; a small stack keeps a large cycle small in memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t WorkerStackSize = 1024 * 1024;
#else
constexpr std::size_t WorkerStackSize = 128 * 1024;
#endif

struct TRegistrySlot
{
    std::uint32_t id = 0;
    std::shared_ptr<TPingWorkerControl> ctl; // null for a handle of no known worker
};

struct TRegistry
{
    std::mutex mutex;
    std::vector<TRegistrySlot> ids; // PingThreadIds
    int live = 0; // slots of ids whose id is not 0
    std::vector<TPingThreadHandle> handles; // PingThreadHandles
    std::unordered_map<TPingThreadHandle, std::shared_ptr<TPingWorkerControl>> threads; // not yet ended
    TPingThreadHandle nextSerial = 1;
};

// Never destroyed: a worker still finishing its probe while the process exits may take the lock.
TRegistry& reg()
{
    static TRegistry* registry = new TRegistry;
    return *registry;
}

thread_local TPingThread* t_currentWorker = nullptr;
// Set once, at program exit, under the registry lock; the hand-over and starter locks are taken after it is set.
std::atomic<bool> g_terminating{ false };

TPingThreadHandle allocateSerial()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    return r.nextSerial++;
}

std::uint32_t threadIdOf(TPingThreadHandle serial)
{
    return static_cast<std::uint32_t>((serial - 1) % 0xFFFFFFFFu) + 1;
}

// A worker still waiting for the starter is woken by the starter, a few at a time: a new cycle started while
// thousands wait would otherwise have them all end at once, ahead of the UI thread. wakeNow: program exit.
void stopControl(TPingWorkerControl& ctl, bool wakeNow = false)
{
    std::lock_guard lock(ctl.mutex);
    ctl.stopped = true;
    if (wakeNow || ctl.released || !ctl.queued)
        ctl.cv.notify_all();
}

// Registry lock held.
void stopSlot(TRegistry& r, std::int32_t index)
{
    if (index < 1 || std::size_t(index) > r.ids.size())
        return;
    TRegistrySlot& slot = r.ids[std::size_t(index) - 1];
    if (slot.id != 0) {
        if (slot.ctl)
            stopControl(*slot.ctl);
        slot.id = 0;
        --r.live;
    }
    slot.ctl.reset();
    if (r.live == 0)
        r.ids.clear();
}

// Registry lock held.
void clearSlot(TRegistry& r, TRegistrySlot& slot)
{
    if (slot.id != 0)
        --r.live;
    slot.id = 0;
    slot.ctl.reset();
}

// Registry lock held. An unknown or ended worker is ignored.
void openGate(TRegistry& r, TPingThreadHandle handle)
{
    const auto it = r.threads.find(handle);
    if (it == r.threads.end())
        return;
    TPingWorkerControl& ctl = *it->second;
    std::lock_guard lock(ctl.mutex);
    if (ctl.released)
        return;
    ctl.released = true;
    ctl.cv.notify_all();
}

template <typename F> auto notOk(F&& f)
{
    try {
        return f();
    } catch (...) {
        throw EMonitorError(QStringLiteral("NOT OK "));
    }
}

void runQueuedSync(const std::shared_ptr<TPingWorkerControl>& ctl)
{
    const std::function<void()>* call = nullptr;
    {
        std::lock_guard lock(ctl->mutex);
        // The worker may have given up (stopped, shutdown) before the UI thread came to it.
        if (ctl->sync != TPingWorkerControl::Sync::Pending)
            return;
        ctl->sync = TPingWorkerControl::Sync::Running;
        call = ctl->syncCall;
    }
    std::exception_ptr error;
    try {
        (*call)();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(ctl->mutex);
        ctl->syncError = error;
        ctl->sync = TPingWorkerControl::Sync::Done;
    }
    // After the unlock: woken under the lock, the worker would only wait for it once more.
    ctl->cv.notify_all();
}

// Hand-overs waiting for the UI thread. One posted event serves every hand-over queued before it runs, and it
// runs them a few milliseconds at a time: a burst of thousands of completions never holds the event loop long.
struct THandovers
{
    std::mutex mutex;
    std::deque<std::shared_ptr<TPingWorkerControl>> pending;
    bool posted = false; // an event is queued that has not begun yet
};

THandovers& handovers()
{
    static THandovers* queue = new THandovers;
    return *queue;
}

constexpr auto HandoverSlice = std::chrono::milliseconds(5);

void postHandovers(THandovers& h, QCoreApplication* app);

void runHandovers()
{
    THandovers& h = handovers();
    {
        std::lock_guard lock(h.mutex);
        // Hand-overs queued from here on post an event of their own: a handler that spins the event loop
        // (a message box) still has later completions delivered.
        h.posted = false;
    }
    const auto until = std::chrono::steady_clock::now() + HandoverSlice;
    for (;;) {
        std::shared_ptr<TPingWorkerControl> next;
        {
            std::lock_guard lock(h.mutex);
            if (h.pending.empty())
                return;
            if (std::chrono::steady_clock::now() >= until) {
                if (!h.posted)
                    postHandovers(h, QCoreApplication::instance());
                return;
            }
            next = std::move(h.pending.front());
            h.pending.pop_front();
        }
        runQueuedSync(next);
    }
}

// Lock of h held.
void postHandovers(THandovers& h, QCoreApplication* app)
{
    h.posted = true;
    QMetaObject::invokeMethod(app, &runHandovers, Qt::QueuedConnection);
}

// False when the program is ending: nothing will run the call.
bool queueHandover(std::shared_ptr<TPingWorkerControl> ctl)
{
    THandovers& h = handovers();
    std::lock_guard lock(h.mutex);
    // Posted under the lock: shutdown takes it after marking the exit, before the application object goes away.
    QCoreApplication* app = QCoreApplication::instance();
    if (g_terminating.load() || !app)
        return false;
    h.pending.push_back(std::move(ctl));
    if (!h.posted)
        postHandovers(h, app);
    return true;
}

// Opens the gates of a released cycle at least one echo gap apart, in creation order, instead of waking
// thousands of threads at once: only the few workers whose echo is about to leave are runnable at a time, so the
// UI thread never waits behind thousands of runnable threads for a processor or for a lock one of them holds.
struct TStarter
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<TPingWorkerControl>> queue;
    std::deque<std::shared_ptr<TPingWorkerControl>> stopped; // stopped in the queue: to be woken so they end
    bool started = false; // its thread exists
};

// Between two stopped workers woken to end: about what a thread's end costs, so that few end at a time.
constexpr auto EndGap = std::chrono::microseconds(50);

TStarter& starter()
{
    static TStarter* s = new TStarter;
    return *s;
}

enum class TGate
{
    Opened,
    WasOpen,
    Stopped // stopped while it waited: still to be woken
};

TGate openQueuedGate(TPingWorkerControl& ctl)
{
    std::lock_guard lock(ctl.mutex);
    if (ctl.released)
        return TGate::WasOpen;
    if (ctl.stopped)
        return TGate::Stopped;
    ctl.released = true;
    ctl.cv.notify_all();
    return TGate::Opened;
}

void wakeToEnd(TPingWorkerControl& ctl)
{
    std::lock_guard lock(ctl.mutex);
    ctl.cv.notify_all();
}

// Starts are at least one echo gap apart; between them, stopped workers are woken to end one end gap apart.
void runStarter()
{
    using Clock = std::chrono::steady_clock;
    TStarter& s = starter();
    auto nextStart = Clock::now();
    auto nextEnd = nextStart;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.cv.wait(lock, [&] { return !s.queue.empty() || !s.stopped.empty() || g_terminating.load(); });
        if (g_terminating.load()) {
            // Program exit: every worker was woken already.
            s.queue.clear();
            s.stopped.clear();
            return;
        }
        const auto now = Clock::now();
        if (!s.queue.empty() && nextStart <= now) {
            std::shared_ptr<TPingWorkerControl> ctl = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            const TGate gate = openQueuedGate(*ctl);
            if (gate == TGate::Opened)
                nextStart = std::max(nextStart, now) + EchoSendGap();
            lock.lock();
            if (gate == TGate::Stopped)
                s.stopped.push_back(std::move(ctl));
            continue;
        }
        if (!s.stopped.empty() && nextEnd <= now) {
            const std::shared_ptr<TPingWorkerControl> ctl = std::move(s.stopped.front());
            s.stopped.pop_front();
            lock.unlock();
            wakeToEnd(*ctl);
            nextEnd = now + EndGap;
            lock.lock();
            continue;
        }
        auto until = Clock::time_point::max();
        if (!s.queue.empty())
            until = nextStart;
        if (!s.stopped.empty())
            until = std::min(until, nextEnd);
        s.cv.wait_until(lock, until);
    }
}

// Registry lock held. False when no starter thread can run: the caller opens the gates itself.
bool queueGates(const std::vector<std::shared_ptr<TPingWorkerControl>>& ctls)
{
    TStarter& s = starter();
    std::lock_guard lock(s.mutex);
    if (!s.started) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int rc = pthread_create(
            &thread, &attr,
            [](void*) -> void* {
                runStarter();
                return nullptr;
            },
            nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0)
            return false;
        s.started = true;
    }
    for (const std::shared_ptr<TPingWorkerControl>& ctl : ctls) {
        {
            std::lock_guard ctlLock(ctl->mutex);
            if (ctl->released || ctl->stopped || ctl->queued)
                continue;
            ctl->queued = true;
        }
        s.queue.push_back(ctl);
    }
    s.cv.notify_all();
    return true;
}

} // namespace

TPingThread::TPingThread(bool CreateSuspended)
    : Handle(allocateSerial())
    , ThreadID(threadIdOf(Handle))
    , m_ctl(std::make_shared<TPingWorkerControl>())
{
    m_ctl->handle = Handle;
    m_ctl->released = !CreateSuspended;

    static std::once_flag postRoutine;
    if (QCoreApplication::instance())
        std::call_once(postRoutine, [] { qAddPostRoutine(ShutdownPingThreads); });

    TRegistry& r = reg();
    {
        std::lock_guard lock(r.mutex);
        m_ctl->stopped = g_terminating.load();
        r.threads.emplace(Handle, m_ctl);
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, WorkerStackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &TPingThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        {
            std::lock_guard lock(r.mutex);
            r.threads.erase(Handle);
        }
        throw EMonitorError(
            QStringLiteral("Cannot create a ping thread: %1").arg(QString::fromLocal8Bit(strerror(rc))));
    }
}

TPingThread::~TPingThread()
{
    TRegistry& r = reg();
    if (t_currentWorker != this) {
        // Deleted by its owner: end the thread first (a held one leaves at once, a probing one when its
        // probe returns) so that it never touches a freed object.
        std::unique_lock lock(m_ctl->mutex);
        m_ctl->ownerDeleting = true;
        m_ctl->stopped = true;
        m_ctl->cv.notify_all();
        m_ctl->cv.wait(lock, [this] { return m_ctl->ended; });
    }
    FException = nullptr;
    try {
        // Leave by token: the slot is cleared only while it still holds this worker, so a later cycle that
        // reused the index keeps its own worker there.
        std::lock_guard lock(r.mutex);
        const int index = m_ctl->slot;
        if (index >= 1 && std::size_t(index) <= r.ids.size()) {
            TRegistrySlot& slot = r.ids[std::size_t(index) - 1];
            if (slot.ctl == m_ctl)
                clearSlot(r, slot);
        }
    } catch (...) {
        HandleException();
    }
}

void* TPingThread::ThreadMain(void* arg)
{
    auto* self = static_cast<TPingThread*>(arg);
    t_currentWorker = self;
    const std::shared_ptr<TPingWorkerControl> ctl = self->m_ctl;
    TRegistry& r = reg();
    bool run = false;
    bool letGo = false; // released by the registry, so its creator no longer holds it
    {
        std::unique_lock lock(ctl->mutex);
        ctl->cv.wait(lock, [&] { return ctl->released || ctl->stopped; });
        run = !ctl->stopped;
        letGo = ctl->released || ctl->queued;
    }
    if (run) {
        try {
            self->Execute();
        } catch (...) {
            try {
                self->HandleException();
            } catch (...) {
            }
        }
    }
    // A worker stopped while held is not freed: its creator may still hold it. Once released (also while it
    // waited for the starter), nobody but this thread does.
    bool freeIt = letGo && self->FreeOnTerminate;
    if (freeIt) {
        std::lock_guard lock(ctl->mutex);
        freeIt = !ctl->ownerDeleting;
    }
    if (freeIt)
        delete self;
    t_currentWorker = nullptr;
    {
        std::lock_guard lock(r.mutex);
        r.threads.erase(ctl->handle);
    }
    std::lock_guard lock(ctl->mutex);
    ctl->ended = true;
    ctl->cv.notify_all();
    return nullptr;
}

void TPingThread::Execute()
{
    FException = nullptr;
    if (PingHostName.isEmpty()) {
        Terminate();
        return;
    }
    try {
        try {
            Ping(PingAddress.isEmpty() ? PingHostName : PingAddress, 1, static_cast<std::uint16_t>(PingSize),
                 static_cast<std::uint16_t>(PingTimeout));
        } catch (const EPingProbeError& e) {
            // Not the host's fault: completed with the reason so that the cycle can count it and store nothing.
            ProbeError = e.Message();
            ProbeNoPermission = e.NoPermission();
        } catch (const std::exception& e) {
            ProbeError = QString::fromUtf8(e.what());
        } catch (...) {
            ProbeError = QStringLiteral("The echo probe failed");
        }
        Synchronize([this] { NotifyAfterPing(); });
    } catch (...) {
        Terminate();
        HandleException();
        return;
    }
    Terminate();
}

void TPingThread::NotifyAfterPing()
{
    {
        std::lock_guard lock(m_ctl->mutex);
        if (m_ctl->stopped || g_terminating.load())
            return;
    }
    FException = nullptr;
    if (!OnAfterPing)
        return;
    try {
        OnAfterPing(this);
    } catch (...) {
        HandleException();
    }
}

void TPingThread::HandleException()
{
    FException = std::current_exception();
    try {
        Synchronize([this] { DoHandleException(); });
    } catch (...) {
    }
    FException = nullptr;
}

void TPingThread::DoHandleException()
{
    // Nothing is shown; a window toolkit's mouse capture is not ours to release from the core library.
    Terminate();
}

void TPingThread::Synchronize(const std::function<void()>& method)
{
    if (t_currentWorker != this) {
        method();
        return;
    }
    const std::shared_ptr<TPingWorkerControl> ctl = m_ctl;
    {
        std::lock_guard lock(ctl->mutex);
        if (ctl->stopped)
            return;
        ctl->sync = TPingWorkerControl::Sync::Pending;
        ctl->syncCall = &method;
        ctl->syncError = nullptr;
    }
    std::unique_lock lock(ctl->mutex, std::defer_lock);
    if (!queueHandover(ctl)) {
        lock.lock();
        ctl->sync = TPingWorkerControl::Sync::Idle;
        ctl->syncCall = nullptr;
        return;
    }
    lock.lock();
    // A call the UI thread has begun is waited for; one it has not begun is given up when the worker is
    // stopped or the program is ending, so nothing waits on an event loop that is gone.
    ctl->cv.wait(lock, [&] {
        return ctl->sync == TPingWorkerControl::Sync::Done
            || (ctl->sync == TPingWorkerControl::Sync::Pending && ctl->stopped);
    });
    const std::exception_ptr error = ctl->sync == TPingWorkerControl::Sync::Done ? ctl->syncError : nullptr;
    ctl->sync = TPingWorkerControl::Sync::Idle;
    ctl->syncCall = nullptr;
    ctl->syncError = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
}

bool TPingThread::Terminated() const
{
    return m_terminated.load();
}

void TPingThread::Terminate()
{
    m_terminated.store(true);
}

void TPingThread::WaitFor()
{
    std::unique_lock lock(m_ctl->mutex);
    m_ctl->cv.wait(lock, [this] { return m_ctl->ended; });
}

void TPingThread::Ping(const QString& Address, std::uint16_t Retries, std::uint16_t BufferSize, std::uint16_t Timeout)
{
    std::unique_ptr<TIcmpEcho> echo;
    const THostKind kind = HostKindOf(Address);
    for (unsigned attempt = 0; attempt < Retries; ++attempt) {
        // No echo can be attempted for anything but an address: the absent status, and no socket is needed.
        if (kind != THostKind::IPv4 && kind != THostKind::IPv6) {
            ErrString = GetStatusCodeStr(1);
            continue;
        }
        if (!echo) {
            // Opened when its echo may leave, not at the release: few sockets are open at a time in a large cycle.
            WaitForEchoSlot();
            echo = std::make_unique<TIcmpEcho>(kind == THostKind::IPv6 ? TEchoFamily::IPv6 : TEchoFamily::IPv4);
        }
        const TEchoOutcome outcome = echo->Echo(Address, BufferSize, Timeout);
        if (!outcome.statusPresent) {
            ErrString = GetStatusCodeStr(1);
        } else if (outcome.status == EchoSuccess) {
            ReplyIPAddr = outcome.replyAddr;
            ReplyDataSize = outcome.dataSize;
            ReplyRTT = outcome.rttMs;
            if (outcome.hopLimit >= 0)
                PingTTL = outcome.hopLimit;
        } else {
            ReplyIPAddr = outcome.replyAddr;
            ErrString = GetStatusCodeStr(outcome.status);
        }
    }
}

QString TPingThread::GetStatusCodeStr(std::int32_t statusCode)
{
    switch (statusCode) {
    case 0:
        return QStringLiteral("Success");
    case 11001:
        return QStringLiteral("Buffer Too Small");
    case 11002:
        return QStringLiteral("Destination Net Unreachable");
    case 11003:
        return QStringLiteral("Destination Host Unreachable");
    case 11004:
        return QStringLiteral("Destination Protocol Unreachable");
    case 11005:
        return QStringLiteral("Destination Port Unreachable");
    case 11006:
        return QStringLiteral("No Resources");
    case 11007:
        return QStringLiteral("Bad Option");
    case 11008:
        return QStringLiteral("Hardware Error");
    case 11009:
        return QStringLiteral("Packet Too Big");
    case 11010:
        return QStringLiteral("Request Timed Out");
    case 11011:
        return QStringLiteral("Bad Request");
    case 11012:
        return QStringLiteral("Bad Route");
    case 11013:
        return QStringLiteral("TimeToLive Expired Transit");
    case 11014:
        return QStringLiteral("TimeToLive Expired Reassembly");
    case 11015:
        return QStringLiteral("Parameter Problem");
    case 11016:
        return QStringLiteral("Source Quench");
    case 11017:
        return QStringLiteral("Option Too Big");
    case 11018:
        return QStringLiteral("Bad Destination");
    case 11032:
        return QStringLiteral("Negotiating IPSEC");
    case 11050:
        return QStringLiteral("General Failure");
    case EchoV6Unreachable:
        return txtStatusV6Unreachable;
    case EchoV6NoRoute:
        return txtStatusV6NoRoute;
    case EchoV6Prohibited:
        return txtStatusV6Prohibited;
    case EchoV6BeyondScope:
        return txtStatusV6BeyondScope;
    case EchoV6AddressUnreachable:
        return txtStatusV6AddressUnreachable;
    case EchoV6PortUnreachable:
        return txtStatusV6PortUnreachable;
    case EchoV6PolicyFailed:
        return txtStatusV6PolicyFailed;
    case EchoV6RejectRoute:
        return txtStatusV6RejectRoute;
    case EchoV6PacketTooBig:
        return txtStatusV6PacketTooBig;
    case EchoV6HopLimitExceeded:
        return txtStatusV6HopLimitExceeded;
    case EchoV6ReassemblyExceeded:
        return txtStatusV6ReassemblyExceeded;
    case EchoV6ParameterProblem:
        return txtStatusV6ParameterProblem;
    default:
        return QStringLiteral("Unknow");
    }
}

std::int32_t RegisterPingThread(std::uint32_t ThreadId, TPingThreadHandle Handle)
{
    return notOk([&] {
        TRegistry& r = reg();
        std::lock_guard lock(r.mutex);
        r.handles.push_back(Handle);
        const auto it = r.threads.find(Handle);
        std::shared_ptr<TPingWorkerControl> ctl = it != r.threads.end() ? it->second : nullptr;
        r.ids.push_back({ ThreadId, ctl });
        if (ThreadId != 0)
            ++r.live;
        const auto index = static_cast<std::int32_t>(r.ids.size());
        if (ctl)
            ctl->slot = index;
        return index;
    });
}

void UnregisterPingThread(std::int32_t Index)
{
    notOk([&] {
        TRegistry& r = reg();
        std::lock_guard lock(r.mutex);
        if (Index < 1 || std::size_t(Index) > r.ids.size())
            return;
        clearSlot(r, r.ids[std::size_t(Index) - 1]);
    });
}

void StopPingThread(std::int32_t Index)
{
    notOk([&] {
        TRegistry& r = reg();
        std::lock_guard lock(r.mutex);
        stopSlot(r, Index);
    });
}

void StopPingThreads()
{
    notOk([&] {
        TRegistry& r = reg();
        std::lock_guard lock(r.mutex);
        if (r.ids.empty())
            return;
        const auto n = static_cast<std::int32_t>(r.ids.size());
        for (std::int32_t i = 1; i <= n; ++i)
            stopSlot(r, i);
        r.ids.clear();
        r.live = 0;
    });
}

void ResumePingThread(TPingThreadHandle Handle)
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    openGate(r, Handle);
}

void ResumePingThreads()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    if (EchoSendGap().count() > 0 && !g_terminating.load()) {
        std::vector<std::shared_ptr<TPingWorkerControl>> ctls;
        ctls.reserve(r.handles.size());
        for (TPingThreadHandle handle : r.handles)
            if (const auto it = r.threads.find(handle); it != r.threads.end())
                ctls.push_back(it->second);
        if (queueGates(ctls))
            return;
    }
    for (TPingThreadHandle handle : r.handles)
        openGate(r, handle);
}

void ClearPingThreadHandles()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    r.handles.clear();
}

void ShutdownPingThreads()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    if (g_terminating.exchange(true))
        return;
    {
        THandovers& h = handovers();
        std::lock_guard handoverLock(h.mutex);
        h.pending.clear();
    }
    for (auto& [handle, ctl] : r.threads)
        stopControl(*ctl, true);
    {
        TStarter& s = starter();
        std::lock_guard starterLock(s.mutex);
        s.queue.clear();
        s.stopped.clear();
        s.cv.notify_all();
    }
    r.ids.clear();
    r.live = 0;
    r.handles.clear();
}

QList<std::uint32_t> PingThreadIdList()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    QList<std::uint32_t> list;
    list.reserve(qsizetype(r.ids.size()));
    for (const TRegistrySlot& slot : r.ids)
        list.append(slot.id);
    return list;
}

QList<TPingThreadHandle> PingThreadHandleList()
{
    TRegistry& r = reg();
    std::lock_guard lock(r.mutex);
    return QList<TPingThreadHandle>(r.handles.begin(), r.handles.end());
}

void RaisePingFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
