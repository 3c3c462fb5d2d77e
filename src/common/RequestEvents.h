#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

// What the PMS asked for.
enum ERequestKind {
    rkUnknown,         // a request no handler acts on, or one that was never read
    rkIdCardRead,      // police: the identity card on the scanner
    rkIssueCard,       // door lock
    rkReadCard,        // door lock
    rkEraseCard,       // door lock
    rkWriteMemberCard, // member card
    rkReadMemberCard,  // member card
};

// How a request ended.
enum ERequestOutcome {
    roAnswered,      // an answer went out; ResultCode holds its code when it has one
    roNoCard,        // the police answer without a guest
    roTooLong,       // no answer: too many bytes before the NUL
    roClosedEarly,   // no answer: the PMS closed before its NUL or before the answer
    roTimedOut,      // no answer: the request did not come in time
    roBadRequest,    // no answer: the handler could not act on the request
    roDeviceFailure, // no answer: the device's operation failed
};

// One request as the operator sees it. It never holds guest data: no
// names, no card numbers, nothing of the request or answer but its kind
// and result code.
struct TRequestEvent {
    TDateTime Time = 0; // when the connection was accepted
    std::string Peer;   // the PMS's IPv4 address
    ERequestKind Kind = rkUnknown;
    ERequestOutcome Outcome = roAnswered;
    std::string ResultCode; // "200", "500" or empty
    std::int64_t DurationMs = 0;

    bool operator==(const TRequestEvent&) const = default;
    // Whether the PMS got an answer.
    bool Answered() const { return Outcome == roAnswered || Outcome == roNoCard; }
    // Whether the answer it got tells of an error: a result code other than
    // 200 (e.g. 500).
    bool ErrorAnswer() const { return Answered() && !ResultCode.empty() && ResultCode != "200"; }
};

// Where the listener reports each request once it has ended. Called on the
// listener's threads (its event loop, its handler threads): an
// implementation must be thread-safe and quick.
class IRequestEvents {
public:
    virtual ~IRequestEvents() = default;
    virtual void RequestDone(const TRequestEvent& event) = 0;
};

namespace requestevents {

// The operator's words for a request's kind and outcome (UTF-8).
std::string KindText(ERequestKind kind);
std::string OutcomeText(const TRequestEvent& event);

} // namespace requestevents
