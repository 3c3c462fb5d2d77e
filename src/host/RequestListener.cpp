#include "host/RequestListener.h"

#include "common/Connection.h"
#include "common/MessageHandler.h"
#include "common/StatusLines.h"
#include "common/SystemError.h"
#include "common/TextCodec.h"
#include "host/HandlerFactory.h"
#include "host/ModeTable.h"
#include "host/PeerFilter.h"
#include "host/RequestReport.h"
#include "host/ThrottledLog.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <random>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Long enough that a burst of connections waits in the queue rather than
// for the PMS's connection retry (the system caps it).
constexpr int kBacklog = SOMAXCONN;
// How long, in total, a closing connection waits for the PMS to close its
// end, so that bytes it sent after the request never turn the close into a
// reset that could cost it the answer.
constexpr milliseconds kLinger{1000};
// Handler threads whose handler has returned wait for the next request;
// beyond this many waiting threads they end instead.
constexpr int kIdleThreadsKept = 64;
// Descriptors left to the log, the record store and the devices however many
// connections are open.
constexpr rlim_t kDescriptorReserve = 64;
// How long an accept that failed for want of descriptors or memory, or a
// handler thread that could not be started, waits before it tries again,
// unless a connection ends first.
constexpr milliseconds kResourceRetry{1000};
// Probes that gave up and whose connections may still wait to be accepted.
constexpr size_t kProbesKept = 64;
// Connections accepted in one go before the others' bytes are read.
constexpr int kAcceptBatch = 64;
constexpr int kEventBatch = 256;
// How often the loop looks for connections handed back unannounced while
// handlers run. The PMS closing its end after the answer normally announces
// them, and spares the handler thread a wake-up of the loop.
constexpr milliseconds kHandedBackCheck{50};
constexpr size_t kMaxProbeBytes = 64;

const char* StartLine(EInterfaceMode mode) {
    const TModeEntry* entry = FindMode(mode);
    return entry ? entry->StartLine : nullptr;
}

int PortOf(const THostServices& services) {
    const TModeEntry* entry = FindMode(services.InterfaceMode);
    return entry ? services.SysOption.get()->*entry->Port : 0;
}

// How many connections may be open at once: the open-file limit less what
// the rest of the program needs.
size_t ConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    if (limit.rlim_cur <= 2 * kDescriptorReserve)
        return static_cast<size_t>(limit.rlim_cur / 2);
    return static_cast<size_t>(limit.rlim_cur - kDescriptorReserve);
}

// The handler's answer is the last thing sent on a connection: it stays in
// the kernel's queue (MSG_MORE) until the handler has returned and the
// sending side is shut down, so that the answer and the end of the
// connection reach the PMS in one segment and wake it once.
class SocketConnection final : public TConnection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}

    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_MORE);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int fd_;
};

// `option`: SO_RCVTIMEO or SO_SNDTIMEO.
bool SetTimeout(int fd, int option, milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    return setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Reads a probe's echo, the bytes before the first NUL, on a socket whose
// receive timeout is set; true when it came whole within `limit` bytes.
bool ReadEcho(int fd, size_t limit, std::string& echo) {
    char buffer[256];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        const std::string_view chunk(buffer, static_cast<size_t>(n));
        const size_t nul = chunk.find('\0');
        echo.append(chunk.substr(0, nul));
        if (echo.size() > limit)
            return false;
        if (nul != std::string_view::npos)
            return true;
    }
}

// A probe's token: a new one each time, so an old echo never counts.
std::string ProbeToken() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "probe-" + std::to_string(random());
}

// The source address of a loopback socket bound to a port of its own.
std::optional<sockaddr_in> BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;
    return address;
}

bool ResourceShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int MillisecondsUntil(steady_clock::time_point when, steady_clock::time_point now) {
    if (when <= now)
        return 0;
    const auto left = std::chrono::ceil<milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(left, 24 * 3600 * 1000));
}

// The log line for `count` refusals of a peer since its previous line.
std::string RefusalLine(const std::string& peer, int count) {
    std::string line = "拒绝连接: " + peer + " 不在允许的地址中";
    if (count > 1)
        line += ", 上条记录以来共拒绝 " + std::to_string(count) + " 次";
    return line;
}

std::string TimeoutLine(std::chrono::seconds timeout, int count) {
    return "请求超时: 已关闭 " + std::to_string(count) + " 个在 " +
           std::to_string(timeout.count()) + " 秒内未发完请求的连接";
}

std::string CrowdedLine(size_t limit, int count) {
    return "连接数已达上限 " + std::to_string(limit) + ": 已关闭 " + std::to_string(count) +
           " 个等待最久、仍未发完请求的连接";
}

} // namespace

// One activation of the listener. Its event loop thread owns the listening
// socket and every connection; handler threads borrow a connection from it
// while their handler runs and hand it back to be closed.
struct TRequestListener::Shared : std::enable_shared_from_this<TRequestListener::Shared> {
    // Where a connection stands: a stop closes the ones still reading their
    // request and lets those being handled deliver their answer.
    enum class EStage { Reading, Handling, Lingering };

    struct TClient {
        TClient(int fd, bool probe, steady_clock::time_point now,
                std::shared_ptr<IRequestEvents> events, std::shared_ptr<TTranscript> transcript,
                const IClock* clock)
            : fd(fd), probe(probe), since(now),
              report(std::move(events), std::move(transcript), clock, fd) {}
        const int fd;
        const bool probe;
        EStage stage = EStage::Reading;
        steady_clock::time_point since;      // accepted, or began to linger
        std::string request;                 // the bytes before the NUL so far
        TRequestReport report;               // reports nothing for a probe
        std::list<TClient*>::iterator place; // in `reading` or `lingering`
        bool handedBack = false;             // guarded by mutex
        bool eventWhileHandling = false;     // guarded by mutex
    };

    Shared(std::shared_ptr<const THostServices> services, IStatusLines& infoMemo,
           std::shared_ptr<IRequestEvents> requestEvents)
        : services(std::move(services)), infoMemo(infoMemo),
          requestEvents(std::move(requestEvents)),
          peers(this->services->SysOption ? this->services->SysOption->AllowedPeers : ""),
          requestTimeout(
              this->services->SysOption ? this->services->SysOption->RequestTimeoutSeconds : 0) {}
    ~Shared() {
        for (const int fd : {listenFd, epollFd, wakeFd})
            if (fd >= 0)
                close(fd);
    }

    const std::shared_ptr<const THostServices> services;
    IStatusLines& infoMemo;
    const std::shared_ptr<IRequestEvents> requestEvents; // none: nothing reported
    const TPeerFilter peers;
    const std::chrono::seconds requestTimeout; // zero: none
    const size_t connectionLimit = ConnectionLimit();
    TThrottledLog refusals;
    TThrottledLog timeouts;
    TThrottledLog crowdedOut;
    int epollFd = -1;
    int wakeFd = -1; // an eventfd: handed-back connections or a stop
    // The loop's alone once it runs; closed by it when the stop begins.
    int listenFd = -1;

    // The event loop's own state.
    std::vector<std::unique_ptr<TClient>> clients; // by descriptor
    size_t open = 0;                               // clients
    // Oldest first: connections still reading their request (so the next to
    // time out, and the one to close for a newcomer, is in front), and those
    // waiting for the PMS to close its end.
    std::list<TClient*> reading;
    std::list<TClient*> lingering;
    bool accepting = true; // the listening socket is watched
    // While not accepting: when to look at the listening socket again
    // (none: when a connection ends).
    std::optional<steady_clock::time_point> acceptAgainAt;
    // Since when new connections have found every place taken, and when
    // one last did.
    std::optional<steady_clock::time_point> crowdedSince;
    steady_clock::time_point lastCrowdedAt;
    std::optional<steady_clock::time_point> threadRetryAt;
    size_t handlingCount = 0; // clients handed to a handler thread and not back yet
    bool stopBegun = false;
    bool allShutDown = false;
    char buffer[kMaxRequestBytes];

    std::mutex mutex;
    // A connection or thread ended, or the stop began.
    std::condition_variable changed;
    std::condition_variable work;     // a request waits for a handler thread
    std::deque<TClient*> requests;    // guarded by mutex; read whole, not yet handled
    std::vector<TClient*> handedBack; // guarded by mutex; handled, to be closed
    // Guarded by mutex: the connections whose handler runs, to be shut down
    // at once when the stop gives up waiting.
    std::vector<int> handling;
    bool wakePending = false; // guarded by mutex
    std::atomic<bool> handedBackWaiting = false;
    size_t connections = 0; // guarded by mutex; accepted, not ended
    size_t probes = 0;      // guarded by mutex; of those, probes
    // Guarded by mutex: the loopback ports of probes not yet accepted, oldest
    // first. A probe that gave up stays until its connection, still queued,
    // is accepted; so it never reaches a handler as a request.
    std::deque<std::uint16_t> probePorts;
    int threads = 0;          // guarded by mutex; the loop and handler threads
    int idleThreads = 0;      // guarded by mutex; handler threads waiting
    bool stopping = false;    // guarded by mutex
    bool shutDownAll = false; // guarded by mutex; the stop gave up waiting

    // Creates the loop's descriptors and starts its thread; false when it
    // cannot be had.
    bool StartLoop();
    void RunLoop();
    int WaitMilliseconds(steady_clock::time_point now) const;
    void OnWake(steady_clock::time_point now);
    void TakeHandedBack(steady_clock::time_point now);
    void AcceptNew(steady_clock::time_point now);
    bool MakeRoom(steady_clock::time_point now);
    void Admit(int fd, const sockaddr_in& peer, steady_clock::time_point now);
    void WatchListener(bool watch, std::optional<steady_clock::time_point> lookAgainAt = {});
    void OnClientEvent(int fd, steady_clock::time_point now);
    void ReadRequest(TClient& client, steady_clock::time_point now);
    void EndUnread(TClient& client, ERequestOutcome why, steady_clock::time_point now);
    void RequestComplete(TClient& client, steady_clock::time_point now);
    void Linger(TClient& client, steady_clock::time_point now);
    void Drain(TClient& client, steady_clock::time_point now);
    void Close(TClient& client);
    void OnTimers(steady_clock::time_point now);
    void BeginStop();
    void ShutDownAll();

    void Dispatch(TClient& client, steady_clock::time_point now);
    bool StartHandlerThread();
    void RunHandlerThread();
    void Handle(TClient& client);
    void WakeLoop(std::unique_lock<std::mutex>& lock);

    bool TakeProbePort(const sockaddr_in& peer);
    bool Probe(int port, milliseconds limit);
    void LogRefusal(std::uint32_t address);
    void LogTimeout();
    void LogCrowdedOut();
    void LogPending();
    void Log(const std::string& utf8Line) {
        if (services->Log)
            services->Log->WriteLog(text::Utf8ToGbk(utf8Line));
    }
};

bool TRequestListener::Shared::StartLoop() {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0)
        return false;
    for (const int fd : {wakeFd, listenFd}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
    }
    {
        std::lock_guard lock(mutex);
        ++threads;
    }
    try {
        // The loop holds this state, and with it every object the handlers
        // use, for as long as it runs.
        std::thread([self = shared_from_this()] { self->RunLoop(); }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --threads;
        return false;
    }
}

void TRequestListener::Shared::RunLoop() {
    pthread_setname_np(pthread_self(), "listener");
    epoll_event events[kEventBatch];
    while (!(stopBegun && open == 0)) {
        const int n =
            epoll_wait(epollFd, events, kEventBatch, WaitMilliseconds(steady_clock::now()));
        const auto now = steady_clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd)
                OnWake(now);
            else if (fd == listenFd)
                AcceptNew(now);
            else
                OnClientEvent(fd, now);
        }
        if (handedBackWaiting.load())
            TakeHandedBack(now);
        OnTimers(steady_clock::now());
    }
    std::lock_guard lock(mutex);
    --threads;
    changed.notify_all();
}

// Until the earliest of: a request's time-out, a linger's end, the next
// look at the listening socket or the next try for a handler thread.
int TRequestListener::Shared::WaitMilliseconds(steady_clock::time_point now) const {
    std::optional<steady_clock::time_point> next;
    const auto consider = [&next](std::optional<steady_clock::time_point> when) {
        if (when && (!next || *when < *next))
            next = when;
    };
    if (!reading.empty() && requestTimeout.count() > 0)
        consider(reading.front()->since + requestTimeout);
    if (!lingering.empty())
        consider(lingering.front()->since + kLinger);
    if (!accepting)
        consider(acceptAgainAt);
    consider(threadRetryAt);
    if (handlingCount > 0)
        consider(now + kHandedBackCheck);
    return next ? MillisecondsUntil(*next, now) : -1;
}

void TRequestListener::Shared::OnWake(steady_clock::time_point now) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t drained = read(wakeFd, &count, sizeof count);
    bool stop, giveUp;
    {
        std::lock_guard lock(mutex);
        wakePending = false;
        stop = stopping;
        giveUp = shutDownAll;
    }
    // Finished work closes as usual, during a stop too.
    TakeHandedBack(now);
    if (stop && !stopBegun)
        BeginStop();
    if (giveUp && !allShutDown)
        ShutDownAll();
}

void TRequestListener::Shared::TakeHandedBack(steady_clock::time_point now) {
    std::vector<TClient*> handled;
    {
        std::lock_guard lock(mutex);
        handled.swap(handedBack);
        handedBackWaiting = false;
    }
    handlingCount -= handled.size();
    for (TClient* client : handled)
        Linger(*client, now);
}

void TRequestListener::Shared::AcceptNew(steady_clock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        // Past the first, nobody is known to wait: the listening socket
        // says so again if someone does.
        if (open >= connectionLimit && (i > 0 || !MakeRoom(now)))
            return;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd >= 0) {
            Admit(fd, peer, now);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (ResourceShortage(errno))
            WatchListener(false, now + kResourceRetry);
        return;
    }
}

// Every place is taken and a newcomer waits: once newcomers have waited
// long enough, the connection that has waited longest for its request
// makes way. False when none does yet; the listening socket is looked at
// again when it may.
bool TRequestListener::Shared::MakeRoom(steady_clock::time_point now) {
    // Crowding that began after a calm of a grace period or more has to
    // last its grace period; while it lasts, every newcomer makes way.
    if (!crowdedSince || now - lastCrowdedAt > kCrowdedGrace)
        crowdedSince = now;
    lastCrowdedAt = now;
    if (reading.empty()) {
        WatchListener(false); // until a connection ends
        return false;
    }
    if (now - *crowdedSince < kCrowdedGrace) {
        lastCrowdedAt = *crowdedSince + kCrowdedGrace; // the newcomer waits all along
        WatchListener(false, lastCrowdedAt);
        return false;
    }
    TClient& oldest = *reading.front();
    if (!oldest.probe) {
        LogCrowdedOut();
        oldest.report.RequestNotRead(roTimedOut);
        oldest.report.Finish();
    }
    Close(oldest);
    return true;
}

void TRequestListener::Shared::Admit(int fd, const sockaddr_in& peer,
                                     steady_clock::time_point now) {
    const bool allowed = peers.Allows(peer.sin_addr.s_addr);
    bool probe;
    {
        std::lock_guard lock(mutex);
        probe = TakeProbePort(peer);
        if (probe || allowed) {
            ++connections;
            probes += probe;
        }
    }
    if (!probe && !allowed) {
        LogRefusal(peer.sin_addr.s_addr);
        close(fd);
        return;
    }
    if (clients.size() <= static_cast<size_t>(fd))
        clients.resize(static_cast<size_t>(fd) + 1);
    auto& client = clients[static_cast<size_t>(fd)];
    client =
        std::make_unique<TClient>(fd, probe, now, probe ? nullptr : requestEvents,
                                  probe ? nullptr : services->Transcript, services->Clock.get());
    client->place = reading.insert(reading.end(), client.get());
    ++open;
    // Edge-triggered: a connection being handled wakes the loop once, not
    // for as long as the PMS's late bytes wait unread.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = fd;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        Close(*client);
}

// `lookAgainAt`: when to look at the listening socket again if it is not
// watched meanwhile (none: once a connection ends).
void TRequestListener::Shared::WatchListener(bool watch,
                                             std::optional<steady_clock::time_point> lookAgainAt) {
    acceptAgainAt = lookAgainAt;
    if (watch == accepting || listenFd < 0)
        return;
    epoll_event event{};
    event.events = watch ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    event.data.fd = listenFd;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &event);
    accepting = watch;
}

void TRequestListener::Shared::OnClientEvent(int fd, steady_clock::time_point now) {
    TClient* client =
        static_cast<size_t>(fd) < clients.size() ? clients[static_cast<size_t>(fd)].get() : nullptr;
    if (!client)
        return;
    if (client->stage == EStage::Reading)
        return ReadRequest(*client, now);
    if (client->stage == EStage::Lingering)
        return Drain(*client, now);
    // Handling: what came meanwhile is read once the handler has returned.
    bool back;
    {
        std::lock_guard lock(mutex);
        back = client->handedBack;
        client->eventWhileHandling = !back;
    }
    if (back)
        TakeHandedBack(now); // the client among them lingers now
}

// Reads what has come of the request: the bytes before the first NUL, at
// most the limit of them.
void TRequestListener::Shared::ReadRequest(TClient& client, steady_clock::time_point now) {
    const size_t limit = client.probe ? kMaxProbeBytes : kMaxRequestBytes;
    for (;;) {
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // the rest comes later
        if (n <= 0)
            return EndUnread(client, roClosedEarly, now);
        const std::string_view chunk(buffer, static_cast<size_t>(n));
        const size_t nul = chunk.find('\0');
        const size_t take = nul == std::string_view::npos ? chunk.size() : nul;
        if (client.request.size() + take > limit)
            return EndUnread(client, roTooLong, now);
        client.request.append(chunk.substr(0, take));
        if (nul != std::string_view::npos)
            return RequestComplete(client, now);
    }
}

void TRequestListener::Shared::EndUnread(TClient& client, ERequestOutcome why,
                                         steady_clock::time_point now) {
    client.report.RequestNotRead(why);
    client.report.Finish();
    reading.erase(client.place);
    Linger(client, now);
}

void TRequestListener::Shared::RequestComplete(TClient& client, steady_clock::time_point now) {
    reading.erase(client.place);
    if (client.probe) {
        // A probe's token goes back the way an answer goes out.
        client.request.push_back('\0');
        SocketConnection(client.fd).Write(client.request);
        return Linger(client, now);
    }
    client.stage = EStage::Handling; // in no list now
    Dispatch(client, now);
}

// Shuts the sending side down (a handler thread has done it already) and
// reads and drops what the PMS still sends until it closes its end or the
// linger time is up.
void TRequestListener::Shared::Linger(TClient& client, steady_clock::time_point now) {
    if (client.stage != EStage::Handling)
        shutdown(client.fd, SHUT_WR);
    client.stage = EStage::Lingering;
    client.since = now;
    client.request = {};
    client.place = lingering.insert(lingering.end(), &client);
    Drain(client, now);
}

void TRequestListener::Shared::Drain(TClient& client, steady_clock::time_point now) {
    const auto end = client.since + kLinger;
    for (;;) {
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // However fast it sends, the PMS gets no more than the linger time.
        if (n <= 0 || (now = steady_clock::now()) >= end)
            return Close(client);
    }
}

void TRequestListener::Shared::Close(TClient& client) {
    if (client.stage == EStage::Reading)
        reading.erase(client.place);
    else if (client.stage == EStage::Lingering)
        lingering.erase(client.place);
    const int fd = client.fd;
    const bool probe = client.probe;
    close(fd);
    clients[static_cast<size_t>(fd)].reset();
    --open;
    {
        std::lock_guard lock(mutex);
        --connections;
        probes -= probe;
        changed.notify_all();
    }
    if (!accepting && open < connectionLimit)
        WatchListener(true);
}

void TRequestListener::Shared::OnTimers(steady_clock::time_point now) {
    while (requestTimeout.count() > 0 && !reading.empty() &&
           reading.front()->since + requestTimeout <= now) {
        TClient& client = *reading.front();
        if (client.probe) {
            reading.erase(client.place);
            Linger(client, now);
            continue;
        }
        LogTimeout();
        client.report.RequestNotRead(roTimedOut);
        client.report.Finish();
        Close(client); // a PMS that sent nothing in all that time gets no more
    }
    while (!lingering.empty() && lingering.front()->since + kLinger <= now)
        Close(*lingering.front());
    if (!accepting && acceptAgainAt && *acceptAgainAt <= now)
        WatchListener(true);
    if (threadRetryAt && *threadRetryAt <= now) {
        threadRetryAt.reset();
        bool needed;
        {
            std::lock_guard lock(mutex);
            needed = requests.size() > static_cast<size_t>(idleThreads);
            threads += needed;
        }
        if (needed && !StartHandlerThread())
            threadRetryAt = now + kResourceRetry;
    }
}

// No more connections; those still reading their request are closed at
// once, the others end as usual.
void TRequestListener::Shared::BeginStop() {
    stopBegun = true;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
    close(listenFd);
    listenFd = -1;
    while (!reading.empty()) {
        TClient& client = *reading.front();
        client.report.RequestNotRead(roClosedEarly);
        client.report.Finish();
        Close(client);
    }
    LogPending();
}

// The stop has given up waiting: every connection ends now, and the
// handlers still running find their PMS gone.
void TRequestListener::Shared::ShutDownAll() {
    allShutDown = true;
    for (const auto& client : clients)
        if (client)
            shutdown(client->fd, SHUT_RDWR);
}

// Hands a request read whole to a handler thread, a waiting one if there is
// one; unless a stop has begun, which closes it instead.
void TRequestListener::Shared::Dispatch(TClient& client, steady_clock::time_point now) {
    bool handed = false, startThread = false;
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            handed = true;
            ++handlingCount;
            requests.push_back(&client);
            handling.push_back(client.fd);
            startThread = static_cast<size_t>(idleThreads) < requests.size();
            if (startThread)
                ++threads;
            else
                work.notify_one();
        }
    }
    if (!handed) {
        client.report.RequestNotRead(roClosedEarly);
        client.report.Finish();
        return Close(client);
    }
    // Without a new thread the request waits for one that is free.
    if (startThread && !StartHandlerThread() && !threadRetryAt)
        threadRetryAt = now + kResourceRetry;
}

// `threads` already counts the thread.
bool TRequestListener::Shared::StartHandlerThread() {
    try {
        std::thread([self = shared_from_this()] { self->RunHandlerThread(); }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --threads;
        changed.notify_all();
        return false;
    }
}

void TRequestListener::Shared::RunHandlerThread() {
    pthread_setname_np(pthread_self(), "handler");
    std::unique_lock lock(mutex);
    for (;;) {
        if (requests.empty()) {
            if (stopping || idleThreads >= kIdleThreadsKept)
                break;
            ++idleThreads;
            work.wait(lock, [this] { return !requests.empty() || stopping; });
            --idleThreads;
            continue;
        }
        TClient* client = requests.front();
        requests.pop_front();
        lock.unlock();
        Handle(*client);
        lock.lock();
        std::erase(handling, client->fd);
        client->handedBack = true;
        handedBack.push_back(client);
        handedBackWaiting = true;
        // Otherwise the PMS's close, or the loop's next look, tells it.
        if (client->eventWhileHandling || stopping)
            WakeLoop(lock);
    }
    --threads;
    changed.notify_all();
}

// Runs the handler on the request, then shuts the sending side down so that
// the answer and the end of the connection leave together. The loop closes
// the connection.
void TRequestListener::Shared::Handle(TClient& client) {
    TRequestReport& report = client.report;
    std::unique_ptr<TMessageHandler> handler; // its outcome is reported after it failed
    try {
        handler = CreateMessageHandler(*services, infoMemo);
        if (handler) {
            report.RequestRead(handler->Outcome(), client.request);
            const std::u16string text = text::DecodeUtf8Request(client.request);
            SocketConnection connection(client.fd);
            handler->HandleMessage(report.Watch(connection), text);
        }
    } catch (...) {
        // The request ends without an answer; the listener serves on.
        report.HandlerFailed();
    }
    report.Finish();
    handler.reset();
    shutdown(client.fd, SHUT_WR);
}

// Called with mutex held; the loop learns of handed-back connections and of
// a stop.
void TRequestListener::Shared::WakeLoop(std::unique_lock<std::mutex>& lock) {
    if (std::exchange(wakePending, true))
        return;
    lock.unlock();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
    lock.lock();
}

bool TRequestListener::Shared::TakeProbePort(const sockaddr_in& peer) {
    if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    const auto it = std::find(probePorts.begin(), probePorts.end(), ntohs(peer.sin_port));
    if (it == probePorts.end())
        return false;
    probePorts.erase(it);
    return true;
}

bool TRequestListener::Shared::Probe(int port, milliseconds limit) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto source = BindLoopback(fd);
    if (source) {
        std::lock_guard lock(mutex);
        probePorts.push_back(ntohs(source->sin_port));
        if (probePorts.size() > kProbesKept)
            probePorts.pop_front();
    }
    const std::string token = ProbeToken();
    bool answered = false;
    if (source && SetTimeout(fd, SO_RCVTIMEO, limit) && SetTimeout(fd, SO_SNDTIMEO, limit)) {
        sockaddr_in listener{};
        listener.sin_family = AF_INET;
        listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.sin_port = htons(static_cast<std::uint16_t>(port));
        std::string echo;
        // The token, its NUL, and the same back within the limit.
        answered = connect(fd, reinterpret_cast<sockaddr*>(&listener), sizeof listener) == 0 &&
                   send(fd, token.c_str(), token.size() + 1, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(token.size() + 1) &&
                   ReadEcho(fd, kMaxProbeBytes, echo) && echo == token;
    }
    close(fd);
    return answered;
}

void TRequestListener::Shared::LogRefusal(std::uint32_t address) {
    if (!services->Log)
        return;
    const std::string peer = TPeerFilter::AddressText(address);
    if (const int count = refusals.Record(peer, services->Clock->Now()))
        Log(RefusalLine(peer, count));
}

void TRequestListener::Shared::LogTimeout() {
    if (!services->Log)
        return;
    if (const int count = timeouts.Record("", services->Clock->Now()))
        Log(TimeoutLine(requestTimeout, count));
}

void TRequestListener::Shared::LogCrowdedOut() {
    if (!services->Log)
        return;
    if (const int count = crowdedOut.Record("", services->Clock->Now()))
        Log(CrowdedLine(connectionLimit, count));
}

void TRequestListener::Shared::LogPending() {
    if (!services->Log)
        return;
    for (const auto& [peer, count] : refusals.TakePending())
        Log(RefusalLine(peer, count));
    for (const auto& [key, count] : timeouts.TakePending())
        Log(TimeoutLine(requestTimeout, count));
    for (const auto& [key, count] : crowdedOut.TakePending())
        Log(CrowdedLine(connectionLimit, count));
}

TRequestListener::TRequestListener(std::shared_ptr<const THostServices> services,
                                   IStatusLines& InfoMemo)
    // A copy of its own: shut-down may clear the process-wide set while
    // handlers that outlived the stop still use these objects.
    : services_(std::make_shared<const THostServices>(*services)), infoMemo_(InfoMemo) {}

TRequestListener::~TRequestListener() {
    try {
        if (Active())
            StopListener();
    } catch (...) {
        // Handlers still running finish on their own.
    }
}

void TRequestListener::StartListener() {
    if (Active())
        return;
    const int port = PortOf(*services_);
    if (const char* line = StartLine(services_->InterfaceMode))
        infoMemo_.AddLine(line);
    auto shared = std::make_shared<Shared>(services_, infoMemo_, requestEvents_);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error("无法创建监听套接字: " + syserror::OperatorText(errno));
    shared->listenFd = fd;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 0 || port > 65535 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kBacklog) != 0) {
        const int error = port < 0 || port > 65535 ? EINVAL : errno;
        const std::string failure = "无法在端口 " + std::to_string(port) + " 上监听: ";
        if (services_->Log)
            services_->Log->WriteLog(text::Utf8ToGbk(failure + std::strerror(error)));
        throw std::runtime_error(failure + syserror::OperatorText(error));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (!shared->StartLoop())
        throw std::runtime_error("无法创建接口监听线程");
    boundPort_ = ntohs(address.sin_port);
    shared_ = std::move(shared);
    active_ = true;
}

void TRequestListener::StopListener() {
    if (shared_) {
        Shared& shared = *shared_;
        std::unique_lock lock(shared.mutex);
        shared.stopping = true;
        shared.work.notify_all();
        shared.WakeLoop(lock);
        const auto deadline = steady_clock::now() + kStopTimeout;
        while ((shared.threads > 0 || shared.connections > 0) && steady_clock::now() < deadline)
            shared.changed.wait_for(lock, kStopCheckInterval);
        active_ = false;
        if (shared.connections > 0) {
            // The handlers still running find their PMS gone; the loop ends
            // the other connections.
            for (const int fd : shared.handling)
                shutdown(fd, SHUT_RDWR);
            shared.shutDownAll = true;
            shared.WakeLoop(lock);
            throw std::runtime_error("接口监听服务器停止超时: 仍有 " +
                                     std::to_string(shared.connections) + " 个连接未结束");
        }
    }
    active_ = false;
    infoMemo_.AddLine("接口监听服务器已经停止。");
}

void TRequestListener::SetRequestEvents(std::shared_ptr<IRequestEvents> events) {
    requestEvents_ = std::move(events);
}

bool TRequestListener::Active() const {
    return active_;
}

int TRequestListener::Port() const {
    return PortOf(*services_);
}

int TRequestListener::BoundPort() const {
    return boundPort_;
}

int TRequestListener::ActiveConnections() const {
    if (!shared_)
        return 0;
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->connections - shared_->probes);
}

std::function<bool(std::chrono::milliseconds)> TRequestListener::Prober() const {
    return [weak = std::weak_ptr<Shared>(shared_), port = boundPort_](milliseconds limit) {
        const auto shared = weak.lock();
        if (!shared)
            return false;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopping)
                return false;
        }
        return shared->Probe(port, limit);
    };
}
