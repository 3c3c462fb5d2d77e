// Door-lock requests through the handler with a fake encoder and a real
// record store in a temporary Client.db, under settings the input picks:
// at most one well-formed answer; a request that gets no answer touches
// neither the encoder nor the store; an answered card issue calls the
// encoder once and, with SaveDoorlockRecord, adds exactly one record; the
// log opens with the request and closes an answered one with its end line.

#include "ClientDb.h"
#include "FuzzSupport.h"
#include "HandlerHarness.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/store/SqliteRecordStore.h"
#include "settings/SysOption.h"
#include "support/DbProbe.h"
#include "support/FakeDevices.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using fuzzing::Check;

struct StoreHarness {
    fuzzing::HandlerHarness handler;
    std::string path = testing_support::MakeClientDb(handler.Dir().Path());
    TSqliteRecordStore store{path, handler.SharedLog()};
    testing_support::DbProbe probe{path};
    int inputs = 0;

    std::string Count(const char* table) {
        return probe.Scalar(std::string("select count(*) from ") + table);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StoreHarness harness;
    static testing_support::RecordingStatusLines memo;
    // Long runs keep the database small.
    if (++harness.inputs % 10000 == 0)
        harness.probe.Exec("delete from T_IssueCardRecord; delete from T_Room");

    FuzzedDataProvider input(data, size);
    TSysOption settings(harness.handler.Dir().File("Option.ini"));
    settings.UseNativeDoorlockDb = input.ConsumeBool();
    settings.SaveDoorlockRecord = input.ConsumeBool();
    settings.DelayMinutes = input.ConsumeIntegral<int>();
    settings.DelayMinutes2 = input.ConsumeIntegral<int>();
    testing_support::FakeDoorlock encoder;
    encoder.succeed = input.ConsumeBool();
    encoder.cardNo = input.ConsumeIntegral<std::int64_t>();
    const std::u16string request =
        fuzzing::HandlerHarness::RequestText(input.ConsumeRemainingBytesAsString());

    const std::string recordsBefore = harness.Count("T_IssueCardRecord");
    const std::string roomsBefore = harness.Count("T_Room");
    TDoorlockMessageHandler handler(memo, harness.handler.LogFile(), settings, harness.store,
                                    &encoder, harness.handler.Clock());
    const fuzzing::HandlerRun run = harness.handler.Run<std::runtime_error>(handler, request);
    fuzzing::HandlerHarness::CheckAtMostOneAnswer(run, request);
    const std::string& answer = run.answer;
    Check(encoder.calls.size() <= 1, "the encoder is called at most once");
    const std::string records = harness.Count("T_IssueCardRecord");
    if (answer.empty()) {
        Check(encoder.calls.empty(), "no encoder call without an answer");
        Check(records == recordsBefore && harness.Count("T_Room") == roomsBefore,
              "no store change without an answer");
        return 0;
    }
    Check(run.log.ends_with(fuzzing::HandlerHarness::Entry(text::Utf8ToGbk("完成一次操作"))),
          "an answered request's last log entry is its end", run.log);
    Check(encoder.calls.size() == 1, "an answer follows one encoder call");
    const std::string gbk = text::Utf8ToGbk(answer.substr(0, answer.size() - 1));
    Check(gbk.starts_with("<DoorResponse><RequestID></RequestID><ResultCode>" +
                          std::string(encoder.succeed ? "200" : "500") + "</ResultCode>"),
          "ResultCode follows the encoder", gbk);
    const std::int64_t cardNo =
        encoder.succeed && encoder.calls[0] != "EraseCard" ? encoder.cardNo : 0;
    Check(gbk.ends_with("</ResultMessage><CardNo>" + std::to_string(cardNo) +
                        "</CardNo></DoorResponse>"),
          "CardNo is the encoder's number", gbk);
    const bool issue = encoder.calls[0] == "IssueCard";
    const int added = std::stoi(records) - std::stoi(recordsBefore);
    Check(added == (issue && settings.SaveDoorlockRecord ? 1 : 0),
          "an issue adds one record when records are kept", records + " after " + recordsBefore);
    return 0;
}
