#pragma once

#include "common/DeviceReadiness.h"
#include "police/BasePolice.h"
#include "police/ScannerProcess.h"
#include "settings/SysOption.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TOption;
class TLogFile;

// The police device of the identity-card scanner: drives the scanner
// library (libtermb.so), which writes the card's text to wz.txt in the
// working directory, and turns that text into a guest record.
class TCorvanePolice : public TBasePolice, public IDeviceReadiness {
public:
    // `libraryPath` is the absolute path of the scanner library; it is
    // loaded at the first card read. `optionDialog` opens the scanner port
    // dialog (the operator window supplies it). With `removeCardFile` every
    // card read ends by deleting wz.txt, whatever it gave, so no guest's
    // card text stays on disk.
    // The library is loaded and called in a device process of its own
    // (TScannerProcess); a call that takes longer than `callTimeoutSeconds`
    // (0: no limit) ends it and fails the read.
    TCorvanePolice(std::shared_ptr<TOption> option, std::shared_ptr<TLogFile> log,
                   std::string libraryPath, std::function<void()> optionDialog = {},
                   bool removeCardFile = false,
                   int callTimeoutSeconds = TSysOption::kDefaultDeviceCallTimeoutSeconds);
    ~TCorvanePolice() override;

    void ShowOptionDialog() override;
    // One card read. Reads never overlap, whoever calls: a process-wide lock
    // serialises them. Throws std::runtime_error when the scanner library
    // cannot be loaded or wz.txt cannot be read, and std::invalid_argument
    // when a card code is not a number.
    std::unique_ptr<TGuest> ReadGuest() override;

    enum EScannerState { ssReady, ssLibraryMissing, ssLibraryUnusable, ssPortClosed, ssBusy };
    // Whether the library loads and the configured port opens: opens the
    // port and closes it again, never during a card read. A read under way
    // is waited for up to kCheckWait; one that takes longer gives ssBusy.
    // Logs nothing.
    EScannerState CheckScanner();
    static constexpr std::chrono::seconds kCheckWait{3};
    const std::string& LibraryPath() const { return libraryPath_; }

    // Always: the library is looked for at each card read, which tells
    // itself why it fails.
    bool Present() override { return true; }
    // CheckScanner's answer, with the configured port or the library's file
    // name.
    TReadiness Readiness() override;
    // The last check's answer or what the last card read found: the library
    // missing or refused, the port closed, or the scanner ready once it has
    // answered a read.
    std::optional<TReadiness> LastKnown() const override { return last_.Get(); }

private:
    TReadiness ReadinessOf(EScannerState state) const;
    // CheckScanner's work; how the device process failed, if it did, in
    // `failure`.
    EScannerState Check(std::optional<TReadiness>& failure);
    // Loads the library at its first use (and again after a failed load,
    // or when its file changed), so that a library dropped in while the
    // program runs is found. A failure to load is recorded as the last thing
    // known, logged when `logFailure`, and thrown.
    TScannerProcess& Library(bool logFailure);

    std::shared_ptr<TOption> option_;
    std::shared_ptr<TLogFile> log_;
    const std::string libraryPath_;
    TScannerProcess library_; // guarded by the card-read lock
    std::function<void()> optionDialog_;
    const bool removeCardFile_;
    TLastReadiness last_;
};
