#pragma once

#include "common/RequestEvents.h"

#include <string>

// What a handler did with its request, filled in as it goes: a request
// that ends in an exception still tells how far it got.
struct THandlerOutcome {
    ERequestKind Kind = rkUnknown; // set once the handler knows what was asked
    std::string ResultCode;        // of the answer sent; empty when it has none
    bool NoCard = false;           // the answer tells that no card was read
    // How the request ends when the handler throws before it answers.
    ERequestOutcome Failure = roBadRequest;
};
