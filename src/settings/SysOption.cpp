/*
 * Reads and writes the system settings through TIniFile and keeps the administrator password as a
 * libsodium Argon2id string. A plain stored value, from an older file or the build default, is
 * compared directly and hashed on the next Save; SetPassword hashes at once. Load reads more keys
 * than Save writes, so the keys Save leaves out keep whatever the file holds.
 */
#include "settings/SysOption.h"

#include "settings/IniFile.h"

#include <algorithm>
#include <sodium.h>
#include <stdexcept>

namespace {

constexpr std::string_view kSysSection = "SysOption";
constexpr std::string_view kDoorlockSection = "DoorlockOption";
constexpr std::string_view kHashMarker = "$argon2id$";

void InitSodium() {
    // The static runs sodium_init once per process. A failure is remembered, so every later call
    // throws as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string HashPassword(std::string_view password) {
    InitSodium();
    char hashed[crypto_pwhash_STRBYTES];
    // Uses Argon2id with the interactive limits. The result is a NUL-terminated string that begins
    // with kHashMarker and carries its own parameters and salt.
    if (crypto_pwhash_str_alg(
            hashed, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("not enough memory to hash the password");
    return hashed;
}

} // namespace

TSysOption::TSysOption(std::string fileName)
    : FileName(std::move(fileName)), Password(DefaultPassword()) {}

std::string_view TSysOption::DefaultPassword() {
    return HOST_DEFAULT_PASSWORD;
}

// Anything that does not start with the marker counts as plain text, including an empty value.
bool TSysOption::IsHashedPassword(std::string_view storedValue) {
    return storedValue.starts_with(kHashMarker);
}

int TSysOption::ReadShift(const TIniFile& ini, const char* key) {
    const int minutes = ini.ReadInteger(kDoorlockSection, key, 0);
    // For example, 600000 becomes 525600 and is listed as "DelayMinutes=600000"; values within
    // range are not listed.
    const int limited = std::clamp(minutes, -kMaxShiftMinutes, kMaxShiftMinutes);
    if (limited != minutes)
        OutOfRange.push_back(std::string(key) + "=" + std::to_string(minutes));
    return limited;
}

void TSysOption::Load() {
    const TIniFile ini(FileName);
    Password = ini.ReadString(kSysSection, "Password", DefaultPassword());
    DoorlockPortNo = ini.ReadInteger(kSysSection, "DoorlockPortNo", 8886);
    PolicePortNo = ini.ReadInteger(kSysSection, "PolicePortNo", 8885);
    MemberPortNo = ini.ReadInteger(kSysSection, "MemberPortNo", 8883);
    ScanPortNo = ini.ReadInteger(kSysSection, "ScanPortNo", 8881);
    // Cleared before the two shifts are read, so the list holds only this Load's findings.
    OutOfRange.clear();
    DelayMinutes = ReadShift(ini, "DelayMinutes");
    DelayMinutes2 = ReadShift(ini, "DelayMinutes2");
    UseNativeDoorlockDb = ini.ReadBool(kDoorlockSection, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(kDoorlockSection, "SaveDoorlockRecord", false);
    AllowedPeers = ini.ReadString(kSysSection, "AllowedPeers", "");
    RequestTimeoutSeconds =
        ini.ReadInteger(kSysSection, "RequestTimeoutSeconds", kDefaultRequestTimeoutSeconds);
    if (RequestTimeoutSeconds < 0) // no time can be negative: the default
        RequestTimeoutSeconds = kDefaultRequestTimeoutSeconds;
    DeviceCallTimeoutSeconds =
        ini.ReadInteger(kSysSection, "DeviceCallTimeoutSeconds", kDefaultDeviceCallTimeoutSeconds);
    if (DeviceCallTimeoutSeconds < 0)
        DeviceCallTimeoutSeconds = kDefaultDeviceCallTimeoutSeconds;
    RecordStore = ini.ReadString(kDoorlockSection, "RecordStore", "");
    // Negative retention days are kept as read, unlike the two time-outs above.
    LogRetentionDays = ini.ReadInteger(kSysSection, "LogRetentionDays", 0);
    RecordRetentionDays = ini.ReadInteger(kSysSection, "RecordRetentionDays", 0);
    MaskGuestData = ini.ReadBool(kSysSection, "MaskGuestData", false);
    RemoveCardFile = ini.ReadBool(kSysSection, "RemoveCardFile", false);
    TranscriptDir = ini.ReadString(kSysSection, "TranscriptDir", "");
}

void TSysOption::Save() {
    // A plain password is hashed before writing, so the file never gets it in clear. Password
    // itself becomes the hash even if the write then fails.
    if (!IsHashedPassword(Password))
        Password = HashPassword(Password);
    TIniFile ini(FileName);
    ini.WriteString(kSysSection, "Password", Password);
    ini.WriteInteger(kSysSection, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(kSysSection, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(kSysSection, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(kSysSection, "ScanPortNo", ScanPortNo);
    ini.WriteInteger(kDoorlockSection, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(kDoorlockSection, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(kDoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(kDoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.UpdateFile();
}

bool TSysOption::PasswordMatches(std::string_view password) const {
    if (!IsHashedPassword(Password))
        return password == Password;
    InitSodium();
    const std::string entered(password); // libsodium wants the bytes in a buffer of their own
    // Only zero from the verify counts as a match; any other result is a wrong password.
    return crypto_pwhash_str_verify(Password.c_str(), entered.data(), entered.size()) == 0;
}

void TSysOption::SetPassword(std::string_view password) {
    // Hashed now, so a later Save writes it unchanged.
    Password = HashPassword(password);
}
