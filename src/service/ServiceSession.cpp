/*
 * Sends service notifications through the notifier it owns and runs a watchdog while the program
 * serves.
 */
#include "service/ServiceSession.h"

#include "service/ServiceWatchdog.h"

using std::chrono::milliseconds;

TServiceSession::TServiceSession(std::unique_ptr<IServiceNotifier> notifier,
                                 std::chrono::microseconds watchdogTimeout,
                                 std::function<bool(milliseconds)> probe)
    : notifier_(std::move(notifier)),
      period_(std::chrono::duration_cast<milliseconds>(watchdogTimeout / 2)),
      probe_(std::move(probe)) {}

TServiceSession::~TServiceSession() = default;

void TServiceSession::Serving() {
    notifier_->Ready();
    // A second Serving call sends READY again but never starts a second watchdog; with no period
    // or no probe there is no watchdog.
    if (period_.count() > 0 && probe_ && !watchdog_)
        watchdog_ = std::make_unique<TServiceWatchdog>(
            *notifier_, [this] { return probe_(period_ / 2); }, period_);
}

void TServiceSession::Status(const std::string& utf8Line) {
    if (statusSent_ && utf8Line == lastStatus_)
        return;
    notifier_->Status(utf8Line);
    lastStatus_ = utf8Line;
    statusSent_ = true;
}

void TServiceSession::Stopping() {
    watchdog_.reset();
    notifier_->Stopping();
}
