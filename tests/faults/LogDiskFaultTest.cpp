// The program with its directory on a small file system of its own: the
// disk filling up, and the directory not writable. Every request is still
// answered, the log loses whole entries only, and it is written again once
// there is room. The program runs as an unprivileged user (root writes
// anywhere), so the tests need root to mount and to switch users.

#include "support/HeadlessHost.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

constexpr uid_t kNobody = 65534;
constexpr int kBurst = 16;

const std::string kNoCard = Wire("<PoliceResponse></PoliceResponse>");

// The log entries of a police request answered without a card.
std::string NoCardEntries(const std::string& request) {
    return "收到消息: \r\n" + request +
           "\r\n读卡内信息失败: \r\n返回结果: \r\n"
           "<PoliceResponse></PoliceResponse>\r\n";
}

// A request of the burst: large enough that the burst's entries cannot all
// fit in what is left of the log's last page on a full disk.
std::string BurstRequest(int i) {
    return "<PoliceRequest>" + std::to_string(i) + std::string(1000, '.') + "</PoliceRequest>";
}

// What the log holds of the burst: its whole entries, and the entries it
// has told of as lost (an entry that fits again after some that did not,
// a shorter one, follows their count).
struct BurstLog {
    int entries = 0;
    int toldLost = 0;
};

// `log` read as the burst's whole entries and counts of lost ones; nullopt
// when it holds anything else.
std::optional<BurstLog> ReadBurstLog(std::string_view log) {
    std::vector<std::string> entries{"读卡内信息失败: \r\n",
                                     "返回结果: \r\n<PoliceResponse></PoliceResponse>\r\n"};
    for (int i = 0; i < kBurst; ++i)
        entries.push_back("收到消息: \r\n" + BurstRequest(i) + "\r\n");
    const std::string_view lostHead = "日志写入失败, 丢失 ", lostTail = " 条记录\r\n";
    BurstLog burst;
    while (!log.empty()) {
        if (log.starts_with(lostHead)) {
            log.remove_prefix(lostHead.size());
            const size_t digits = log.find_first_not_of("0123456789");
            if (digits == 0 || digits == std::string_view::npos ||
                !log.substr(digits).starts_with(lostTail))
                return std::nullopt;
            burst.toldLost += std::stoi(std::string(log.substr(0, digits)));
            log.remove_prefix(digits + lostTail.size());
            continue;
        }
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const std::string& e) { return log.starts_with(e); });
        if (entry == entries.end())
            return std::nullopt;
        log.remove_prefix(entry->size());
        ++burst.entries;
    }
    return burst;
}

class LogDiskFaultTest;

struct LogFaultRow {
    const char* name;
    bool beforeStart; // the fault is there when the program starts
    std::function<void(LogDiskFaultTest&)> Break;
    std::function<void(LogDiskFaultTest&)> Mend;
};

void PrintTo(const LogFaultRow& row, std::ostream* out) {
    *out << row.name;
}

class LogDiskFaultTest : public testing::TestWithParam<LogFaultRow> {
public:
    void SetUp() override {
        if (!disk.Mounted() || geteuid() != 0)
            GTEST_SKIP() << kNeedsRoot;
        // The police program and the stand-in scanner, with no card on it.
        program = CopyProgramInto(disk.Path(), INTERFACE_HOST_PATH);
        CopyInto(disk.Path(), TERMB_LIBRARY_PATH);
        WriteOwnerFile(disk.File("Option.ini"), "[SysOption]\r\nPolicePortNo=0\r\n");
        for (const std::string& path : {disk.Path(), disk.File("Option.ini")})
            ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody));
        ASSERT_EQ(0, chmod(disk.Path().c_str(), 0700));
    }

    void Start() {
        host = std::make_unique<HeadlessHost>(
            "/usr/bin/setpriv",
            std::vector<std::string>{"--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups",
                                     program},
            disk.Path(), std::vector<std::string>{"TERMB_SIM_CARD="});
        ASSERT_NE(0, host->Port()) << host->process.Err();
    }

    std::string Log() const { return LogWithoutStamps(disk.Path()); }

    SmallFileSystem disk{"64m"};
    std::string program;
    std::unique_ptr<HeadlessHost> host;
};

TEST_P(LogDiskFaultTest, EveryRequestIsAnsweredAndTheLogResumesOnceThereIsRoom) {
    const LogFaultRow& row = GetParam();
    if (row.beforeStart)
        row.Break(*this);
    Start();
    if (!row.beforeStart) {
        EXPECT_EQ(kNoCard, host->Ask("before"));
        row.Break(*this);
    }
    const std::string logBefore = Log();

    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kBurst; ++i)
        answers.push_back(
            std::async(std::launch::async, [this, i] { return host->Ask(BurstRequest(i)); }));
    for (auto& answer : answers)
        EXPECT_EQ(kNoCard, answer.get());
    // On a full disk, what still fits in the log's last page is written;
    // an entry that does not fit is lost whole, never cut short.
    const std::string logDuring = Log();
    ASSERT_TRUE(logDuring.starts_with(logBefore)) << logDuring;
    const std::string written = logDuring.substr(logBefore.size());
    const std::optional<BurstLog> burst = ReadBurstLog(written);
    ASSERT_TRUE(burst) << written;
    EXPECT_LT(written.size(), kBurst * NoCardEntries(BurstRequest(0)).size());

    row.Mend(*this);
    EXPECT_EQ(kNoCard, host->Ask("after"));
    EXPECT_EQ(0, host->process.Stop());
    // The first entry that fits again follows the count of those lost.
    const std::string head = logDuring + "日志写入失败, 丢失 ";
    const std::string tail = " 条记录\r\n" + NoCardEntries("after");
    const std::string after = Log();
    ASSERT_TRUE(after.starts_with(head)) << after;
    ASSERT_TRUE(after.ends_with(tail)) << after;
    const std::string count = after.substr(head.size(), after.size() - head.size() - tail.size());
    if (!row.beforeStart) {
        EXPECT_EQ(std::to_string(3 * kBurst - burst->entries - burst->toldLost), count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogDiskFaultTest,
    testing::Values(LogFaultRow{"DiskFull", false, [](LogDiskFaultTest& test) { test.disk.Fill(); },
                                [](LogDiskFaultTest& test) { test.disk.Unfill(); }},
                    LogFaultRow{
                        "DirectoryNotWritable", true,
                        [](LogDiskFaultTest& test) { chmod(test.disk.Path().c_str(), 0500); },
                        [](LogDiskFaultTest& test) { chmod(test.disk.Path().c_str(), 0700); }}),
    RowName());

} // namespace
