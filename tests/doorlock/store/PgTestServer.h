#pragma once

// A private PostgreSQL server for the tests, made and started in a
// temporary directory of its own and reached only through a unix socket
// there: test runs side by side never meet. Run as root, the server's
// programs run as the unprivileged "postgres" user, as PostgreSQL demands.

#include "doorlock/store/PgConnection.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PgTestServer {
public:
    PgTestServer();  // made and started
    ~PgTestServer(); // stopped and removed
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    void Start();
    void Stop();

    // The libpq connection text of a database on this server.
    std::string ConnectionText(const std::string& database = "postgres") const;

    // Runs SQL as the server's superuser; throws TPgError.
    void Exec(const std::string& sql, const std::string& database = "postgres") const;
    // Every row, each column as text; NULL reads as "<null>".
    std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                               const std::string& database = "postgres") const;
    std::string Scalar(const std::string& sql, const std::string& database = "postgres") const;

    // A fresh database with the shared store's schema.
    void MakeStoreDatabase(const std::string& database) const;

private:
    void Run(const std::string& program, const std::string& arguments) const;

    std::string dir_; // with its trailing "/"
};

// One server for the whole test program, started on first use.
PgTestServer& SharedPgServer();

// Polls until `done` holds, for up to a minute: for what a background
// thread of the store or another process does in its own time.
template <typename Condition> bool Eventually(Condition done) {
    for (int i = 0; i < 1200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

} // namespace testing_support
