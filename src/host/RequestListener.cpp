#include "host/RequestListener.h"

#include "common/Connection.h"
#include "common/MessageHandler.h"
#include "common/StatusLines.h"
#include "common/TextCodec.h"
#include "host/HandlerFactory.h"
#include "host/PeerFilter.h"
#include "host/ThrottledLog.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBacklog = 15;
// How long, in total, a closing connection waits for the PMS to close its
// end, so that bytes it sent after the request never turn the close into a
// reset that could cost it the answer.
constexpr std::chrono::milliseconds kLinger{1000};

const char* StartLine(EInterfaceMode mode) {
    switch (mode) {
    case imDoorlock:
        return "门锁接口监听服务器已经启动...";
    case imPolice:
        return "公安接口监听服务器已经启动...";
    case imMember:
        return "会员卡接口监听服务器已经启动...";
    default:
        return nullptr;
    }
}

int PortOf(const THostServices& services) {
    switch (services.InterfaceMode) {
    case imDoorlock:
        return services.SysOption->DoorlockPortNo;
    case imPolice:
        return services.SysOption->PolicePortNo;
    case imMember:
        return services.SysOption->MemberPortNo;
    default:
        return 0;
    }
}

class SocketConnection final : public TConnection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}

    bool Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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

// The bytes before the first NUL; nothing when more than `limit` bytes come
// before it or the connection ends (or fails) first.
std::optional<std::string> ReadRequest(int fd, size_t limit) {
    std::string request;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        const std::string_view chunk(buffer, static_cast<size_t>(n));
        const size_t nul = chunk.find('\0');
        const size_t take = nul == std::string_view::npos ? chunk.size() : nul;
        if (request.size() + take > limit)
            return std::nullopt;
        request.append(chunk.substr(0, take));
        if (nul != std::string_view::npos)
            return request;
    }
}

// Reads and drops what the PMS still sends until it closes its end or the
// linger time is up, however it trickles bytes meanwhile.
void CloseGracefully(int fd) {
    using std::chrono::steady_clock;
    shutdown(fd, SHUT_WR);
    char discard[4096];
    pollfd waiter{fd, POLLIN, 0};
    const auto deadline = steady_clock::now() + kLinger;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) <= 0)
            return;
        if (recv(fd, discard, sizeof discard, 0) <= 0)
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

} // namespace

struct TRequestListener::Shared : std::enable_shared_from_this<TRequestListener::Shared> {
    // Where a connection stands: a stop closes the ones still waiting for
    // their request and lets those being handled deliver their answer.
    enum class EStage { Reading, Handling };

    std::shared_ptr<const THostServices> services;
    IStatusLines* infoMemo = nullptr;
    TPeerFilter peers{""};
    TThrottledLog refusals;

    std::mutex mutex;
    std::condition_variable threadEnded;
    std::map<int, EStage> openConnections; // guarded by mutex
    int runningThreads = 0;                // guarded by mutex
    bool stopping = false;                 // guarded by mutex

    int listenFd = -1;
    int boundPort = 0;
    std::thread acceptThread;

    void AcceptLoop();
    void Serve(int fd);
    bool BeginHandling(int fd);
    void EndConnection(int fd);
    // Shuts down the open connections `which` picks; their threads close them
    // without lingering.
    template <typename Pick> void ShutDownConnections(Pick which);
    void LogRefusal(std::uint32_t address);
    void LogPendingRefusals();
    void Log(const std::string& utf8Line) {
        if (services->Log)
            services->Log->WriteLog(text::Utf8ToGbk(utf8Line));
    }
};

void TRequestListener::Shared::AcceptLoop() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return; // the listening socket was shut down
        }
        if (!peers.Allows(peer.sin_addr.s_addr)) {
            LogRefusal(peer.sin_addr.s_addr);
            close(fd);
            continue;
        }
        {
            std::lock_guard lock(mutex);
            openConnections.emplace(fd, EStage::Reading);
            ++runningThreads;
        }
        try {
            // The thread holds the shared state, and with it every object the
            // handlers use, for as long as it runs.
            std::thread([self = shared_from_this(), fd] { self->Serve(fd); }).detach();
        } catch (const std::system_error&) {
            EndConnection(fd); // no thread to be had: drop this connection only
        }
    }
}

void TRequestListener::Shared::Serve(int fd) {
    try {
        std::unique_ptr<TMessageHandler> handler = CreateMessageHandler(*services, *infoMemo);
        const std::optional<std::string> request = ReadRequest(fd, kMaxRequestBytes);
        if (handler && request && BeginHandling(fd)) {
            SocketConnection connection(fd);
            handler->HandleMessage(connection, text::DecodeUtf8Request(*request));
        }
    } catch (...) {
        // The request ends without an answer; the listener serves on.
    }
    EndConnection(fd);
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

void TRequestListener::Shared::EndConnection(int fd) {
    bool stillOpen;
    {
        std::lock_guard lock(mutex);
        stillOpen = openConnections.count(fd) != 0;
    }
    // Only this thread closes fd, so a stop may still shut it down meanwhile.
    if (stillOpen)
        CloseGracefully(fd);
    std::lock_guard lock(mutex);
    openConnections.erase(fd);
    close(fd);
    --runningThreads;
    threadEnded.notify_all();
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

void TRequestListener::Shared::LogPendingRefusals() {
    for (const auto& [peer, count] : refusals.TakePending())
        Log(RefusalLine(peer, count));
}

TRequestListener::TRequestListener(std::shared_ptr<const THostServices> services,
                                   IStatusLines& InfoMemo)
    : shared_(std::make_shared<Shared>()), infoMemo_(InfoMemo) {
    // A copy of its own: shut-down may clear the process-wide set while
    // connection threads that outlived the stop still use these objects.
    shared_->services = std::make_shared<const THostServices>(*services);
    shared_->infoMemo = &InfoMemo;
}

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
    const THostServices& services = *shared_->services;
    const int port = PortOf(services);
    if (const char* line = StartLine(services.InterfaceMode))
        infoMemo_.AddLine(line);
    shared_->peers = TPeerFilter(services.SysOption ? services.SysOption->AllowedPeers : "");
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = false;
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("无法创建监听套接字: ") + std::strerror(errno));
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
        close(fd);
        throw std::runtime_error("无法在端口 " + std::to_string(port) +
                                 " 上监听: " + std::strerror(error));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    shared_->boundPort = ntohs(address.sin_port);
    shared_->listenFd = fd;
    shared_->acceptThread = std::thread([shared = shared_] { shared->AcceptLoop(); });
}

void TRequestListener::StopListener() {
    if (shared_->listenFd >= 0) {
        shutdown(shared_->listenFd, SHUT_RDWR); // wakes the accept loop
        shared_->acceptThread.join();
        close(shared_->listenFd);
        shared_->listenFd = -1;
    }
    shared_->LogPendingRefusals();
    using EStage = Shared::EStage;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->ShutDownConnections([](EStage stage) { return stage == EStage::Reading; });
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (shared_->runningThreads > 0 && std::chrono::steady_clock::now() < deadline)
        shared_->threadEnded.wait_for(lock, kStopCheckInterval);
    if (shared_->runningThreads > 0) {
        shared_->ShutDownConnections([](EStage) { return true; });
        throw std::runtime_error("接口监听服务器停止超时: 仍有 " +
                                 std::to_string(shared_->runningThreads) + " 个连接未结束");
    }
    lock.unlock();
    infoMemo_.AddLine("接口监听服务器已经停止。");
}

bool TRequestListener::Active() const {
    return shared_->listenFd >= 0;
}

int TRequestListener::BoundPort() const {
    return shared_->boundPort;
}

int TRequestListener::ActiveConnections() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->runningThreads;
}
