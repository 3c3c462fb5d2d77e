// What a log entry costs, and what keeping the day's file open would save:
// an entry as the log writes it (open, append, close), against an append to
// a file kept open plus the check that such a log would need before each
// entry to notice that its file was moved or deleted (a stat of the name,
// compared with the open file's).
#include "common/DateTime.h"
#include "common/TextCodec.h"
#include "log/LogFile.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kEntry = text::Utf8ToGbk("收到消息: \r\n") +
                           "<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag>"
                           "</MemberRequest>";

std::filesystem::path BenchDir() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("interface-host-log-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

void BM_EntryAsWritten(benchmark::State& state) {
    const auto dir = BenchDir();
    TLogFile log((dir / "entry.LOG").string(), std::make_shared<TSystemClock>());
    for (auto _ : state)
        log.WriteLog(kEntry);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EntryAsWritten);

void BM_OpenAndCloseAlone(benchmark::State& state) {
    const auto dir = BenchDir();
    const std::string name = (dir / "entry.LOG").string();
    close(open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    for (auto _ : state) {
        const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        benchmark::DoNotOptimize(fd);
        close(fd);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndCloseAlone);

// The same entry, stamp included, on a file kept open; `checked`: after the
// check that the name still leads to it.
void BM_EntryOnAFileKeptOpen(benchmark::State& state) {
    const bool checked = state.range(0) != 0;
    const auto dir = BenchDir();
    const std::string name = (dir / "entry.LOG").string();
    const TSystemClock clock;
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat opened {};
    fstat(fd, &opened);
    for (auto _ : state) {
        if (checked) {
            struct stat now {};
            const bool same = lstat(name.c_str(), &now) == 0 && now.st_ino == opened.st_ino &&
                              now.st_dev == opened.st_dev;
            benchmark::DoNotOptimize(same);
        }
        const std::string entry = datetime::Format(clock.Now()) + ' ' + kEntry + "\r\n";
        benchmark::DoNotOptimize(write(fd, entry.data(), entry.size()));
    }
    close(fd);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EntryOnAFileKeptOpen)->ArgName("checked")->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
