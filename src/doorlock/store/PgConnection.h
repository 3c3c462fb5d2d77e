#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// An error from a PostgreSQL server or from reaching it; its text, with
// any password masked, alone goes to the log.
class TPgError : public std::runtime_error {
public:
    TPgError(const std::string& message, bool connectionLost, bool timedOut = false)
        : std::runtime_error(message), ConnectionLost(connectionLost), TimedOut(timedOut) {}
    // The connection is gone (server down, unreachable or too slow to
    // answer), as opposed to a statement the server refused.
    const bool ConnectionLost;
    // The server did not answer in time.
    const bool TimedOut;
};

// The rows of one statement; every value as UTF-8 text, NULL as nullopt.
class TPgResult {
public:
    explicit TPgResult(pg_result* result);
    ~TPgResult();
    TPgResult(TPgResult&& other) noexcept;
    TPgResult(const TPgResult&) = delete;
    TPgResult& operator=(const TPgResult&) = delete;
    TPgResult& operator=(TPgResult&&) = delete;

    int Rows() const;
    int Columns() const;
    std::optional<std::string> Value(int row, int column) const;

private:
    pg_result* result_;
};

// Time limits that keep a dead or unreachable server from holding a card
// issue: connecting, and one statement on the server.
constexpr int kPgConnectTimeoutSeconds = 3;
constexpr int kPgStatementTimeoutMs = 3000;

// One connection to a PostgreSQL server through libpq, in UTF-8. Every
// value is a bound parameter ($1, $2, ...), never part of the statement
// text. Connecting takes at most kPgConnectTimeoutSeconds (unless the
// connection text asks for another connect_timeout) and a statement at
// most kPgStatementTimeoutMs on the server; the client gives up waiting
// for an answer shortly after that, so a server that vanished mid-way
// cannot hold a caller either.
class TPgConnection {
public:
    // Throws TPgError (ConnectionLost) when the server cannot be reached.
    explicit TPgConnection(const std::string& connectionText);
    ~TPgConnection();
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    // Runs one statement; throws TPgError.
    TPgResult Exec(const std::string& sql,
                   const std::vector<std::optional<std::string>>& params = {});

    // Whether the connection can no longer be used.
    bool Broken() const;

private:
    [[noreturn]] void FailConnection(const std::string& message, bool timedOut = false);

    pg_conn* conn_ = nullptr;
    std::string password_;
};

// The connection text fit for the log and the screen: unchanged when it
// holds no password, else its settings with the password as "********".
std::string MaskedConnectionText(const std::string& connectionText);

// The password file libpq reads for this connection text (its passfile,
// else PGPASSFILE, else ~/.pgpass) when it is there but open to group or
// others: libpq then ignores it, saying so on standard error alone. Empty
// otherwise.
std::string LoosePasswordFile(const std::string& connectionText);
