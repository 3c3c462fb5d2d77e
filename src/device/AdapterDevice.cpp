#include "device/AdapterDevice.h"

#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "log/LogFile.h"
#include "settings/IniFile.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

TAdapterDevice::TAdapterDevice(TAdapterKind kind, std::string libraryPath, std::string iniPath,
                               std::shared_ptr<TLogFile> log, bool echoToStandardError)
    : kind_(std::move(kind)), libraryPath_(std::move(libraryPath)), iniPath_(std::move(iniPath)),
      log_(std::move(log)), echo_(echoToStandardError), library_([this] { return Load(); }) {}

std::unique_ptr<TAdapterLibrary> TAdapterDevice::Load() {
    auto library = std::make_unique<TAdapterLibrary>(libraryPath_, kind_.Prefix, kind_.Functions);
    const bool accepted = library->ApplySettings(StoredValues(*library));
    const std::string reason = accepted ? std::string() : library->LastError();
    if (!accepted)
        Notice(kind_.Name + text::Utf8ToGbk("不接受设置: ") + reason);
    SetSettingsRefusal(accepted ? std::nullopt : std::optional(reason));
    return library;
}

void TAdapterDevice::SetSettingsRefusal(std::optional<std::string> reason) {
    std::lock_guard guard(refusalLock_);
    settingsRefusal_ = std::move(reason);
}

TAdapterLibrary* TAdapterDevice::Library() {
    try {
        TAdapterLibrary& library = library_.Get();
        if (!loaded_.exchange(true)) {
            if (!lastFailure_.empty())
                Notice(kind_.Name + text::Utf8ToGbk("库已加载: ") + text::Utf8ToGbk(libraryPath_));
            last_.Record(LoadedReadiness());
        }
        lastFailure_.clear();
        return &library;
    } catch (const std::exception& error) {
        if (lastFailure_ != error.what()) {
            lastFailure_ = error.what();
            Notice(kind_.Name + text::Utf8ToGbk("库未加载: ") + lastFailure_);
        }
        std::error_code missing;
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

void TAdapterDevice::Notice(const std::string& gbk) {
    log_->WriteLog(gbk);
    if (echo_)
        std::fprintf(stderr, "interface-host: %s\n", text::GbkToUtf8(gbk).c_str());
}

bool TAdapterDevice::Call(std::string_view operation,
                          const std::function<bool(const TAdapterLibrary&)>& call) {
    std::lock_guard guard(lock_);
    const TAdapterLibrary* library = Library();
    if (library == nullptr)
        return false;
    if (call(*library)) {
        last_.Record(LoadedReadiness());
        return true;
    }
    const std::string reason = library->LastError();
    if (!reason.empty())
        Notice(kind_.Name + " " + std::string(operation) + text::Utf8ToGbk(" 失败: ") + reason);
    last_.Record({TReadiness::rsCallFailed, std::string(operation), text::GbkToUtf8(reason)});
    return false;
}

bool TAdapterDevice::CallWithoutArgument(std::string_view operation, const char* function) {
    return Call(operation, [function](const TAdapterLibrary& library) {
        return library.Get<std::int32_t (*)()>(function)() == IH_ADAPTER_OK;
    });
}

TAdapterDevice::EState TAdapterDevice::Check(std::string& reason) {
    if (loaded_)
        return asLoaded;
    std::lock_guard guard(lock_);
    if (Library() != nullptr)
        return asLoaded;
    std::error_code error;
    if (!std::filesystem::exists(libraryPath_, error))
        return asMissing;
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
    const TAdapterLibrary* library = Library();
    return library ? library->Settings() : std::vector<TAdapterSetting>();
}

std::vector<std::string> TAdapterDevice::StoredValues() {
    std::lock_guard guard(lock_);
    const TAdapterLibrary* library = Library();
    return library ? StoredValues(*library) : std::vector<std::string>();
}

std::vector<std::string> TAdapterDevice::StoredValues(const TAdapterLibrary& library) const {
    const TIniFile ini(iniPath_);
    std::vector<std::string> values;
    for (const TAdapterSetting& setting : library.Settings()) {
        std::string value = ini.ReadString(kind_.Section, setting.Name, setting.Default);
        values.push_back(setting.Accepts(value) ? std::move(value) : setting.Default);
    }
    return values;
}

bool TAdapterDevice::ChangeSettings(const std::vector<std::string>& values, std::string& error) {
    std::lock_guard guard(lock_);
    const TAdapterLibrary* library = Library();
    if (library == nullptr) {
        error = lastFailure_;
        return false;
    }
    const std::vector<TAdapterSetting>& settings = library->Settings();
    for (size_t i = 0; i < settings.size(); ++i) {
        if (i >= values.size() || !settings[i].Accepts(values[i])) {
            error = text::Utf8ToGbk("设置值无效: ") + settings[i].Label;
            return false;
        }
    }
    // Only what the adapter accepted is stored, so a start never hands it
    // a value it refused.
    if (!library->ApplySettings(values)) {
        error = library->LastError();
        return false;
    }
    try {
        TIniFile ini(iniPath_);
        for (size_t i = 0; i < settings.size(); ++i)
            ini.WriteString(kind_.Section, settings[i].Name, values[i]);
        ini.UpdateFile();
    } catch (const std::exception&) {
        library->ApplySettings(StoredValues(*library)); // the device runs as the file says
        throw;
    }
    SetSettingsRefusal(std::nullopt);
    last_.Record(LoadedReadiness());
    return true;
}
