// The record store's operations per second on both engines side by side:
// the desk's own Client.db, and a PostgreSQL server started for the run in
// a temporary directory (reached through its unix socket). Rates are per
// second of wall-clock time. The test server runs without fsync, so its
// writes come out faster than on a durable production server.
#include "PgTestServer.h"

#include "common/FileUtil.h"
#include "doorlock/store/PgRecordStore.h"
#include "doorlock/store/SqliteRecordStore.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using testing_support::PgTestServer;

// A Client.db made from its schema in a fresh temporary directory.
std::string FreshClientDb() {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("record-store-bench." + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/Client.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, fileutil::ReadWholeFile(CLIENT_DB_SCHEMA).value().c_str(), nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    return path;
}

std::unique_ptr<TDoorlockRecordManager> OpenEngine(const std::string& engine) {
    std::unique_ptr<TDoorlockRecordManager> store;
    if (engine == "SQLite") {
        store = std::make_unique<TSqliteRecordStore>(FreshClientDb(), nullptr);
    } else {
        static PgTestServer server;
        server.MakeStoreDatabase("bench");
        store = std::make_unique<TPgRecordStore>(
            server.ConnectionText("bench"),
            std::filesystem::temp_directory_path() /
                ("record-store-bench." + std::to_string(getpid()) + ".queue.db"),
            nullptr);
    }
    store->Open();
    return store;
}

std::string Room(std::int64_t i) {
    return "R" + std::to_string(i % 500);
}

void UpdateLastCheckInTime(benchmark::State& state, const std::string& engine) {
    auto store = OpenEngine(engine);
    std::int64_t i = 0;
    for (auto _ : state) {
        store->UpdateLastCheckInTime(Room(i), 46000.5 + static_cast<double>(i) / 86400);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void GetLastCheckInTime(benchmark::State& state, const std::string& engine) {
    auto store = OpenEngine(engine);
    for (int room = 0; room < 500; ++room)
        store->UpdateLastCheckInTime(Room(room), 46000.5);
    std::int64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->GetLastCheckInTime(Room(i++)));
    state.SetItemsProcessed(state.iterations());
}

void InsertIssueCardRecord(benchmark::State& state, const std::string& engine) {
    auto store = OpenEngine(engine);
    std::int64_t i = 0;
    for (auto _ : state) {
        store->InsertIssueCardRecord("R" + std::to_string(i), std::to_string(1000000 + i), Room(i),
                                     1, 46000.5, 46000.5, 46002.5, false, "Guest",
                                     46000.5 + static_cast<double>(i) / 86400);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(UpdateLastCheckInTime, SQLite, std::string("SQLite"))->UseRealTime();
BENCHMARK_CAPTURE(UpdateLastCheckInTime, PostgreSQL, std::string("PostgreSQL"))->UseRealTime();
BENCHMARK_CAPTURE(GetLastCheckInTime, SQLite, std::string("SQLite"))->UseRealTime();
BENCHMARK_CAPTURE(GetLastCheckInTime, PostgreSQL, std::string("PostgreSQL"))->UseRealTime();
BENCHMARK_CAPTURE(InsertIssueCardRecord, SQLite, std::string("SQLite"))->UseRealTime();
BENCHMARK_CAPTURE(InsertIssueCardRecord, PostgreSQL, std::string("PostgreSQL"))->UseRealTime();

} // namespace

BENCHMARK_MAIN();
