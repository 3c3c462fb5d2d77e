// Client.db going wrong under a running door-lock host: locked by another
// program, read-only, overwritten with garbage, deleted. Card issues are
// answered as the encoder decides, the store's error is one log line, and
// the records are kept again once the file is sound.

#include "ClientDb.h"
#include "DoorlockHandlerFixture.h"
#include "LockingProcess.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "host/HostServices.h"
#include "host/RequestListener.h"
#include "support/Adapters.h"
#include "support/PmsClient.h"
#include "support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;

class ClientDbFaultTest;

struct FaultRow {
    const char* name;
    bool beforeStart;                              // the fault is there when the host starts
    std::function<void(ClientDbFaultTest&)> Break; // returns with the fault in place
    std::function<void(ClientDbFaultTest&)> Mend;
    std::vector<std::string> storeLog; // what the store logs for the issue during the fault
    Rows records;                      // RegisterId and CardNo once mended
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

class ClientDbFaultTest : public testing::TestWithParam<FaultRow> {
public:
    ~ClientDbFaultTest() override {
        if (releaser.joinable())
            releaser.join();
    }

    // Starts a door-lock host with the stand-in encoder that keeps an issue
    // record for every card issued.
    void StartHost() {
        auto services = std::make_shared<THostServices>();
        services->ExeDir = dir.Path();
        services->DataDir = dir.Path();
        services->Clock = clock;
        services->Log = log;
        auto option = std::make_shared<TSysOption>(dir.File("Option.ini"));
        option->DoorlockPortNo = 0;
        option->SaveDoorlockRecord = true;
        services->SysOption = option;
        services->RecordStore = OpenRecordStore(dir.Path(), log);
        services->Doorlock = LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, dir.Path(), log);
        services->InterfaceMode = imDoorlock;
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
    }

    std::string Issue(const std::string& registerId) {
        IssueRequest request;
        request.RegisterId = registerId;
        return SendToHost(listener->BoundPort(), Wire(request.Xml()));
    }

    // The log entries of one successful issue, the store's lines among them.
    std::string IssueLog(const std::string& registerId,
                         const std::vector<std::string>& storeLines) const {
        IssueRequest request;
        request.RegisterId = registerId;
        std::vector<std::string> messages{"收到消息: \r\n" + request.Xml(), "执行操作->"};
        messages.insert(messages.end(), storeLines.begin(), storeLines.end());
        messages.insert(messages.end(), {"房间(01)发卡成功", "完成一次操作"});
        return LogBytes(clock->Now(), messages);
    }

    std::string LogFile() const { return ReadFile(log->FileName()); }

    TempDir dir;
    const std::string db = MakeClientDb(dir.Path());
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10));
    std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(dir.File("test.LOG"), clock);
    RecordingStatusLines memo;
    std::unique_ptr<TRequestListener> listener;
    // What a row keeps while its fault lasts.
    std::unique_ptr<LockingProcess> locker;
    std::thread releaser;
    std::unique_ptr<ReadOnlyView> readOnly;
    std::string savedBytes;
};

TEST_P(ClientDbFaultTest, IssuesAreAnsweredTheErrorIsLoggedAndRecordsAreKeptOnceMended) {
    const FaultRow& row = GetParam();
    if (row.beforeStart)
        row.Break(*this);
    if (HasFatalFailure() || IsSkipped())
        return;
    StartHost();
    if (!row.beforeStart) {
        EXPECT_EQ(DoorAnswer("200", "发卡成功", "1000001"), Issue("R1"));
        row.Break(*this);
    }
    if (HasFatalFailure() || IsSkipped())
        return;

    const size_t logBefore = LogFile().size();
    const std::string cardDuringFault = row.beforeStart ? "1000001" : "1000002";
    EXPECT_EQ(DoorAnswer("200", "发卡成功", cardDuringFault), Issue("R2"));
    EXPECT_EQ(IssueLog("R2", row.storeLog), LogFile().substr(logBefore));

    row.Mend(*this);
    const std::string cardAfter = row.beforeStart ? "1000002" : "1000003";
    EXPECT_EQ(DoorAnswer("200", "发卡成功", cardAfter), Issue("R3"));
    listener->StopListener();
    DbProbe probe(db);
    EXPECT_EQ(row.records,
              probe.Rows("select RegisterId, CardNo from T_IssueCardRecord order by rowid"));
    EXPECT_EQ("ok", probe.Scalar("pragma integrity_check"));
}

void HoldLock(ClientDbFaultTest& test) {
    test.locker = std::make_unique<LockingProcess>(test.db);
    ASSERT_TRUE(WriteLocked(test.db)) << "the sqlite3 shell did not take the lock";
}

void ReleaseLock(ClientDbFaultTest& test) {
    test.locker->Release();
}

// Releases the lock a moment after the issue began waiting for it.
void HoldLockBriefly(ClientDbFaultTest& test) {
    HoldLock(test);
    test.releaser = std::thread([locker = test.locker.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        locker->Release();
    });
}

void WaitForRelease(ClientDbFaultTest& test) {
    test.releaser.join();
}

// As root, a read-only bind mount; otherwise the file's mode does it.
void MakeReadOnly(ClientDbFaultTest& test) {
    if (geteuid() != 0) {
        chmod(test.db.c_str(), 0400);
        return;
    }
    test.readOnly = std::make_unique<ReadOnlyView>(test.db);
    if (!test.readOnly->Mounted())
        GTEST_SKIP() << "no read-only bind mount here; skipped";
}

void MakeWritable(ClientDbFaultTest& test) {
    chmod(test.db.c_str(), 0600);
    if (test.readOnly)
        test.readOnly->Lift();
}

// Overwrites the file in place, as a failing disk or a stray program would.
void Scribble(ClientDbFaultTest& test) {
    test.savedBytes = ReadFile(test.db);
    std::string garbage(test.savedBytes.size(), '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteFile(test.db, garbage);
}

void Restore(ClientDbFaultTest& test) {
    WriteFile(test.db, test.savedBytes);
}

void Delete(ClientDbFaultTest& test) {
    ASSERT_EQ(0, unlink(test.db.c_str()));
}

// An installer lays down a fresh, empty file.
void MakeAfresh(ClientDbFaultTest& test) {
    MakeClientDb(test.dir.Path());
}

// Garbage from the first byte, replaced by a fresh file under the same name.
void ScribbleBeforeStart(ClientDbFaultTest& test) {
    WriteFile(test.db, std::string(4096, '\x5a'));
}

void ReplaceByAFreshFile(ClientDbFaultTest& test) {
    unlink(test.db.c_str());
    MakeClientDb(test.dir.Path());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClientDbFaultTest,
    testing::Values(FaultRow{"LockedLongerThanTheStoreWaits",
                             false,
                             HoldLock,
                             ReleaseLock,
                             {"database is locked"},
                             Rows{{"R1", "1000001"}, {"R2", "1000002"}, {"R3", "1000003"}}},
                    FaultRow{"LockedForAMoment",
                             false,
                             HoldLockBriefly,
                             WaitForRelease,
                             {},
                             Rows{{"R1", "1000001"}, {"R2", "1000002"}, {"R3", "1000003"}}},
                    FaultRow{"ReadOnlyAtStartUp",
                             true,
                             MakeReadOnly,
                             MakeWritable,
                             {"attempt to write a readonly database"},
                             Rows{{"R3", "1000002"}}},
                    FaultRow{"OverwrittenWithGarbage",
                             false,
                             Scribble,
                             Restore,
                             {"file is not a database"},
                             Rows{{"R1", "1000001"}, {"R3", "1000003"}}},
                    FaultRow{"GarbageAtStartUp",
                             true,
                             ScribbleBeforeStart,
                             ReplaceByAFreshFile,
                             {"file is not a database"},
                             Rows{{"R3", "1000002"}}},
                    FaultRow{"DeletedWhileRunning",
                             false,
                             Delete,
                             MakeAfresh,
                             {"unable to open database file"},
                             Rows{{"R3", "1000003"}}}),
    RowName());

} // namespace
