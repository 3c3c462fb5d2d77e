#pragma once

// A request handler's surroundings for fuzzing: a log in a temporary
// directory stamped by a fixed clock, and the request text made from the
// fuzzer's bytes.

#include "FuzzSupport.h"
#include "log/LogFile.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzzing {

// What one request through a handler left behind.
struct HandlerRun {
    std::string answer;   // the bytes written
    int writes = 0;       // the writes tried
    bool finished = true; // false: the handler abandoned the request
    std::string log;
};

class HandlerHarness {
public:
    HandlerHarness()
        : clock_(
              std::make_shared<testing_support::FixedClock>(testing_support::At(2026, 12, 17, 10))),
          log_(std::make_shared<TLogFile>(dir_.File("test.LOG"), clock_)) {}

    // Each input starts with an empty log.
    void ClearLog() const { (void)truncate(log_->FileName().c_str(), 0); }
    std::string Log() const { return testing_support::ReadFile(log_->FileName()); }
    // The bytes one entry of `gbkMessage` takes in the log.
    static std::string Entry(std::string_view gbkMessage) {
        return "2026-12-17 10:00:00 " + std::string(gbkMessage) + "\r\n";
    }
    static std::string Received(const std::u16string& request) {
        return Entry(text::Utf8ToGbk("收到消息: \r\n") + text::Utf16ToGbk(request));
    }

    // The bytes as UTF-8 when they are UTF-8, else as UTF-16LE, so that
    // lone surrogates and characters GBK lacks are reached too.
    static std::u16string RequestText(std::string_view bytes) {
        std::u16string request = text::DecodeUtf8Request(bytes);
        return request.empty() ? text::DecodeUtf16Le(bytes) : request;
    }

    // Runs `request` through `handler` on a fresh log; the handler may
    // abandon it by throwing `Abandon`, and by nothing else.
    template <typename Abandon, typename Handler>
    HandlerRun Run(Handler& handler, const std::u16string& request) const {
        ClearLog();
        testing_support::RecordingConnection connection;
        HandlerRun run;
        try {
            handler.HandleMessage(connection, request);
        } catch (const Abandon&) {
            run.finished = false;
        }
        run.answer = connection.Bytes();
        run.writes = connection.Writes();
        run.log = Log();
        return run;
    }

    // What holds for every request: at most one well-formed answer, none
    // for an abandoned request, and the request the log's first entry.
    static void CheckAtMostOneAnswer(const HandlerRun& run, const std::u16string& request) {
        CheckWireAnswer(run.answer);
        Check(run.writes <= 1, "at most one write");
        Check(run.finished || run.answer.empty(), "an abandoned request gets no answer");
        Check(run.log.starts_with(Received(request)), "the first log entry is the request",
              run.log);
    }

    const testing_support::TempDir& Dir() const { return dir_; }
    TLogFile& LogFile() const { return *log_; }
    const std::shared_ptr<TLogFile>& SharedLog() const { return log_; }
    const IClock& Clock() const { return *clock_; }

private:
    testing_support::TempDir dir_;
    std::shared_ptr<testing_support::FixedClock> clock_;
    std::shared_ptr<TLogFile> log_;
};

} // namespace fuzzing
