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
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
// Threads whose connection has ended wait for the next one; beyond this many
// waiting threads they end instead.
constexpr int kIdleThreadsKept = 64;
// Descriptors left to the log, the record store and the devices however many
// connections are open.
constexpr rlim_t kDescriptorReserve = 64;
// How long an accept that failed for want of descriptors or memory waits
// before it tries again, unless a connection ends first.
constexpr milliseconds kResourceRetry{1000};
// Probes that gave up and whose connections may still wait to be accepted.
constexpr size_t kProbesKept = 64;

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
// listener shuts the sending side down, so that the answer and the end of
// the connection reach the PMS in one segment and wake it once.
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

bool SetReceiveTimeout(int fd, milliseconds timeout) {
    return SetTimeout(fd, SO_RCVTIMEO, timeout);
}

enum class ERead { Complete, TooLong, Closed, TimedOut };

// Reads the bytes before the first NUL into `request`. Fails when more than
// `limit` bytes come before it (TooLong) or the connection ends first
// (Closed); times out when
// `timeout` (zero: none) passes first. The socket's receive timeout starts
// as the whole `timeout` and shrinks as bytes trickle in.
ERead ReadRequest(int fd, size_t limit, milliseconds timeout, std::string& request) {
    const auto deadline = steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ERead::TimedOut;
        if (n <= 0)
            return ERead::Closed;
        const std::string_view chunk(buffer, static_cast<size_t>(n));
        const size_t nul = chunk.find('\0');
        const size_t take = nul == std::string_view::npos ? chunk.size() : nul;
        if (request.size() + take > limit)
            return ERead::TooLong;
        request.append(chunk.substr(0, take));
        if (nul != std::string_view::npos)
            return ERead::Complete;
        if (timeout.count() > 0) {
            const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0 || !SetReceiveTimeout(fd, left))
                return ERead::TimedOut;
        }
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

// Reads and drops what the PMS still sends until it closes its end or the
// linger time is up, however it trickles bytes meanwhile.
void CloseGracefully(int fd) {
    shutdown(fd, SHUT_WR);
    char discard[4096];
    pollfd waiter{fd, POLLIN, 0};
    const auto deadline = steady_clock::now() + kLinger;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) <= 0)
            return;
        if (recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0)
            return;
    }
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

} // namespace

// One activation of the listener, shared by its threads.
struct TRequestListener::Shared : std::enable_shared_from_this<TRequestListener::Shared> {
    // Where a connection stands: a stop closes the ones still waiting for
    // their request and lets those being handled deliver their answer.
    enum class EStage { Reading, Handling };

    Shared(std::shared_ptr<const THostServices> services, IStatusLines& infoMemo,
           std::shared_ptr<IRequestEvents> requestEvents)
        : services(std::move(services)), infoMemo(infoMemo),
          requestEvents(std::move(requestEvents)),
          peers(this->services->SysOption ? this->services->SysOption->AllowedPeers : ""),
          requestTimeout(
              this->services->SysOption ? this->services->SysOption->RequestTimeoutSeconds : 0) {}
    ~Shared() {
        if (listenFd >= 0)
            close(listenFd);
    }

    const std::shared_ptr<const THostServices> services;
    IStatusLines& infoMemo;
    const std::shared_ptr<IRequestEvents> requestEvents; // none: nothing reported
    const TPeerFilter peers;
    const std::chrono::seconds requestTimeout; // zero: none
    const size_t connectionLimit = ConnectionLimit();
    TThrottledLog refusals;
    TThrottledLog timeouts;
    // Closed only with this state, so no thread can accept on a reused number.
    int listenFd = -1;

    std::mutex mutex;
    // A connection or thread ended, or the stop began.
    std::condition_variable changed;
    std::map<int, EStage> openConnections; // guarded by mutex; not yet shut down
    size_t connections = 0;                // guarded by mutex; accepted, not ended
    size_t probes = 0;                     // guarded by mutex; of those, probes
    // Guarded by mutex: the loopback ports of probes not yet accepted, oldest
    // first. A probe that gave up stays until its connection, still queued,
    // is accepted; so it never reaches a handler as a request.
    std::deque<std::uint16_t> probePorts;
    int threads = 0;       // guarded by mutex
    int idleThreads = 0;   // guarded by mutex; waiting for a connection
    bool stopping = false; // guarded by mutex

    struct TAccepted {
        int fd = -1; // -1: the listener stops
        bool probe = false;
    };

    // Starts a thread that waits for a connection; false when none can be had.
    bool AddThread();
    void RunThread();
    TAccepted AcceptConnection();
    bool IsProbe(const sockaddr_in& peer);
    // Whether the connection is to linger before it closes.
    bool Serve(int fd);
    bool ServeProbe(int fd);
    bool Probe(int port, milliseconds limit);
    bool BeginHandling(int fd);
    void EndConnection(int fd, bool linger);
    // Shuts down the open connections `which` picks; their threads close them
    // without lingering. Called with mutex held.
    template <typename Pick> void ShutDownConnections(Pick which);
    void LogRefusal(std::uint32_t address);
    void LogTimeout();
    void LogPending();
    void Log(const std::string& utf8Line) {
        if (services->Log)
            services->Log->WriteLog(text::Utf8ToGbk(utf8Line));
    }
};

bool TRequestListener::Shared::AddThread() {
    {
        std::lock_guard lock(mutex);
        ++threads;
        ++idleThreads;
    }
    try {
        // The thread holds this state, and with it every object the handlers
        // use, for as long as it runs.
        std::thread([self = shared_from_this()] { self->RunThread(); }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --threads;
        --idleThreads;
        changed.notify_all();
        return false;
    }
}

void TRequestListener::Shared::RunThread() {
    for (;;) {
        const TAccepted accepted = AcceptConnection();
        if (accepted.fd < 0)
            break;
        const bool linger = accepted.probe ? ServeProbe(accepted.fd) : Serve(accepted.fd);
        EndConnection(accepted.fd, linger);
        std::lock_guard lock(mutex);
        if (accepted.probe)
            --probes;
        if (stopping || idleThreads >= kIdleThreadsKept)
            break;
        ++idleThreads;
    }
    std::lock_guard lock(mutex);
    --threads;
    changed.notify_all();
}

// Waits for room and accepts the next allowed connection; -1 when the
// listener stops. Leaves the idle count, and makes sure another thread
// waits for the connection after this one, unless no thread can be had:
// then the next connection waits until a thread is free again.
TRequestListener::Shared::TAccepted TRequestListener::Shared::AcceptConnection() {
    for (;;) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stopping || connections < connectionLimit; });
            if (stopping) {
                --idleThreads;
                return {};
            }
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN: the receive timeout that accepted sockets inherit ran out.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, kResourceRetry);
                continue;
            }
            std::lock_guard lock(mutex); // the listening socket was shut down
            --idleThreads;
            return {};
        }
        const bool probe = IsProbe(peer);
        if (!probe && !peers.Allows(peer.sin_addr.s_addr)) {
            LogRefusal(peer.sin_addr.s_addr);
            close(fd);
            continue;
        }
        bool lastWaiting;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                close(fd);
                --idleThreads;
                return {};
            }
            --idleThreads;
            ++connections;
            if (probe)
                ++probes;
            openConnections.emplace(fd, EStage::Reading);
            lastWaiting = idleThreads == 0;
        }
        if (lastWaiting)
            AddThread();
        return {fd, probe};
    }
}

bool TRequestListener::Shared::IsProbe(const sockaddr_in& peer) {
    if (peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return false;
    std::lock_guard lock(mutex);
    const auto it = std::find(probePorts.begin(), probePorts.end(), ntohs(peer.sin_port));
    if (it == probePorts.end())
        return false;
    probePorts.erase(it);
    return true;
}

// Echoes the probe's token the way an answer goes out.
bool TRequestListener::Shared::ServeProbe(int fd) {
    std::string token;
    if (ReadRequest(fd, 64, requestTimeout, token) == ERead::Complete && BeginHandling(fd)) {
        token.push_back('\0');
        SocketConnection(fd).Write(token);
    }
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
    if (source && SetReceiveTimeout(fd, limit) && SetTimeout(fd, SO_SNDTIMEO, limit)) {
        sockaddr_in listener{};
        listener.sin_family = AF_INET;
        listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.sin_port = htons(static_cast<std::uint16_t>(port));
        std::string echo;
        // The token, its NUL, and the same back within the limit.
        answered = connect(fd, reinterpret_cast<sockaddr*>(&listener), sizeof listener) == 0 &&
                   send(fd, token.c_str(), token.size() + 1, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(token.size() + 1) &&
                   ReadRequest(fd, 64, limit, echo) == ERead::Complete && echo == token;
    }
    close(fd);
    return answered;
}

bool TRequestListener::Shared::Serve(int fd) {
    TRequestReport report(requestEvents, services->Clock.get(), fd);
    bool linger = true;
    std::unique_ptr<TMessageHandler> handler; // its outcome is reported after it failed
    try {
        handler = CreateMessageHandler(*services, infoMemo);
        std::string request;
        const ERead read = ReadRequest(fd, kMaxRequestBytes, requestTimeout, request);
        if (read == ERead::TimedOut) {
            LogTimeout();
            report.RequestNotRead(roTimedOut);
            linger = false; // a PMS that sent nothing in all that time gets no more
        } else if (read != ERead::Complete) {
            report.RequestNotRead(read == ERead::TooLong ? roTooLong : roClosedEarly);
        } else if (handler && !BeginHandling(fd)) {
            report.RequestNotRead(roClosedEarly); // the listener is stopping
        } else if (handler) {
            report.RequestRead(handler->Outcome());
            const std::u16string text = text::DecodeUtf8Request(request);
            SocketConnection connection(fd);
            handler->HandleMessage(report.Watch(connection), text);
        }
    } catch (...) {
        // The request ends without an answer; the listener serves on.
        report.HandlerFailed();
    }
    report.Finish();
    return linger;
}

// Whether the request may be handled: not once a stop has begun, which
// closes connections whose handling has not.
bool TRequestListener::Shared::BeginHandling(int fd) {
    std::lock_guard lock(mutex);
    const auto it = openConnections.find(fd);
    if (stopping || it == openConnections.end())
        return false;
    it->second = EStage::Handling;
    return true;
}

void TRequestListener::Shared::EndConnection(int fd, bool linger) {
    bool stillOpen;
    {
        std::lock_guard lock(mutex);
        stillOpen = openConnections.count(fd) != 0;
    }
    // Only this thread closes fd, so a stop may still shut it down meanwhile.
    if (linger && stillOpen)
        CloseGracefully(fd);
    {
        std::lock_guard lock(mutex);
        openConnections.erase(fd);
    }
    // Out of the stop's reach now, so closed without holding up the others.
    close(fd);
    std::lock_guard lock(mutex);
    --connections;
    changed.notify_all();
}

template <typename Pick> void TRequestListener::Shared::ShutDownConnections(Pick which) {
    std::erase_if(openConnections, [&](const auto& connection) {
        if (!which(connection.second))
            return false;
        shutdown(connection.first, SHUT_RDWR);
        return true;
    });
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

void TRequestListener::Shared::LogPending() {
    for (const auto& [peer, count] : refusals.TakePending())
        Log(RefusalLine(peer, count));
    for (const auto& [key, count] : timeouts.TakePending())
        Log(TimeoutLine(requestTimeout, count));
}

TRequestListener::TRequestListener(std::shared_ptr<const THostServices> services,
                                   IStatusLines& InfoMemo)
    // A copy of its own: shut-down may clear the process-wide set while
    // connection threads that outlived the stop still use these objects.
    : services_(std::make_shared<const THostServices>(*services)), infoMemo_(InfoMemo) {}

TRequestListener::~TRequestListener() {
    try {
        if (Active())
            StopListener();
    } catch (...) {
        // Connection threads still running finish on their own.
    }
}

void TRequestListener::StartListener() {
    if (Active())
        return;
    const int port = PortOf(*services_);
    if (const char* line = StartLine(services_->InterfaceMode))
        infoMemo_.AddLine(line);
    auto shared = std::make_shared<Shared>(services_, infoMemo_, requestEvents_);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("无法创建监听套接字: " + syserror::OperatorText(errno));
    shared->listenFd = fd;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit it: their request read is timed without
    // a system call of its own.
    if (shared->requestTimeout.count() > 0)
        SetReceiveTimeout(fd, shared->requestTimeout);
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
    if (!shared->AddThread())
        throw std::runtime_error("无法创建接口监听线程");
    boundPort_ = ntohs(address.sin_port);
    shared_ = std::move(shared);
    active_ = true;
}

void TRequestListener::StopListener() {
    if (shared_) {
        Shared& shared = *shared_;
        using EStage = Shared::EStage;
        std::unique_lock lock(shared.mutex);
        shared.stopping = true;
        shared.ShutDownConnections([](EStage stage) { return stage == EStage::Reading; });
        shutdown(shared.listenFd, SHUT_RDWR); // wakes the threads waiting in accept
        shared.changed.notify_all();
        lock.unlock();
        shared.LogPending();
        lock.lock();
        const auto deadline = steady_clock::now() + kStopTimeout;
        while ((shared.threads > 0 || shared.connections > 0) && steady_clock::now() < deadline)
            shared.changed.wait_for(lock, kStopCheckInterval);
        active_ = false;
        if (shared.connections > 0) {
            shared.ShutDownConnections([](EStage) { return true; });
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
