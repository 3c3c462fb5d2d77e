#pragma once

#include "common/Connection.h"
#include "common/HandlerOutcome.h"
#include "common/RequestEvents.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class IClock;
class TTranscript;

// Follows one connection's request and reports it to the operator's list
// when it has ended: what was asked, how it ended, how long it took. What
// was asked and answered comes from the handler's outcome; the report only
// sees whether an answer went out. With a transcript, the request's and the
// answer's bytes go into it as well. Without a receiver or a transcript it
// does nothing, so a host without a window pays nothing.
class TRequestReport {
public:
    // `fd` is the connection's socket; `clock` stamps the report (none: 0).
    TRequestReport(std::shared_ptr<IRequestEvents> events, std::shared_ptr<TTranscript> transcript,
                   const IClock* clock, int fd);

    // The request's bytes (`request`, before the NUL) came in whole and go
    // to the handler whose outcome this is; it must outlive Finish.
    void RequestRead(const THandlerOutcome& outcome, std::string_view request);
    // The request never came in whole (roTooLong, roClosedEarly or
    // roTimedOut).
    void RequestNotRead(ERequestOutcome why);
    // The connection the handler is to answer on: it notes whether the
    // answer reached the PMS.
    TConnection& Watch(TConnection& connection);
    // The handler failed; nothing more is sent.
    void HandlerFailed();
    // Reports the request. Never throws.
    void Finish() noexcept;

private:
    class WatchedConnection final : public TConnection {
    public:
        WatchedConnection(TRequestReport& report, TConnection& connection)
            : report_(report), connection_(connection) {}
        bool Write(std::string_view bytes) override;

    private:
        TRequestReport& report_;
        TConnection& connection_;
    };

    void AnswerWritten(std::string_view bytes, bool delivered);
    void Transcribe() noexcept;

    std::shared_ptr<IRequestEvents> events_;
    std::shared_ptr<TTranscript> transcript_;
    std::optional<std::string> request_;       // for the transcript
    std::optional<std::string> answer_;        // for the transcript: what reached the PMS
    const THandlerOutcome* outcome_ = nullptr; // the handler's, once it has the request
    std::chrono::steady_clock::time_point start_;
    TRequestEvent event_;
    bool ended_ = false; // the outcome is known
    std::unique_ptr<WatchedConnection> watched_;
};
