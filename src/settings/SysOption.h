#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// The system settings kept in Option.ini: the listening port of each
// interface, the administrator password and the door-lock options.
class TSysOption {
public:
    // Keeps the path; reads nothing.
    explicit TSysOption(std::string fileName);

    // Reads every stored key; a missing file, key or number gives the default.
    void Load();
    // Writes every stored key in place (other lines of the file stay as they
    // are); the password always in hashed form. Throws std::runtime_error
    // naming the file when it cannot be written; nothing is written then.
    void Save();

    // Whether `password` is the administrator password (letter case counts;
    // the caller trims).
    bool PasswordMatches(std::string_view password) const;
    // Makes `password` the administrator password in memory; Save stores it.
    void SetPassword(std::string_view password);

    // Default administrator password of this build.
    static std::string_view DefaultPassword();
    // Whether a stored password value is in hashed form.
    static bool IsHashedPassword(std::string_view storedValue);

    int DoorlockPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    int PolicePortNo = 8885;
    int MemberPortNo = 8883;
    int ScanPortNo = 8881;
    const std::string FileName;
    // The stored form: a libsodium Argon2id string, or a plain password from
    // an older file or the build's default.
    std::string Password;
    // Minutes check-in is moved earlier and check-out later, each within
    // ±kMaxShiftMinutes (a year): a value beyond is a typing error and is
    // taken as the limit, its key named in OutOfRange.
    int DelayMinutes = 0;
    int DelayMinutes2 = 0;
    static constexpr int kMaxShiftMinutes = 525600;
    // "Key=value" of each setting Load found beyond its limits.
    std::vector<std::string> OutOfRange;
    // Addresses allowed to connect, comma-separated; read, never written.
    std::string AllowedPeers;
    // Seconds a connection may take to send its whole request before it is
    // closed; 0 waits without a limit. Read, never written.
    int RequestTimeoutSeconds = kDefaultRequestTimeoutSeconds;
    static constexpr int kDefaultRequestTimeoutSeconds = 60;
    // Seconds a device call may take before its device process is ended
    // and the call fails; 0 waits without a limit. Read, never written.
    int DeviceCallTimeoutSeconds = kDefaultDeviceCallTimeoutSeconds;
    static constexpr int kDefaultDeviceCallTimeoutSeconds = 30;
    // Where the door-lock records live: empty for the desk's own Client.db,
    // else a libpq connection text for a shared PostgreSQL database; read,
    // never written.
    std::string RecordStore;
    // Guest-data protection, read and never written, so a file that does
    // not set them stays as it is: days that daily log files and issue
    // records are kept (0 keeps them all), guest data masked in the log,
    // the card file removed after each card read.
    int LogRetentionDays = 0;
    int RecordRetentionDays = 0;
    bool MaskGuestData = false;
    bool RemoveCardFile = false;
    // Where each day's exchanges with the PMS are recorded; empty records
    // nothing. Read, never written.
    std::string TranscriptDir;

private:
    int ReadShift(const TIniFile& ini, const char* key);
};
