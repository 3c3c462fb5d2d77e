/*
 * Wraps libpq. A connection opens with time limits and UTF-8, and each statement is sent without
 * blocking, then awaited with poll against a client deadline. TPgResult owns the answer's rows,
 * and every error text is cut to one line with the password masked. Settings parses connection
 * texts; PasswordOf, MaskedConnectionText, LoosePasswordFile and the constructor all rely on it. A
 * failed connection is finished and set to null, so Broken reports it and Exec refuses.
 */
#include "doorlock/store/PgConnection.h"

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>

namespace {

// Shared by Redacted and MaskedConnectionText, so a masked password reads the same in both.
constexpr const char* kMask = "********";
// The client's own wait for an answer: the server's statement limit and a
// margin for the answer to travel.
constexpr int kClientWaitMs = kPgStatementTimeoutMs + 2000;

// Whether libpq reads the text as a connection string of its own (a URI or
// key=value settings) rather than a bare database name.
bool IsConnectionString(const std::string& text) {
    return text.find('=') != std::string::npos || text.starts_with("postgresql://") ||
           text.starts_with("postgres://");
}

// The settings of a connection text; empty when it is a bare database name
// or libpq cannot read it.
std::vector<std::pair<std::string, std::string>> Settings(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> settings;
    // A bare name and an unreadable text both give an empty list, so callers that must tell them
    // apart also test IsConnectionString.
    if (!IsConnectionString(text))
        return settings;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr)
        return settings;
    // Only settings the text actually gives have a value; the rest are skipped.
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (option->val != nullptr)
            settings.emplace_back(option->keyword, option->val);
    PQconninfoFree(options);
    return settings;
}

std::string PasswordOf(const std::string& text) {
    for (const auto& [key, value] : Settings(text))
        if (key == "password")
            return value;
    return {};
}

// libpq's messages end in a line break, may hold more (a hint on a line of
// its own) and may name what it was given: one line, no password.
std::string Redacted(std::string message, const std::string& password) {
    // "could not connect\n\tIs the server running?\n" loses its trailing break, and the
    // tab-indented continuation joins with a single space, giving "could not connect Is the server
    // running?".
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    for (size_t at = message.find("\n\t"); at != std::string::npos; at = message.find("\n\t"))
        message.replace(at, 2, " ");
    for (char& c : message)
        if (c == '\n')
            c = ' ';
    // An empty password is skipped because searching for an empty string matches at every
    // position.
    if (!password.empty())
        for (size_t at = message.find(password); at != std::string::npos;
             at = message.find(password, at + 1))
            message.replace(at, password.size(), kMask);
    return message;
}

} // namespace

TPgResult::TPgResult(pg_result* result) : result_(result) {}

TPgResult::~TPgResult() {
    PQclear(result_);
}

TPgResult::TPgResult(TPgResult&& other) noexcept : result_(other.result_) {
    other.result_ = nullptr;
}

int TPgResult::Rows() const {
    return PQntuples(result_);
}

int TPgResult::Columns() const {
    return PQnfields(result_);
}

// NULL is told apart from an empty string, and the length comes from libpq, so the value is copied
// exactly.
std::optional<std::string> TPgResult::Value(int row, int column) const {
    if (PQgetisnull(result_, row, column))
        return std::nullopt;
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<size_t>(PQgetlength(result_, row, column)));
}

TPgConnection::TPgConnection(const std::string& connectionText)
    : password_(PasswordOf(connectionText)) {
    // A text that looks like settings but cannot be parsed is refused before libpq sees it.
    if (IsConnectionString(connectionText) && Settings(connectionText).empty())
        throw TPgError("RecordStore: unreadable connection text", true);
    const std::string connectTimeout = std::to_string(kPgConnectTimeoutSeconds);
    // With the 3000 ms limit this gives "-c statement_timeout=3000", a setting the server applies
    // to the session.
    const std::string options = "-c statement_timeout=" + std::to_string(kPgStatementTimeoutMs);
    // Settings before "dbname" give way to the connection text's own; the
    // encoding after it is always ours.
    const char* keywords[] = {"connect_timeout", "options",         "application_name",
                              "dbname",          "client_encoding", nullptr};
    const char* values[] = {connectTimeout.c_str(), options.c_str(), "interface-host",
                            connectionText.c_str(), "UTF8",          nullptr};
    // The final 1 has libpq parse the dbname value as connection text, which is what lets its
    // settings override the entries before it.
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr)
        throw TPgError("out of memory", true);
    if (PQstatus(conn_) != CONNECTION_OK)
        FailConnection(PQerrorMessage(conn_));
    // The server's notices are no errors; nobody reads standard error.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

TPgConnection::~TPgConnection() {
    PQfinish(conn_);
}

bool TPgConnection::Broken() const {
    return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
}

// ConnectionLost is always set here; timedOut is only passed by Exec's deadline check.
void TPgConnection::FailConnection(const std::string& message, bool timedOut) {
    const std::string text = Redacted(message, password_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw TPgError(text, true, timedOut);
}

TPgResult TPgConnection::Exec(const std::string& sql,
                              const std::vector<std::optional<std::string>>& params) {
    if (Broken())
        throw TPgError("no connection to the server", true);
    std::vector<const char*> values;
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // Without parameters a text of several statements (a schema) may run.
    const int sent = params.empty()
                         ? PQsendQuery(conn_, sql.c_str())
                         : PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                             nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent)
        FailConnection(PQerrorMessage(conn_));

    // Waits for the whole answer, but no longer than the client's limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientWaitMs);
    // The client waits at most kClientWaitMs, which is 3000 + 2000 = 5000 ms with the current
    // limits.
    while (PQisBusy(conn_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed each round, so wake-ups from signals or partial data never
        // stretch the total wait.
        if (left.count() <= 0)
            FailConnection(
                "no answer from the server within " + std::to_string(kClientWaitMs) + " ms", true);
        pollfd descriptor{PQsocket(conn_), POLLIN, 0};
        // poll sleeps at most the time left; a timeout returns 0 and loops back to the deadline
        // check, and EINTR simply loops.
        if (poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            FailConnection("waiting for the server failed");
        // Reads whatever arrived so that PQisBusy can see a complete answer.
        if (!PQconsumeInput(conn_))
            FailConnection(PQerrorMessage(conn_));
    }

    std::optional<TPgResult> answer;
    std::string error;
    // Results are drained until null so the connection can take the next statement. Only the first
    // result is kept, and only the first error is remembered, preferring its primary message
    // without detail or hint.
    while (PGresult* result = PQgetResult(conn_)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty()) {
            const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
            error = primary != nullptr ? primary : PQresultErrorMessage(result);
        }
        if (!answer)
            answer.emplace(result);
        else
            PQclear(result);
    }
    // A connection that broke counts as lost even when a statement error was also seen.
    if (Broken())
        FailConnection(error.empty() ? PQerrorMessage(conn_) : error);
    // A refused statement leaves the connection usable, so ConnectionLost is false.
    if (!error.empty())
        throw TPgError(Redacted(error, password_), false);
    if (!answer)
        throw TPgError("no answer from the server", true);
    return std::move(*answer);
}

// A text with a password is rebuilt as space-separated key=value pairs, so "host=db password=abc"
// gives "host=db password=********". URI form is rebuilt the same way.
std::string MaskedConnectionText(const std::string& connectionText) {
    const auto settings = Settings(connectionText);
    bool hasPassword = false;
    std::string masked;
    for (const auto& [key, value] : settings) {
        hasPassword = hasPassword || key == "password";
        masked += (masked.empty() ? "" : " ") + key + "=" + (key == "password" ? kMask : value);
    }
    // An unreadable text gets a fixed message, so no fragment of it reaches the log.
    if (IsConnectionString(connectionText) && settings.empty())
        return "(unreadable connection text)";
    return hasPassword ? masked : connectionText;
}

std::string LoosePasswordFile(const std::string& connectionText) {
    std::string path;
    // If passfile appears more than once, the last value wins.
    for (const auto& [key, value] : Settings(connectionText))
        if (key == "passfile")
            path = value;
    if (path.empty()) {
        const char* variable = std::getenv("PGPASSFILE");
        const char* home = std::getenv("HOME");
        if (variable != nullptr)
            path = variable;
        else if (home != nullptr)
            path = std::string(home) + "/.pgpass";
    }
    struct stat info {};
    // Only a regular file with some group or other permission bit is returned: mode 0640 gives its
    // path, 0600 gives empty. A missing file, or no path to check, also gives empty.
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return {};
    return path;
}
