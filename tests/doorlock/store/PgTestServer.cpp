/*
 * Builds a private PostgreSQL server for the tests and hands out SQL helpers against it. The
 * constructor makes a fresh temporary directory, gives it to the postgres user when running as
 * root, runs initdb into it and starts the server. Every server program goes through Run, which
 * appends its output to commands.log and throws with both logs on failure. Exec, Rows and Scalar
 * each open a new TPgConnection through the socket directory. SharedPgServer keeps one instance as
 * a function-local static, so it starts on first use and is stopped and removed at program exit.
 */
#include "PgTestServer.h"

#include "common/FileUtil.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace testing_support {

namespace {

// PostgreSQL's programs refuse to run as root.
std::string AsServerUser() {
    // runuser switches to the postgres user for the one command.
    return geteuid() == 0 ? "runuser -u postgres -- " : "";
}

} // namespace

PgTestServer::PgTestServer() {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the real directory name.
    char pattern[] = "/tmp/pgtest.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a directory for the test server");
    dir_ = std::string(pattern) + "/";
    // As root, the directory is handed to the postgres user so that initdb and the server can
    // write the data directory, the logs and the socket there.
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (user == nullptr || chown(pattern, user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("no postgres user to run the test server");
    }
    // trust authentication lets any local user connect as the postgres superuser without a
    // password. --no-sync skips flushing to disk.
    Run("initdb", "-D " + dir_ + "data -U postgres -A trust -E UTF8 --no-locale --no-sync");
    Start();
}

PgTestServer::~PgTestServer() {
    try {
        // A Stop that fails, such as one on a server the test already stopped, must not stop the
        // directory from being removed.
        Stop();
    } catch (const std::exception&) {
        // Already stopped by the test.
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PgTestServer::Run(const std::string& program, const std::string& arguments) const {
    // PG_BIN_DIR is a string literal joined at compile time. The output is appended, so earlier
    // commands' output stays in the log.
    const std::string command = AsServerUser() + PG_BIN_DIR "/" + program + " " + arguments +
                                " >>" + dir_ + "commands.log 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(program + " failed:\n" +
                                 fileutil::ReadWholeFile(dir_ + "commands.log").value_or("") +
                                 fileutil::ReadWholeFile(dir_ + "server.log").value_or(""));
}

void PgTestServer::Start() {
    // -k puts the unix socket in the test directory, and an empty listen_addresses turns TCP off.
    // -w waits up to 300 seconds for the server to be ready.
    Run("pg_ctl", "-D " + dir_ + "data -w -t 300 -l " + dir_ + "server.log -o \"-k " + dir_ +
                      " -c listen_addresses='' -c fsync=off\" start");
}

void PgTestServer::Stop() {
    Run("pg_ctl", "-D " + dir_ + "data -w -t 300 -m fast stop");
}

std::string PgTestServer::ConnectionText(const std::string& database) const {
    // The trailing "/" is dropped. libpq takes a host that starts with "/" as a socket directory.
    return "host=" + dir_.substr(0, dir_.size() - 1) + " user=postgres dbname=" + database;
}

void PgTestServer::Exec(const std::string& sql, const std::string& database) const {
    TPgConnection(ConnectionText(database)).Exec(sql);
}

std::vector<std::vector<std::string>> PgTestServer::Rows(const std::string& sql,
                                                         const std::string& database) const {
    TPgConnection connection(ConnectionText(database));
    const TPgResult result = connection.Exec(sql);
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < result.Rows(); ++row) {
        std::vector<std::string> values;
        for (int column = 0; column < result.Columns(); ++column)
            values.push_back(result.Value(row, column).value_or("<null>"));
        rows.push_back(std::move(values));
    }
    return rows;
}

std::string PgTestServer::Scalar(const std::string& sql, const std::string& database) const {
    const auto rows = Rows(sql, database);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

void PgTestServer::MakeStoreDatabase(const std::string& database) const {
    Exec("drop database if exists " + database);
    Exec("create database " + database);
    // value() throws when the schema file cannot be read, before any SQL is run.
    Exec(fileutil::ReadWholeFile(CLIENT_PG_SCHEMA).value(), database);
}

PgTestServer& SharedPgServer() {
    // The local static is made once, on the first call, even when threads call at once.
    static PgTestServer server;
    return server;
}

} // namespace testing_support
