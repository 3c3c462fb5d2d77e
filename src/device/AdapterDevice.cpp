/*
 * Runs an adapter library inside a separate device process and keeps its readiness in last_.
 * Library() loads it on demand, and loads it again after the process has ended or the file has
 * been replaced. Load sends the library path and function names, then applies the values stored in
 * the ini file. Call, Settings, StoredValues and ChangeSettings hold lock_ while they use the
 * process. loaded_ is set by the first successful load and never cleared here, so Check and
 * Present can answer without the lock after that. settingsRefusal_ has its own lock because
 * LoadedReadiness reads it without lock_.
 */
#include "device/AdapterDevice.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "device/AdapterService.h"
#include "log/LogFile.h"
#include "settings/IniFile.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

// A load that failed because the device process did: that is logged as
// such, not as a refusal of the library.
struct TProcessFailed {};

} // namespace

// process_ reads the members libraryPath_ and kind_, not the moved-from parameters, so both must
// be declared before it. Its callback sends the process's messages to Notice.
TAdapterDevice::TAdapterDevice(TAdapterKind kind, std::string libraryPath, std::string iniPath,
                               std::shared_ptr<TLogFile> log, bool echoToStandardError,
                               int callTimeoutSeconds)
    : kind_(std::move(kind)), libraryPath_(std::move(libraryPath)), iniPath_(std::move(iniPath)),
      log_(std::move(log)), echo_(echoToStandardError),
      process_(libraryPath_, "adapter", kind_.Name, callTimeoutSeconds,
               [this](const std::string& gbk) { Notice(gbk); }) {}

TAdapterDevice::~TAdapterDevice() = default;

std::optional<TDeviceMessage>
TAdapterDevice::Exchange(std::string_view operation, const TDeviceMessage& request, bool prepares) {
    std::optional<TDeviceMessage> answer = process_.Call(operation, request, prepares);
    // Once the process has ended, library_ is dropped so the next Library() call starts a fresh
    // load.
    if (!process_.Running())
        library_.reset(); // a fresh process loads it again
    // The panel shows a crash or a time-out until a call succeeds.
    if (answer)
        return answer;
    // Only a crash or a time-out is recorded here; callers record a success themselves.
    if (process_.LastOutcome() == TDeviceProcess::coCrashed)
        last_.Record({TReadiness::rsProcessEnded, std::string(operation), process_.LastEnd()});
    else if (process_.LastOutcome() == TDeviceProcess::coTimedOut)
        last_.Record({TReadiness::rsCallTimedOut, std::string(operation), process_.LastEnd()});
    return answer;
}

void TAdapterDevice::Load() {
    TDeviceMessage request;
    // The fields go in this order: "Load", path, prefix, function count, then each function name.
    request.Add("Load").Add(libraryPath_).Add(kind_.Prefix);
    request.Add(static_cast<std::int64_t>(kind_.Functions.size()));
    for (std::string_view function : kind_.Functions)
        request.Add(function);
    // The identity is taken before the load, so a file replaced while it loads differs from it and
    // is loaded again at the next use.
    const TFileIdentity file = TFileIdentity::Of(libraryPath_);
    std::optional<TDeviceMessage> answer = Exchange("Load", request, true);
    // No answer means the process failed, and Exchange has already recorded why. Library() catches
    // TProcessFailed and logs no refusal.
    if (!answer)
        throw TProcessFailed();
    const bool loaded = answer->Integer() == IH_ADAPTER_OK;
    const std::string reason = answer->Text();
    // The adapter's refusal is thrown as a runtime_error, which Library() logs and records as a
    // refused or missing library.
    if (!loaded)
        throw std::runtime_error(reason);
    std::vector<TAdapterSetting> settings = TAdapterService::TakeSettings(*answer);
    // library_ must be set before StoredValues reads it. The Exchange inside Apply may reset it
    // again if the process dies, which the next check catches.
    library_ = std::move(settings);
    loadedFile_ = file;
    std::string refusal;
    const bool accepted = Apply(StoredValues(*library_), &refusal, true);
    if (!library_)
        throw TProcessFailed();
    // Refused settings still leave the library loaded; LoadedReadiness reports rsSettingsRefused
    // until values are accepted.
    if (!accepted)
        Notice(kind_.Name + text::Utf8ToGbk("不接受设置: ") + refusal);
    SetSettingsRefusal(accepted ? std::nullopt : std::optional(refusal));
}

// `reason` must not be null. Values are sent by position, in the order of the library's settings.
bool TAdapterDevice::Apply(const std::vector<std::string>& values, std::string* reason,
                           bool prepares) {
    TDeviceMessage request;
    request.Add("Apply").Add(static_cast<std::int64_t>(values.size()));
    for (const std::string& value : values)
        request.Add(value);
    std::optional<TDeviceMessage> answer = Exchange("ApplySettings", request, prepares);
    if (!answer) {
        *reason = text::Utf8ToGbk("设备进程异常结束");
        return false;
    }
    const bool accepted = answer->Integer() == IH_ADAPTER_OK;
    *reason = answer->Text();
    return accepted;
}

void TAdapterDevice::SetSettingsRefusal(std::optional<std::string> reason) {
    std::lock_guard guard(refusalLock_);
    settingsRefusal_ = std::move(reason);
}

// Callers hold lock_. The result points into library_ and is valid only until the next exchange or
// reload.
const std::vector<TAdapterSetting>* TAdapterDevice::Library() {
    if (library_ && loadedFile_.ReplacedAt(libraryPath_)) {
        // Replaced or rewritten: the next process loads the file as it is now.
        Notice(kind_.Name + text::Utf8ToGbk("库已更换: ") + text::Utf8ToGbk(libraryPath_));
        process_.Stop();
        library_.reset();
    }
    try {
        if (!library_)
            Load();
        // Only the first successful load records its readiness here. The "loaded" notice appears
        // only if an earlier failure was logged.
        if (!loaded_.exchange(true)) {
            if (!lastFailure_.empty())
                Notice(kind_.Name + text::Utf8ToGbk("库已加载: ") + text::Utf8ToGbk(libraryPath_));
            last_.Record(LoadedReadiness());
        }
        // Clearing the failure lets the same message be logged again if it recurs later.
        lastFailure_.clear();
        return &*library_;
    } catch (const TProcessFailed&) {
        return nullptr;
    } catch (const std::exception& error) {
        // A failure that repeats on every retry is logged once, but its readiness is recorded on
        // every call.
        if (lastFailure_ != error.what()) {
            lastFailure_ = error.what();
            Notice(kind_.Name + text::Utf8ToGbk("库未加载: ") + lastFailure_);
        }
        std::error_code missing;
        // The error_code overload does not throw; when the check itself fails, exists returns
        // false and the library is reported missing.
        last_.Record(
            std::filesystem::exists(libraryPath_, missing)
                ? TReadiness{TReadiness::rsLibraryRefused, fileutil::FileNameOf(libraryPath_),
                             text::GbkToUtf8(lastFailure_)}
                : TReadiness{TReadiness::rsLibraryMissing, fileutil::FileNameOf(libraryPath_), {}});
        return nullptr;
    }
}

TReadiness TAdapterDevice::LoadedReadiness() {
    std::lock_guard guard(refusalLock_);
    if (settingsRefusal_)
        return {TReadiness::rsSettingsRefused, {}, text::GbkToUtf8(*settingsRefusal_)};
    return {TReadiness::rsConnected, {}, {}};
}

// The log gets the GBK text, while standard error gets it as UTF-8.
void TAdapterDevice::Notice(const std::string& gbk) {
    log_->WriteLog(gbk);
    if (echo_)
        std::fprintf(stderr, "interface-host: %s\n", text::GbkToUtf8(gbk).c_str());
}

bool TAdapterDevice::Call(std::string_view operation, const TDeviceMessage& request,
                          TDeviceMessage* outputs) {
    // The lock is held for the whole exchange, so calls into one adapter never overlap.
    std::lock_guard guard(lock_);
    if (Library() == nullptr)
        return false;
    std::optional<TDeviceMessage> answer = Exchange(operation, request);
    if (!answer)
        return false;
    const bool ok = answer->Integer() == IH_ADAPTER_OK;
    const std::string reason = answer->Text();
    if (ok) {
        last_.Record(LoadedReadiness());
    } else {
        // A failure with an empty reason is still recorded in readiness, but it is not logged.
        if (!reason.empty())
            Notice(kind_.Name + " " + std::string(operation) + text::Utf8ToGbk(" 失败: ") + reason);
        last_.Record({TReadiness::rsCallFailed, std::string(operation), text::GbkToUtf8(reason)});
    }
    // outputs receives the answer whether or not the call succeeded.
    if (outputs)
        *outputs = std::move(*answer);
    return ok;
}

bool TAdapterDevice::CallWithoutArgument(std::string_view operation, const char* function) {
    return Call(operation, TDeviceMessage().Add("Call").Add(function));
}

TAdapterDevice::EState TAdapterDevice::Check(std::string& reason) {
    // This path skips the lock, so it does not wait for a call that is under way.
    if (loaded_)
        return asLoaded;
    std::lock_guard guard(lock_);
    if (Library() != nullptr)
        return asLoaded;
    std::error_code error;
    if (!std::filesystem::exists(libraryPath_, error))
        return asMissing;
    // reason is set only on the refused path. It may be empty when the load failed because the
    // process did.
    reason = lastFailure_;
    return asRefused;
}

TReadiness TAdapterDevice::Readiness() {
    std::string reason;
    const std::string library = fileutil::FileNameOf(libraryPath_);
    TReadiness readiness;
    switch (Check(reason)) {
    case asLoaded:
        readiness = LoadedReadiness();
        break;
    case asMissing:
        readiness = {TReadiness::rsLibraryMissing, library, {}};
        break;
    case asRefused:
        readiness = {TReadiness::rsLibraryRefused, library, text::GbkToUtf8(reason)};
        break;
    }
    // This records again what Check may already have recorded, so last_ always ends with the state
    // that is returned.
    last_.Record(readiness);
    return readiness;
}

bool TAdapterDevice::Present() {
    if (loaded_)
        return true; // a loaded adapter stays: no need to wait for a call under way
    std::lock_guard guard(lock_);
    return Library() != nullptr;
}

std::vector<TAdapterSetting> TAdapterDevice::Settings() {
    std::lock_guard guard(lock_);
    const std::vector<TAdapterSetting>* settings = Library();
    // A copy is returned so the caller can use it after the lock is released.
    return settings ? *settings : std::vector<TAdapterSetting>();
}

std::vector<std::string> TAdapterDevice::StoredValues() {
    std::lock_guard guard(lock_);
    const std::vector<TAdapterSetting>* settings = Library();
    return settings ? StoredValues(*settings) : std::vector<std::string>();
}

std::vector<std::string>
TAdapterDevice::StoredValues(const std::vector<TAdapterSetting>& settings) const {
    const TIniFile ini(iniPath_);
    std::vector<std::string> values;
    for (const TAdapterSetting& setting : settings) {
        // A missing key gives the default, and so does a stored value the setting does not accept.
        std::string value = ini.ReadString(kind_.Section, setting.Name, setting.Default);
        values.push_back(setting.Accepts(value) ? std::move(value) : setting.Default);
    }
    return values;
}

bool TAdapterDevice::ChangeSettings(const std::vector<std::string>& values, std::string& error) {
    std::lock_guard guard(lock_);
    const std::vector<TAdapterSetting>* loaded = Library();
    if (loaded == nullptr) {
        error = lastFailure_;
        return false;
    }
    // A copy is needed because the Exchange inside Apply may reset library_, which would leave
    // `loaded` dangling.
    const std::vector<TAdapterSetting> settings = *loaded;
    for (size_t i = 0; i < settings.size(); ++i) {
        // Fewer values than settings is rejected, naming the first setting that has no value.
        if (i >= values.size() || !settings[i].Accepts(values[i])) {
            error = text::Utf8ToGbk("设置值无效: ") + settings[i].Label;
            return false;
        }
    }
    // Only what the adapter accepted is stored, so a start never hands it
    // a value it refused.
    if (!Apply(values, &error, false))
        return false;
    try {
        TIniFile ini(iniPath_);
        for (size_t i = 0; i < settings.size(); ++i)
            ini.WriteString(kind_.Section, settings[i].Name, values[i]);
        ini.UpdateFile();
    } catch (const std::exception&) {
        // If writing fails, the values stored in the file are applied again, so the device matches
        // the file before the error is rethrown.
        std::string ignored; // the device runs as the file says
        Apply(StoredValues(settings), &ignored, false);
        throw;
    }
    // The adapter accepted these values, so any earlier settings refusal no longer holds.
    SetSettingsRefusal(std::nullopt);
    last_.Record(LoadedReadiness());
    return true;
}
