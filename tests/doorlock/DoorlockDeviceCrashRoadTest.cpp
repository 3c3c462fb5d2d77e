// A door-lock adapter that crashes in the middle of a burst of requests from
// several PMS connections: the request it crashed on fails, every other one
// is answered as usual, and the host goes on.

#include "DoorlockHandlerFixture.h"
#include "DoorlockHost.h"
#include "host/RequestListener.h"
#include "support/PmsClient.h"

#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

TEST(DoorlockDeviceCrashRoad, ACrashInABurstFailsOnlyTheRequestItHit) {
    LetDeviceProcessesCrashPlainly();
    TempDir dir;
    auto clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10, 0, 0));
    // It crashes on room 666.
    auto services = DoorlockHost(dir.Path(), clock, CRASH_ON_ROOM_ADAPTER);
    RecordingStatusLines memo;
    TRequestListener listener(services, memo);
    listener.StartListener();
    const pid_t host = getpid();

    constexpr int kClients = 8, kEach = 4;
    std::vector<std::string> answers(kClients * kEach);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([&, client] {
            for (int i = 0; i < kEach; ++i) {
                IssueRequest issue;
                issue.RegisterId = "R" + std::to_string(client * kEach + i);
                issue.Room = client == 3 && i == 2 ? "666" : "0" + std::to_string(client + 1);
                answers[client * kEach + i] = SendToHost(listener.BoundPort(), Wire(issue.Xml()));
            }
        });
    for (std::thread& client : clients)
        client.join();
    listener.StopListener();

    EXPECT_EQ(host, getpid());
    const std::string issued = DoorAnswer("200", "发卡成功", "");
    const std::string issuedStart = issued.substr(0, issued.find("<CardNo>"));
    for (int request = 0; request < kClients * kEach; ++request)
        if (request == 3 * kEach + 2)
            EXPECT_EQ(DoorAnswer("500", "发卡失败", "0"), answers[request]);
        else
            EXPECT_TRUE(answers[request].starts_with(issuedStart))
                << request << ": " << answers[request];
    const std::string log = ReadFile(dir.Path() + "test.LOG");
    EXPECT_NE(std::string::npos,
              log.find(LogBytes(clock->Now(), {"门锁设备进程异常结束: IssueCard, 信号 11"})))
        << log;
}

} // namespace
