#pragma once

#include "host/HostServices.h"

#include <chrono>
#include <functional>
#include <memory>

class IRequestEvents;
class IStatusLines;

// The TCP listener: one port on all local IPv4 addresses, one NUL-ended
// request and at most one NUL-ended answer per connection. One thread
// accepts the connections, reads their requests and closes them; a
// connection that waits costs it a descriptor and a few hundred bytes. Only
// a request that has come in whole takes a thread, to run its handler, so
// handlers run at the same time as each other and as the reading of other
// requests. Threads whose handler has returned wait for the next request
// instead of ending.
//
// When the open-file limit leaves no room for a new connection and new ones
// have found no room for a while, the connection that has waited longest
// without completing its request is closed to admit the next one.
class TRequestListener {
public:
    TRequestListener(std::shared_ptr<const THostServices> services, IStatusLines& InfoMemo);
    ~TRequestListener(); // stops listening if still active
    TRequestListener(const TRequestListener&) = delete;
    TRequestListener& operator=(const TRequestListener&) = delete;

    // Adds the mode's start line and listens on the mode's port. Throws
    // std::runtime_error when the port cannot be bound; the start line is
    // already in InfoMemo then.
    void StartListener();
    // Stops listening, closes the connections still waiting for their
    // request and waits for the others to finish (checking every 250 ms, up
    // to 5000 ms); adds the stop line. Throws std::runtime_error when
    // connections outlive the wait; they are closed then and their threads
    // finish on their own.
    void StopListener();

    // Where each request is reported once it has ended (none by default).
    // Takes effect at the next StartListener.
    void SetRequestEvents(std::shared_ptr<IRequestEvents> events);

    bool Active() const;
    // The mode's port from the settings.
    int Port() const;
    // The port actually listened on (useful when the setting is 0).
    int BoundPort() const;
    // Connections accepted and not yet ended (probes not counted).
    int ActiveConnections() const;

    // A check of this activation through the real accept path, for a
    // service watchdog: `probe(limit)` connects from loopback, sends a
    // token and is true when the listener echoed it within `limit`.
    // The listener knows its probes by their source port, which the probe
    // holds bound: they pass no peer filter, reach no handler and are neither
    // reported nor logged. False once the listener has stopped. Call after
    // StartListener; the probe may be called from any thread.
    std::function<bool(std::chrono::milliseconds)> Prober() const;

    static constexpr std::chrono::milliseconds kStopCheckInterval{250};
    static constexpr std::chrono::milliseconds kStopTimeout{5000};
    static constexpr size_t kMaxRequestBytes = 16384;
    // How long newcomers must have found every connection's place taken
    // before the connection that has waited longest for its request makes
    // way. A burst of PMS jobs that fills the places for a while costs no
    // PMS its request, and places kept full stay visible to the service
    // watchdog as a stall for several of its probes; a flood that keeps
    // them filled longer is cut into from then on, one connection for each
    // newcomer, for as long as newcomers keep waiting.
    static constexpr std::chrono::milliseconds kCrowdedGrace{10000};

private:
    struct Shared;
    std::shared_ptr<const THostServices> services_;
    // The state of the current (or last) activation; its threads hold it too.
    std::shared_ptr<Shared> shared_;
    IStatusLines& infoMemo_;
    std::shared_ptr<IRequestEvents> requestEvents_;
    bool active_ = false;
    int boundPort_ = 0;
};
