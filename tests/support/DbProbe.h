/*
 * Wraps one SQLite connection for tests. The constructor opens an existing database read-write
 * without the create flag, so a missing file throws. Exec turns failures into exceptions carrying
 * SQLite's message, and Rows and Scalar return results as text. The object owns the connection and
 * closes it in its destructor, which is why copying is deleted.
 */
#pragma once

// Reads and writes a test's Client.db directly, beside the code under test.
// Header-only: a test that uses it links SQLite itself.

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class DbProbe {
public:
    explicit DbProbe(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // The handle is closed before throwing because the destructor never runs for an object
            // whose constructor threw.
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path);
        }
        // Waits up to 5 seconds on a lock held by the code under test instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~DbProbe() { sqlite3_close(db_); }
    DbProbe(const DbProbe&) = delete;
    DbProbe& operator=(const DbProbe&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // Every row, each column as text; NULL reads as "<null>".
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* value = sqlite3_column_text(stmt, i);
                row.push_back(value != nullptr ? reinterpret_cast<const char*>(value) : "<null>");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    std::string Scalar(const std::string& sql) {
        const auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace testing_support
