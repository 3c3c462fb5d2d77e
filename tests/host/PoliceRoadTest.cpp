/*
 * Drives police ID-card reads end to end: start-up in a temporary directory, a request listener on
 * a real socket, a police device built on a chosen scanner library, and a PMS client. Environment
 * variables steer the simulated library: its card file, its trace file, which ports open and a
 * delay per call. Tests compare the wire answer, the library's call trace and the GBK log. Derived
 * fixtures add settings that mask the logged guest and remove the card file, or load a library
 * that crashes during its read.
 */
#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "host/ModuleStartUp.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/CardText.h"
#include "police/CorvanePolice.h"
#include "settings/SysOption.h"
#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// The no-card answer: an empty PoliceResponse of 16 + 17 = 33 characters, plus the terminating
// NUL, 34 bytes.
const std::string kNoCard("<PoliceResponse></PoliceResponse>\0", 34);

// The whole police road: start-up, listener, police device and the
// simulated scanner library, over real sockets.
class PoliceRoadTest : public ::testing::Test {
protected:
    // `settings`: more lines of [SysOption]; `library`: the scanner's.
    explicit PoliceRoadTest(const std::string& settings = "",
                            const std::string& library = TERMB_LIBRARY_PATH)
        : cwd(dir.Path()) {
        // PolicePortNo=0 leaves the choice of port to the system, and Ask reads it back through
        // BoundPort; extra settings follow in the same section.
        WriteOwnerFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=0\r\n" + settings);
        // Tests also change these variables after start-up and before asking, and the answers
        // follow the change.
        setenv("TERMB_SIM_CARD", SAMPLE_CARD_PATH, 1);
        setenv("TERMB_SIM_TRACE", dir.File("trace.txt").c_str(), 1);
        services = StartUpModules(dir.Path(), dir.Path(),
                                  std::make_shared<FixedClock>(At(2026, 12, 17, 10)));
        // Replaces the device built at start-up with one on the given library, sharing start-up's
        // settings and log. RemoveCardFile comes from SysOption, so the guarded fixture's setting
        // reaches the device.
        services->Police = std::make_shared<TCorvanePolice>(services->Option, services->Log,
                                                            library, std::function<void()>(),
                                                            services->SysOption->RemoveCardFile);
        services->InterfaceMode = imPolice;
        // The listener is given the services after the mode and the police device are set.
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
    }
    ~PoliceRoadTest() override {
        // Destroys the listener first, while the directory, services and variables it uses still
        // exist.
        listener.reset();
        for (const char* name :
             {"TERMB_SIM_CARD", "TERMB_SIM_TRACE", "TERMB_SIM_PORTS", "TERMB_SIM_DELAY_MS"})
            unsetenv(name);
    }

    std::string Ask(std::string_view request) {
        return SendToHost(listener->BoundPort(), Wire(request));
    }
    std::string Trace() const { return ReadFile(dir.File("trace.txt")); }

    TempDir dir;
    ScopedWorkingDir cwd;
    RecordingStatusLines memo;
    std::shared_ptr<THostServices> services;
    std::unique_ptr<TRequestListener> listener;
};

TEST_F(PoliceRoadTest, TheSampleCardIsAnsweredAsItsGuestElementInUtf8) {
    const std::string answer = Ask("<PoliceRequest/>");
    const std::string guest = GuestToXml(ParseCardText(*fileutil::ReadWholeFile(SAMPLE_CARD_PATH)));
    // The answer is the sample card's guest element converted from GBK to UTF-8, followed by a
    // single NUL.
    EXPECT_EQ("<PoliceResponse>" + text::GbkToUtf8(guest) + "</PoliceResponse>" + '\0', answer);
    EXPECT_NE(std::string::npos, answer.find("<IdCardTypeID>11</IdCardTypeID>"));
    // The name is checked as raw UTF-8 bytes, so the check does not depend on how the source file
    // is encoded.
    EXPECT_NE(std::string::npos, answer.find("<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>")) << answer;
}

TEST_F(PoliceRoadTest, ACardFieldIsReadUpToItsFirstNulSoTheAnswerHoldsOneNulAtItsEnd) {
    // Each field padded with blanks to its width: name 15, gender 1, nation
    // 2, birth date 8, address 35, card number 18.
    auto field = [](std::u16string value, size_t width) {
        // Pads with blanks; a NUL already in the value stays, and the field is read only up to it.
        value.resize(width, u' ');
        return value;
    };
    // The explicit lengths keep the NUL and the text after it. The expected answer shows only the
    // part before each NUL: 李 and 示例街.
    const std::u16string card = field(std::u16string(u"李\0四", 3), 15) + u"2" + u"05" +
                                u"19900315" + field(std::u16string(u"示例街\0一号", 6), 35) +
                                u"650102199003150021";
    // The simulated card is written as UTF-16LE text.
    WriteFile(dir.File("nul-card.wz"), text::EncodeUtf16Le(card));
    setenv("TERMB_SIM_CARD", dir.File("nul-card.wz").c_str(), 1);
    EXPECT_EQ(Ask("x"),
              Wire("<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                   "<IdCardTypeID>11</IdCardTypeID><IdCardNo>650102199003150021</IdCardNo>"
                   "<Name>李</Name><Nationality>维吾尔</Nationality><GenderID>1</GenderID>"
                   "<SalutationID>2</SalutationID><CountryCode></CountryCode><ProvinceCode>"
                   "</ProvinceCode><Address>示例街</Address><Birthday>19900315</Birthday></Guest>"
                   "</PoliceResponse>"));
}

TEST_F(PoliceRoadTest, NoCardOnTheScannerIsAnEmptyAnswer) {
    unsetenv("TERMB_SIM_CARD");
    // With no card file the reply is the empty response, still ending in its NUL.
    EXPECT_EQ(kNoCard, Ask("plain word"));
}

TEST_F(PoliceRoadTest, APortThatDoesNotOpenIsAnEmptyAnswerAndTwoLogLines) {
    // With this port setting the trace shows InitComm on port 0 returning 0, and the device still
    // goes on to authenticate, read and close.
    setenv("TERMB_SIM_PORTS", "5", 1);
    EXPECT_EQ(kNoCard, Ask(""));
    // Stops the listener before the log is read, as the other log checks in this file also do.
    listener->StopListener();
    const std::string log = ReadFile(services->Log->FileName());
    EXPECT_NE(std::string::npos, log.find(Gbk("端口打开失败: COM1\r\n")));
    EXPECT_NE(std::string::npos, log.find(Gbk("读卡内信息失败: \r\n")));
    // Every call after the failed open also returns 0, which gives the second log line.
    EXPECT_EQ("InitComm 0 -> 0\nAuthenticate -> 0\nRead_Content 2 -> 0\nCloseComm -> 0\n", Trace());
}

TEST_F(PoliceRoadTest, ConcurrentRequestsReadTheCardOneAtATime) {
    // A 20 ms delay in each library call widens the window for overlapping reads; the test then
    // looks for OVERLAP in the trace.
    setenv("TERMB_SIM_DELAY_MS", "20", 1);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return Ask("x"); }));
    for (auto& answer : answers)
        EXPECT_TRUE(answer.get().starts_with("<PoliceResponse><Guest>"));
    const std::string trace = Trace();
    EXPECT_EQ(std::string::npos, trace.find("OVERLAP")) << trace;
    size_t closes = 0;
    // Counts successful closes, searching again one past each match: eight requests must give
    // eight separate open-read-close rounds.
    for (size_t at = trace.find("CloseComm -> 1"); at != std::string::npos;
         at = trace.find("CloseComm -> 1", at + 1))
        ++closes;
    EXPECT_EQ(8u, closes);
}

// The log of a start-up (there is no record store here) and one police
// request for the sample card, with the guest as the log shows it.
std::string SampleCardLog(const std::string& idCardNo, const std::string& name,
                          const std::string& address, const std::string& birthday) {
    // The first line is the store failing to open, since this directory has no Client.db; the
    // request and the answer each follow their label after a CRLF.
    return LogBytes(
        At(2026, 12, 17, 10),
        {"unable to open database file", "收到消息: \r\n<PoliceRequest/>",
         "返回结果: \r\n<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
         "<IdCardTypeID>11</IdCardTypeID><IdCardNo>" +
             idCardNo + "</IdCardNo><Name>" + name +
             "</Name><Nationality>汉</Nationality><GenderID>0</GenderID><SalutationID>1"
             "</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>" +
             address + "</Address><Birthday>" + birthday + "</Birthday></Guest></PoliceResponse>"});
}

// What the PMS receives for the sample card; the same whether or not the log is masked.
const std::string kSampleAnswer = Wire(
    "<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11"
    "</IdCardTypeID><IdCardNo>110101198001019998</IdCardNo><Name>张三</Name><Nationality>汉"
    "</Nationality><GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode>"
    "</CountryCode><ProvinceCode></ProvinceCode><Address>北京市东城区和平里示例路8号院3号楼2单元"
    "101室</Address><Birthday>19800101</Birthday></Guest></PoliceResponse>");

TEST_F(PoliceRoadTest, WithoutGuestDataSettingsTheLogHoldsTheGuestAndTheCardFileStays) {
    EXPECT_EQ(kSampleAnswer, Ask("<PoliceRequest/>"));
    listener->StopListener();
    EXPECT_EQ(SampleCardLog("110101198001019998", "张三",
                            "北京市东城区和平里示例路8号院3号楼2单元101室", "19800101"),
              ReadFile(services->Log->FileName()));
    // Without RemoveCardFile the card file stays in the directory as wz.txt, byte for byte the
    // sample.
    EXPECT_EQ(ReadFile(SAMPLE_CARD_PATH), ReadFile(dir.File("wz.txt")));
}

class GuardedPoliceRoadTest : public PoliceRoadTest {
protected:
    // Both settings are added under [SysOption], after PolicePortNo.
    GuardedPoliceRoadTest() : PoliceRoadTest("MaskGuestData=1\r\nRemoveCardFile=1\r\n") {}
};

TEST_F(GuardedPoliceRoadTest, ThePmsGetsTheGuestInFullTheLogMaskedAndNoCardFileStays) {
    EXPECT_EQ(kSampleAnswer, Ask("<PoliceRequest/>"));
    listener->StopListener();
    EXPECT_EQ(
        SampleCardLog("110101********9998", "张*", "北京市东城区*******************", "1980****"),
        ReadFile(services->Log->FileName()));
    // RemoveCardFile=1 leaves no wz.txt after the read.
    EXPECT_FALSE(FileExists(dir.File("wz.txt")));
}

// The scanner's library, in a directory of the test's own so that it can
// be replaced; made before the host that loads it.
struct ScannerLibraryDir {
    explicit ScannerLibraryDir(const char* library) {
        LetDeviceProcessesCrashPlainly();
        // Copies the library into the fixture's own directory, so the test can overwrite it later
        // without touching the file at the given path.
        WriteFile(Library(), ReadFile(library));
    }
    std::string Library() const { return libraryDir.File("libtermb.so"); }

    TempDir libraryDir;
};

// A scanner library that crashes in its read, over real sockets.
class ScannerCrashRoadTest : private ScannerLibraryDir, public PoliceRoadTest {
protected:
    // ScannerLibraryDir is the first base, so its copy is made before PoliceRoadTest's constructor
    // builds the device on Library().
    ScannerCrashRoadTest()
        : ScannerLibraryDir(CRASHING_TERMB_PATH), PoliceRoadTest("", Library()) {}

    using ScannerLibraryDir::Library;
};

TEST_F(ScannerCrashRoadTest, TheReadItCrashedInIsAnsweredAsNoCardAndTheNextReadsTheCard) {
    const pid_t host = getpid();
    // The read that crashed is answered as no card.
    EXPECT_EQ(kNoCard, Ask("<PoliceRequest/>"));

    // As `cp` does it: the same file, new contents.
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, Library(),
                               std::filesystem::copy_options::overwrite_existing);
    // The next read uses the new contents at the same path and finds the sample card.
    EXPECT_EQ(kSampleAnswer, Ask("<PoliceRequest/>"));
    listener->StopListener();

    // The crash did not end the test's own process.
    EXPECT_EQ(host, getpid());
    const std::string log = ReadFile(services->Log->FileName());
    EXPECT_NE(std::string::npos,
              log.find(LogBytes(At(2026, 12, 17, 10),
                                {"扫描仪进程异常结束: Read_Content, 信号 11", "读卡内信息失败: "})))
        << log;
}

} // namespace
