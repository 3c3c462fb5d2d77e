#pragma once

#include "common/DeviceReadiness.h"
#include "common/SharedLibrary.h"
#include "device/AdapterLibrary.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TLogFile;

// What sets one kind of device apart.
struct TAdapterKind {
    std::string Prefix;                      // of its functions, e.g. "ih_doorlock_"
    std::vector<std::string_view> Functions; // every one it must export, without the prefix
    std::string Section;                     // of its settings in Option.ini
    std::string Name;                        // GBK, e.g. "门锁设备", for log lines and captions
};

// One device reached through its adapter library. The library is loaded at
// the first use and again at each use while it is missing or refused, so an
// adapter installed while the program runs is picked up without a restart;
// why it could not be loaded is logged once per reason (and echoed on
// standard error when asked to). Every call into the adapter, its loading
// included, runs under the device's own lock: adapters never see two calls
// at once. The declared settings live in Option.ini, in the device's
// section, and reach the adapter after each load and each change.
class TAdapterDevice {
public:
    TAdapterDevice(TAdapterKind kind, std::string libraryPath, std::string iniPath,
                   std::shared_ptr<TLogFile> log, bool echoToStandardError = false);

    // Runs `call` with the loaded adapter under the device's lock and gives
    // its result; false without running it when the adapter is absent. A
    // failed call's reason, when the adapter gives one, goes to the log.
    bool Call(std::string_view operation, const std::function<bool(const TAdapterLibrary&)>& call);
    // Calls the adapter's function `function` (without the prefix) that
    // takes nothing, as Call does.
    bool CallWithoutArgument(std::string_view operation, const char* function);
    // Whether the adapter is loaded, loading it when it is not.
    bool Present();

    enum EState { asLoaded, asMissing, asRefused };
    // As Present, and when the adapter is not loaded whether its library
    // is missing or was refused, with the reason (GBK) in `reason`.
    EState Check(std::string& reason);
    const std::string& LibraryPath() const { return libraryPath_; }
    // Check's answer: connected once loaded, unless the adapter refused
    // its stored settings at load (until a change it accepts); else why not
    // with the library's file name.
    TReadiness Readiness();
    // What the last check, load or call found: connected (or the refused
    // settings) after one that succeeded, else the library's or the call's
    // failure with its reason.
    std::optional<TReadiness> LastKnown() const { return last_.Get(); }

    const TAdapterKind& Kind() const { return kind_; }
    // The declared settings; none while the adapter is absent.
    std::vector<TAdapterSetting> Settings();
    // The value of each declared setting as stored, the default where
    // nothing (or nothing it accepts) is stored.
    std::vector<std::string> StoredValues();
    // Hands the values to the adapter and, once it has accepted them, stores
    // them in Option.ini (key by key, in place). Returns false, with the
    // reason (GBK) in `error`, when a value is not one its setting takes or
    // the adapter refuses them: nothing is stored then. Throws
    // std::runtime_error naming the file when it cannot be written; the
    // adapter then gets the stored values back.
    bool ChangeSettings(const std::vector<std::string>& values, std::string& error);

private:
    // Under the lock: the loaded adapter, or nullptr.
    TAdapterLibrary* Library();
    std::unique_ptr<TAdapterLibrary> Load();
    std::vector<std::string> StoredValues(const TAdapterLibrary& library) const;
    void Notice(const std::string& gbk);
    void SetSettingsRefusal(std::optional<std::string> reason);
    // Connected, or the settings it refused.
    TReadiness LoadedReadiness();

    const TAdapterKind kind_;
    const std::string libraryPath_;
    const std::string iniPath_;
    const std::shared_ptr<TLogFile> log_;
    const bool echo_;
    std::mutex lock_;
    TLoadOnUse<TAdapterLibrary> library_; // guarded by lock_
    std::string lastFailure_;             // guarded by lock_
    std::atomic<bool> loaded_ = false;
    // Its own lock, so the panel never waits for a call under way.
    std::mutex refusalLock_;
    std::optional<std::string> settingsRefusal_; // GBK; guarded by refusalLock_
    TLastReadiness last_;
};
