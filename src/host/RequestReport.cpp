/*
 * Follows one connection's request from accept to its end and reports the outcome to an events
 * receiver, a transcript or both. The constructor stamps the start time, clock time and peer
 * address; RequestRead or RequestNotRead then marks whether the request came in whole. Watch wraps
 * the connection so the handler's write passes through AnswerWritten, which notes delivery and the
 * answer's bytes. Finish settles the outcome from these notes and the handler's outcome, measures
 * the duration, and records the transcript before the receiver, swallowing their exceptions.
 */
#include "host/RequestReport.h"

#include "host/PeerFilter.h"
#include "host/Transcript.h"

#include <netinet/in.h>
#include <sys/socket.h>

TRequestReport::TRequestReport(std::shared_ptr<IRequestEvents> events,
                               std::shared_ptr<TTranscript> transcript, const IClock* clock, int fd)
    : events_(std::move(events)), transcript_(std::move(transcript)) {
    // With neither a receiver nor a transcript, start_, Time and Peer stay unset; Finish returns
    // early too, so they are never read.
    if (!events_ && !transcript_)
        return;
    start_ = std::chrono::steady_clock::now();
    event_.Time = clock ? clock->Now() : 0;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // If getpeername fails, Peer keeps its default.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        event_.Peer = TPeerFilter::AddressText(peer.sin_addr.s_addr);
}

void TRequestReport::RequestRead(const THandlerOutcome& outcome, std::string_view request) {
    outcome_ = &outcome;
    // Only the transcript needs the request's bytes; the events need just the outcome.
    if (transcript_)
        request_ = std::string(request);
}

void TRequestReport::RequestNotRead(ERequestOutcome why) {
    event_.Outcome = why;
    ended_ = true;
}

TConnection& TRequestReport::Watch(TConnection& connection) {
    if (!events_ && !transcript_)
        return connection;
    // Owned here, so the returned reference lives as long as this report.
    watched_ = std::make_unique<WatchedConnection>(*this, connection);
    return *watched_;
}

bool TRequestReport::WatchedConnection::Write(std::string_view bytes) {
    const bool delivered = connection_.Write(bytes);
    report_.AnswerWritten(bytes, delivered);
    return delivered;
}

void TRequestReport::AnswerWritten(std::string_view bytes, bool delivered) {
    if (transcript_ && delivered) {
        // Drops the closing NUL, so "OK\0" is recorded as "OK".
        bytes.remove_suffix(bytes.ends_with('\0') ? 1 : 0);
        answer_ = std::string(bytes);
    }
    ended_ = true;
    event_.Outcome = delivered ? roAnswered : roClosedEarly;
}

void TRequestReport::HandlerFailed() {
    // An outcome already set by a written answer or an unread request stays.
    if (ended_)
        return;
    // Without the handler's outcome the request never reached a handler, so it counts as
    // roBadRequest.
    event_.Outcome = outcome_ ? outcome_->Failure : roBadRequest;
    ended_ = true;
}

void TRequestReport::Finish() noexcept {
    if (!events_ && !transcript_)
        return;
    if (!ended_)
        event_.Outcome = roBadRequest; // the handler returned without an answer
    if (outcome_) {
        event_.Kind = outcome_->Kind;
        // Only an answered request takes NoCard and ResultCode from the handler; roAnswered with
        // NoCard set becomes roNoCard.
        if (event_.Outcome == roAnswered) {
            event_.Outcome = outcome_->NoCard ? roNoCard : roAnswered;
            event_.ResultCode = outcome_->ResultCode;
        }
    }
    event_.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
    Transcribe();
    if (!events_)
        return;
    try {
        events_->RequestDone(event_);
    } catch (...) {
        // The operator's list must never cost the PMS its request.
    }
}

void TRequestReport::Transcribe() noexcept {
    if (!transcript_)
        return;
    try {
        transcript_->Record({.Time = event_.Time,
                             .Peer = event_.Peer,
                             .Request = std::move(request_),
                             .Answer = std::move(answer_),
                             .Outcome = requestevents::OutcomeText(event_),
                             .DurationMs = event_.DurationMs});
    } catch (...) {
        // Nor must its transcript.
    }
}
