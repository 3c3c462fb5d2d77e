#pragma once

#include "common/DeviceReadiness.h"
#include "device/AdapterLibrary.h"
#include "devproc/DeviceProcess.h"
#include "devproc/FileIdentity.h"
#include "settings/SysOption.h"

#include <atomic>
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

// One device reached through its adapter library, which is loaded and
// called in a device process of its own (TDeviceProcess): an adapter that
// crashes or hangs fails its call and nothing else. The library is loaded
// at the first use and again at each use while it is missing or refused, so
// an adapter installed while the program runs is picked up without a
// restart, and again when its file changed (a new file, or new contents):
// the next call runs in a fresh process. Why it could not be loaded is
// logged once per reason (and echoed on standard error when asked to).
// Every call into the adapter, its loading included, runs under the
// device's own lock: adapters never see two calls at once. The declared
// settings live in Option.ini, in the device's section, and reach the
// adapter after each load and each change.
class TAdapterDevice {
public:
    // A call that takes longer than `callTimeoutSeconds` (0: no limit)
    // ends the device process and fails. The device program is looked for
    // beside the running program.
    TAdapterDevice(TAdapterKind kind, std::string libraryPath, std::string iniPath,
                   std::shared_ptr<TLogFile> log, bool echoToStandardError = false,
                   int callTimeoutSeconds = TSysOption::kDefaultDeviceCallTimeoutSeconds);
    ~TAdapterDevice();

    // Makes the adapter call `request` (as TAdapterService reads it) under
    // the device's lock and gives whether it succeeded, its outputs in
    // `outputs`; false without calling when the adapter is absent, or when
    // the call crashed or timed out (logged). A failed call's reason, when
    // the adapter gives one, goes to the log.
    bool Call(std::string_view operation, const TDeviceMessage& request,
              TDeviceMessage* outputs = nullptr);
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
    // Under the lock: the settings the loaded adapter declares, loading it
    // when it is not (or its file changed); nullptr when it cannot be loaded.
    const std::vector<TAdapterSetting>* Library();
    // Loads the adapter in the device process and hands it the stored
    // values; throws std::runtime_error with the reason (GBK).
    void Load();
    // Under the lock: the call in the device process; nothing when it crashed
    // or timed out.
    std::optional<TDeviceMessage> Exchange(std::string_view operation,
                                           const TDeviceMessage& request, bool prepares = false);
    // Hands the values to the adapter; `prepares` at a load.
    bool Apply(const std::vector<std::string>& values, std::string* reason, bool prepares);
    std::vector<std::string> StoredValues(const std::vector<TAdapterSetting>& settings) const;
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
    TDeviceProcess process_; // guarded by lock_
    std::optional<std::vector<TAdapterSetting>>
        library_;              // in the running process; guarded by lock_
    TFileIdentity loadedFile_; // guarded by lock_
    std::string lastFailure_;  // guarded by lock_
    std::atomic<bool> loaded_ = false;
    // Its own lock, so the panel never waits for a call under way.
    std::mutex refusalLock_;
    std::optional<std::string> settingsRefusal_; // GBK; guarded by refusalLock_
    TLastReadiness last_;
};
