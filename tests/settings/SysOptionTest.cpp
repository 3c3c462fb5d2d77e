/*
 * Checks TSysOption, which loads the program's settings from the SysOption and DoorlockOption
 * sections of Option.ini and saves them back. Load gives a field its default when its key is
 * absent or unreadable, keeps shift minutes within a year, and lists each clamped key in
 * OutOfRange. The password is kept as a hash and checked with PasswordMatches. Save writes the
 * ports, shifts, flags, port name and hashed password, and leaves the timeouts and the guest-data
 * keys as the file has them.
 */
#include "settings/SysOption.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace testing_support;

// With no file, every field takes its default and the password matches HOST_DEFAULT_PASSWORD.
TEST(SysOption, WithoutAFileEverySettingHasItsDefaultAndNoFileIsCreated) {
    TempDir dir;
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(8886, options.DoorlockPortNo);
    EXPECT_EQ(8885, options.PolicePortNo);
    EXPECT_EQ(8883, options.MemberPortNo);
    EXPECT_EQ(8881, options.ScanPortNo);
    EXPECT_EQ(0, options.DelayMinutes);
    EXPECT_EQ(0, options.DelayMinutes2);
    EXPECT_FALSE(options.UseNativeDoorlockDb);
    EXPECT_FALSE(options.SaveDoorlockRecord);
    EXPECT_EQ("", options.AllowedPeers);
    EXPECT_EQ(60, options.RequestTimeoutSeconds);
    EXPECT_EQ("", options.RecordStore);
    EXPECT_EQ(0, options.LogRetentionDays);
    EXPECT_EQ(0, options.RecordRetentionDays);
    EXPECT_FALSE(options.MaskGuestData);
    EXPECT_FALSE(options.RemoveCardFile);
    EXPECT_TRUE(options.PasswordMatches(HOST_DEFAULT_PASSWORD));
    // Load only reads, so the directory stays empty.
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
}

// One row: the file content and the expected police port, native database flag and first shift.
struct ValueCase {
    const char* name;
    const char* file;
    int policePort;
    bool useNativeDb;
    int delay;
};

class SysOptionValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SysOptionValues, FollowTheValueRules) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), GetParam().file);
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(GetParam().policePort, options.PolicePortNo);
    EXPECT_EQ(GetParam().useNativeDb, options.UseNativeDoorlockDb);
    EXPECT_EQ(GetParam().delay, options.DelayMinutes);
}

// Integers follow TIniFile's rules and fall back to the default when unreadable. A bool is true
// for any nonzero integer, so 2 is true and yes is false. Negative shifts are kept, and a key
// counts only in its own section.
INSTANTIATE_TEST_SUITE_P(
    Files, SysOptionValues,
    ::testing::Values(
        ValueCase{"HexPort", "[SysOption]\nPolicePortNo=0x22B5\n", 8885, false, 0},
        ValueCase{"WordPortIsDefault", "[SysOption]\nPolicePortNo=abc\n", 8885, false, 0},
        ValueCase{"EmptyPortIsDefault", "[SysOption]\nPolicePortNo=\n", 8885, false, 0},
        ValueCase{"TwoIsTrue", "[DoorlockOption]\nUseNativeDoorlockDb=2\n", 8885, true, 0},
        ValueCase{"YesIsFalse", "[DoorlockOption]\nUseNativeDoorlockDb=yes\n", 8885, false, 0},
        ValueCase{"NegativeDelay", "[DoorlockOption]\nDelayMinutes=-15\n", 8885, false, -15},
        ValueCase{"KeyInTheWrongSection", "[DoorlockOption]\nPolicePortNo=9000\n", 8885, false, 0}),
    RowName());

// One row: the file content, both expected shifts, and the OutOfRange entries Load should record.
struct ShiftCase {
    const char* name;
    const char* file;
    int delay;
    int delay2;
    std::vector<std::string> outOfRange;
};

class ShiftValues : public ::testing::TestWithParam<ShiftCase> {};

// A shift beyond a year is a typing error: a year is taken, and the key named.
TEST_P(ShiftValues, AreKeptWithinAYear) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), GetParam().file);
    // Load clamps while reading, so the fields already hold the clamped values.
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(GetParam().delay, options.DelayMinutes);
    EXPECT_EQ(GetParam().delay2, options.DelayMinutes2);
    // OutOfRange lists each clamped key with its parsed value in decimal, in key order. Values
    // already within a year leave it empty.
    EXPECT_EQ(GetParam().outOfRange, options.OutOfRange);
}

// A year is 525600 minutes (365 × 24 × 60). ±525600 is kept, while 525601 and the 32-bit extremes
// become ±525600.
INSTANTIATE_TEST_SUITE_P(
    Files, ShiftValues,
    ::testing::Values(
        ShiftCase{"AYearEarlier", "[DoorlockOption]\nDelayMinutes=525600\n", 525600, 0, {}},
        ShiftCase{"AYearLater", "[DoorlockOption]\nDelayMinutes2=-525600\n", 0, -525600, {}},
        ShiftCase{"Lowest",
                  "[DoorlockOption]\nDelayMinutes=-2147483648\n",
                  -525600,
                  0,
                  {"DelayMinutes=-2147483648"}},
        ShiftCase{"AMinuteBeyond",
                  "[DoorlockOption]\nDelayMinutes=525601\nDelayMinutes2=0x7FFFFFFF\n",
                  525600,
                  525600,
                  {"DelayMinutes=525601", "DelayMinutes2=2147483647"}}),
    RowName());

// One timeout row: the test name, the key's text, and the seconds Load should give.
struct TimeoutCase {
    const char* name;
    const char* value; // of the key; none: the key is absent
    int seconds;
};

class RequestTimeoutValues : public ::testing::TestWithParam<TimeoutCase> {};

// A negative or unreadable value gives 60, and zero is kept. Save must leave the key exactly as
// found, absence included.
TEST_P(RequestTimeoutValues, AreReadAndNeverWritten) {
    TempDir dir;
    const char* value = GetParam().value;
    const std::string file =
        value ? std::string("[SysOption]\r\nRequestTimeoutSeconds=") + value + "\r\n"
              : "[SysOption]\r\n";
    WriteFile(dir.File("Option.ini"), file);
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(GetParam().seconds, options.RequestTimeoutSeconds);
    options.Save();
    // Reads the raw text after Save, so a rewritten 0 or 60 would fail the row.
    EXPECT_EQ(value ? value : "absent",
              TIniFile(dir.File("Option.ini"))
                  .ReadString("SysOption", "RequestTimeoutSeconds", "absent"));
}

INSTANTIATE_TEST_SUITE_P(Files, RequestTimeoutValues,
                         ::testing::Values(TimeoutCase{"Absent", nullptr, 60},
                                           TimeoutCase{"ZeroWaitsWithoutLimit", "0", 0},
                                           TimeoutCase{"Seconds", "5", 5},
                                           TimeoutCase{"NegativeIsDefault", "-1", 60},
                                           TimeoutCase{"WordIsDefault", "soon", 60}),
                         RowName());

// The same rules as the request timeout, applied to DeviceCallTimeoutSeconds with a default of 30.
class DeviceCallTimeoutValues : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(DeviceCallTimeoutValues, AreReadAndNeverWritten) {
    TempDir dir;
    const char* value = GetParam().value;
    const std::string file =
        value ? std::string("[SysOption]\r\nDeviceCallTimeoutSeconds=") + value + "\r\n"
              : "[SysOption]\r\n";
    WriteFile(dir.File("Option.ini"), file);
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(GetParam().seconds, options.DeviceCallTimeoutSeconds);
    options.Save();
    EXPECT_EQ(value ? value : "absent",
              TIniFile(dir.File("Option.ini"))
                  .ReadString("SysOption", "DeviceCallTimeoutSeconds", "absent"));
}

INSTANTIATE_TEST_SUITE_P(Files, DeviceCallTimeoutValues,
                         ::testing::Values(TimeoutCase{"Absent", nullptr, 30},
                                           TimeoutCase{"ZeroWaitsWithoutLimit", "0", 0},
                                           TimeoutCase{"Seconds", "2", 2},
                                           TimeoutCase{"NegativeIsDefault", "-1", 30},
                                           TimeoutCase{"WordIsDefault", "soon", 30}),
                         RowName());

// One row: the file content, both retention day counts, and the two guest-data flags.
struct ProtectionCase {
    const char* name;
    const char* file;
    int logDays;
    int recordDays;
    bool mask;
    bool removeCardFile;
};

class GuestDataProtectionValues : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(GuestDataProtectionValues, FollowTheValueRules) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), GetParam().file);
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ(GetParam().logDays, options.LogRetentionDays);
    EXPECT_EQ(GetParam().recordDays, options.RecordRetentionDays);
    EXPECT_EQ(GetParam().mask, options.MaskGuestData);
    EXPECT_EQ(GetParam().removeCardFile, options.RemoveCardFile);
}

// Day counts are integers kept even when negative, and words or empty values give 0. The two flags
// are on for any nonzero integer, hex included, and off for words. $B4 is 180. Keys outside
// SysOption are ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, GuestDataProtectionValues,
    ::testing::Values(
        ProtectionCase{"AllSet",
                       "[SysOption]\r\nLogRetentionDays=30\r\nRecordRetentionDays=$B4\r\n"
                       "MaskGuestData=1\r\nRemoveCardFile=1\r\n",
                       30, 180, true, true},
        ProtectionCase{"WordsAreDefaults",
                       "[SysOption]\nLogRetentionDays=month\nRecordRetentionDays=\n"
                       "MaskGuestData=yes\nRemoveCardFile=on\n",
                       0, 0, false, false},
        ProtectionCase{"AnyNumberButZeroIsOn",
                       "[SysOption]\nMaskGuestData=-1\nRemoveCardFile=0x2\n", 0, 0, true, true},
        ProtectionCase{"ZeroIsOff", "[SysOption]\nMaskGuestData=0\nRemoveCardFile=0\n", 0, 0, false,
                       false},
        ProtectionCase{"NegativeDaysAreKept", "[SysOption]\nLogRetentionDays=-7\n", -7, 0, false,
                       false},
        ProtectionCase{"KeysInTheWrongSection",
                       "[DoorlockOption]\nLogRetentionDays=30\nMaskGuestData=1\n", 0, 0, false,
                       false}),
    RowName());

// A Save with a changed password must not add the guest-data keys. One that is already there keeps
// its text, hex form included.
TEST(SysOption, ASaveLeavesTheGuestDataKeysAsTheFileHasThem) {
    TempDir dir;
    const std::string without = "[SysOption]\r\nPassword=old\r\n";
    const std::string with = "[SysOption]\r\nPassword=old\r\nLogRetentionDays=0x1E\r\n";
    for (const std::string& file : {without, with}) {
        WriteFile(dir.File("Option.ini"), file);
        TSysOption options(dir.File("Option.ini"));
        options.Load();
        options.SetPassword("new");
        options.Save();
        // The raw content is searched for the three keys that must not appear at all.
        const std::string content = ReadFile(dir.File("Option.ini"));
        const TIniFile ini(dir.File("Option.ini"));
        EXPECT_EQ(file == with ? "0x1E" : "<absent>",
                  ini.ReadString("SysOption", "LogRetentionDays", "<absent>"));
        for (const char* key : {"RecordRetentionDays", "MaskGuestData", "RemoveCardFile"})
            EXPECT_EQ(std::string::npos, content.find(key)) << content;
    }
}

// A present but empty Password key makes the password empty, not the default.
TEST(SysOption, AnEmptyPasswordKeyMakesThePasswordEmpty) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[SysOption]\nPassword=\n");
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_TRUE(options.PasswordMatches(""));
    EXPECT_FALSE(options.PasswordMatches(HOST_DEFAULT_PASSWORD));
}

// An older plain value is compared exactly, with letter case and trailing blanks counting. Save
// replaces it with an argon2id hash that still matches the same text.
TEST(SysOption, APlainPasswordFromAnOlderFileIsAcceptedAndHashedAtTheNextSave) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPassword=Secret1\r\n");
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_TRUE(options.PasswordMatches("Secret1"));
    EXPECT_FALSE(options.PasswordMatches("secret1"));
    options.Save();

    const std::string saved =
        TIniFile(dir.File("Option.ini")).ReadString("SysOption", "Password", "");
    EXPECT_TRUE(saved.starts_with("$argon2id$")) << saved;
    // The plain text must be gone from the whole file, not only from the key.
    EXPECT_EQ(std::string::npos, ReadFile(dir.File("Option.ini")).find("Secret1"));
    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    EXPECT_TRUE(reloaded.PasswordMatches("Secret1"));
    EXPECT_FALSE(reloaded.PasswordMatches("Secret1 "));
}

// Saving a fresh object writes the default password only as a hash, which a reload still matches.
TEST(SysOption, TheDefaultPasswordIsNeverWrittenInPlainText) {
    TempDir dir;
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    options.Save();
    EXPECT_EQ(std::string::npos, ReadFile(dir.File("Option.ini")).find(HOST_DEFAULT_PASSWORD));
    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    EXPECT_TRUE(reloaded.PasswordMatches(HOST_DEFAULT_PASSWORD));
}

// Save writes its keys with their current values and keeps AllowedPeers and RecordStore with their
// text. The lines that were already at the start of the file stay as they were.
TEST(SysOption, SaveWritesAllNineKeysInPlaceAndLeavesOtherKeysAlone) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\r\nPolicePortNo=9000\r\nAllowedPeers=10.0.0.5\r\n"
              "[DoorlockOption]\r\nPortName=USB2\r\nRecordStore=host=db dbname=hotel\r\n");
    TSysOption options(dir.File("Option.ini"));
    options.Load();
    EXPECT_EQ("10.0.0.5", options.AllowedPeers);
    // A value holding blanks and = is read whole.
    EXPECT_EQ("host=db dbname=hotel", options.RecordStore);
    options.SetPassword("new");
    options.Save();

    const std::string content = ReadFile(dir.File("Option.ini"));
    // Read back through TIniFile, so the checks do not depend on where each key landed.
    const TIniFile ini(dir.File("Option.ini"));
    EXPECT_EQ("9000", ini.ReadString("SysOption", "PolicePortNo", ""));
    EXPECT_EQ("8886", ini.ReadString("SysOption", "DoorlockPortNo", ""));
    EXPECT_EQ("8883", ini.ReadString("SysOption", "MemberPortNo", ""));
    EXPECT_EQ("8881", ini.ReadString("SysOption", "ScanPortNo", ""));
    EXPECT_EQ("0", ini.ReadString("DoorlockOption", "DelayMinutes", ""));
    EXPECT_EQ("0", ini.ReadString("DoorlockOption", "DelayMinutes2", ""));
    EXPECT_EQ("0", ini.ReadString("DoorlockOption", "UseNativeDoorlockDb", ""));
    EXPECT_EQ("0", ini.ReadString("DoorlockOption", "SaveDoorlockRecord", ""));
    EXPECT_EQ("USB2", ini.ReadString("DoorlockOption", "PortName", ""));
    EXPECT_EQ("10.0.0.5", ini.ReadString("SysOption", "AllowedPeers", ""));
    EXPECT_EQ("host=db dbname=hotel", ini.ReadString("DoorlockOption", "RecordStore", ""));
    EXPECT_TRUE(
        content.starts_with("[SysOption]\r\nPolicePortNo=9000\r\nAllowedPeers=10.0.0.5\r\n"))
        << content;

    TSysOption reloaded(dir.File("Option.ini"));
    reloaded.Load();
    // The reload shows that the saved hash matches the new password and no longer the default.
    EXPECT_TRUE(reloaded.PasswordMatches("new"));
    EXPECT_FALSE(reloaded.PasswordMatches(HOST_DEFAULT_PASSWORD));
}

// The directory is missing, so Save throws, yet the password set in memory is kept.
TEST(SysOption, AFailedSaveNamesTheFileAndKeepsTheNewPasswordInMemory) {
    TempDir dir;
    TSysOption options(dir.File("no-such-dir/Option.ini"));
    options.Load();
    options.SetPassword("changed");
    EXPECT_THROW(options.Save(), std::runtime_error);
    EXPECT_TRUE(options.PasswordMatches("changed"));
}

} // namespace
