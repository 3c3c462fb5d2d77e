#pragma once

#include "common/HandlerOutcome.h"

#include <string>

class TConnection;

// One request handler per connection: HandleMessage writes at most one
// answer to the connection and never closes it. An exception that leaves
// HandleMessage ends the request without an answer.
class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    virtual void HandleMessage(TConnection& connection, const std::u16string& request) = 0;

    // What the handler did with its request, as far as it got.
    const THandlerOutcome& Outcome() const { return outcome_; }

protected:
    THandlerOutcome outcome_;
};
