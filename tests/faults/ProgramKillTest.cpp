// The door-lock program killed outright in the middle of a burst of card
// issues, then started again: Client.db is sound and every issue the PMS
// got an answer for has its record.

#include "ClientDb.h"
#include "DoorlockHandlerFixture.h"

#include "support/HeadlessHost.h"
#include "support/PmsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace testing_support;

constexpr int kClients = 8;
// Answers to wait for before the kill; the clients keep sending meanwhile.
constexpr int kAnswersBeforeKill = 60;

// The card number of a successful issue's answer; empty for anything else.
std::string IssuedCardNo(const std::string& answer) {
    const std::string head = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                             "<ResultMessage>发卡成功</ResultMessage><CardNo>";
    const std::string tail = Wire("</CardNo></DoorResponse>");
    if (answer.size() <= head.size() + tail.size() || !answer.starts_with(head) ||
        !answer.ends_with(tail))
        return "";
    return answer.substr(head.size(), answer.size() - head.size() - tail.size());
}

class ProgramKillTest : public testing::Test {
protected:
    ProgramKillTest() {
        program_ = CopyProgramInto(dir_.Path(), INTERFACE_HOST_PATH);
        CopyInto(dir_.Path(), SIM_DOORLOCK_PATH, "libdoorlock.so");
        MakeClientDb(dir_.Path());
        WriteOwnerFile(dir_.File("Option.ini"), "[SysOption]\r\nDoorlockPortNo=0\r\n"
                                                "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                                                "SaveDoorlockRecord=1\r\n");
    }

    std::unique_ptr<HeadlessHost> Start() {
        auto host = std::make_unique<HeadlessHost>(
            program_, std::vector<std::string>{"--mode", "doorlock"}, dir_.Path());
        if (host->Port() == 0)
            throw std::runtime_error("the program does not listen: " + host->process.Err());
        return host;
    }

    // Client `client`'s issues, each for a room of its own, until the
    // program is gone; the answered ones go into `answered_`.
    void Burst(int port, int client) {
        for (int i = 0;; ++i) {
            IssueRequest request;
            request.RegisterId = "C" + std::to_string(client) + "-" + std::to_string(i);
            request.Room = std::to_string(i % 50);
            std::string answer;
            try {
                answer = SendToHost(port, Wire(request.Xml()));
            } catch (const std::runtime_error&) {
                return; // refused: the program is gone
            }
            if (answer.empty())
                return; // closed without an answer by the kill
            const std::string cardNo = IssuedCardNo(answer);
            std::lock_guard lock(mutex_);
            EXPECT_NE("", cardNo) << answer;
            answered_[request.RegisterId] = cardNo;
            ++answers_;
        }
    }

    TempDir dir_;
    std::string program_;
    std::mutex mutex_;
    std::map<std::string, std::string> answered_; // RegisterId -> CardNo
    std::atomic<int> answers_ = 0;
};

TEST_F(ProgramKillTest, EveryAnsweredIssueHasItsRecordAndClientDbIsSoundAfterARestart) {
    auto host = Start();
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client)
        clients.emplace_back([this, port = host->Port(), client] { Burst(port, client); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (answers_ < kAnswersBeforeKill && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host->process.Kill();
    for (std::thread& client : clients)
        client.join();
    ASSERT_GE(answers_, kAnswersBeforeKill);

    // Started again, the program serves on with the same file.
    host = Start();
    IssueRequest after;
    after.RegisterId = "after-restart";
    EXPECT_NE("", IssuedCardNo(host->Ask(after.Xml())));
    EXPECT_EQ(0, host->process.Stop());

    DbProbe db(dir_.File("Client.db"));
    EXPECT_EQ("ok", db.Scalar("pragma integrity_check"));
    std::map<std::string, std::string> recorded;
    for (const auto& row : db.Rows("select RegisterId, CardNo from T_IssueCardRecord"))
        recorded[row[0]] = row[1];
    for (const auto& [registerId, cardNo] : answered_) {
        const auto record = recorded.find(registerId);
        ASSERT_NE(recorded.end(), record) << registerId << " was answered but has no record";
        EXPECT_EQ(cardNo, record->second) << registerId;
    }
    EXPECT_EQ(1u, recorded.count("after-restart"));
}

} // namespace
