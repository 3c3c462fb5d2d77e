#pragma once

// A private PostgreSQL server for the tests, made and started in a
// temporary directory of its own and reached only through a unix socket
// there: test runs side by side never meet. Run as root, the server's
// programs run as the unprivileged "postgres" user, as PostgreSQL demands.

#include "doorlock/PgConnection.h"

#include <string>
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

} // namespace testing_support
