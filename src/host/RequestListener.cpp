#include "host/RequestListener.h"

#include "common/Connection.h"
#include "common/MessageHandler.h"
#include "common/StatusLines.h"
#include "common/TextCodec.h"
#include "host/HandlerFactory.h"
#include "host/PeerFilter.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBacklog = 15;
// How long a closing connection waits for the PMS to close its end, so
// that bytes it sent after the request never turn the close into a reset
// that could cost it the answer.
constexpr int kLingerMs = 1000;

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

void CloseGracefully(int fd) {
    shutdown(fd, SHUT_WR);
    char discard[4096];
    pollfd waiter{fd, POLLIN, 0};
    for (int budget = 16; budget > 0 && poll(&waiter, 1, kLingerMs) > 0; --budget) {
        if (recv(fd, discard, sizeof discard, 0) <= 0)
            break;
    }
}

} // namespace

struct TRequestListener::Shared : std::enable_shared_from_this<TRequestListener::Shared> {
    std::shared_ptr<const THostServices> services;
    IStatusLines* infoMemo = nullptr;
    TPeerFilter peers{""};

    std::mutex mutex;
    std::condition_variable threadEnded;
    std::set<int> openConnections; // guarded by mutex
    int runningThreads = 0;        // guarded by mutex

    int listenFd = -1;
    int boundPort = 0;
    std::thread acceptThread;

    void AcceptLoop();
    void Serve(int fd);
    void EndConnection(int fd);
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
            Log("拒绝连接: " + TPeerFilter::AddressText(peer.sin_addr.s_addr) +
                " 不在允许的地址中");
            close(fd);
            continue;
        }
        {
            std::lock_guard lock(mutex);
            openConnections.insert(fd);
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
        if (handler && request) {
            SocketConnection connection(fd);
            handler->HandleMessage(connection, text::DecodeUtf8Request(*request));
        }
    } catch (...) {
        // The request ends without an answer; the listener serves on.
    }
    EndConnection(fd);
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
    std::unique_lock lock(shared_->mutex);
    for (const int fd : shared_->openConnections)
        shutdown(fd, SHUT_RDWR);
    shared_->openConnections.clear(); // their threads close them; none lingers now
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (shared_->runningThreads > 0 && std::chrono::steady_clock::now() < deadline)
        shared_->threadEnded.wait_for(lock, kStopCheckInterval);
    if (shared_->runningThreads > 0)
        throw std::runtime_error("接口监听服务器停止超时: 仍有 " +
                                 std::to_string(shared_->runningThreads) + " 个连接未结束");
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
