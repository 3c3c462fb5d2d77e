/*
 * Turns a request's kind and outcome into the operator's words, with every unrecognised kind
 * sharing one fallback text.
 */
#include "common/RequestEvents.h"

namespace requestevents {

std::string KindText(ERequestKind kind) {
    switch (kind) {
    case rkIdCardRead:
        return "读身份证";
    case rkIssueCard:
        return "发卡";
    case rkReadCard:
        return "读卡";
    case rkEraseCard:
        return "注销卡";
    case rkWriteMemberCard:
        return "写会员卡";
    case rkReadMemberCard:
        return "读会员卡";
    case rkUnknown:
        break;
    }
    return "未知请求";
}

std::string OutcomeText(const TRequestEvent& event) {
    switch (event.Outcome) {
    case roAnswered:
        // An answer with a code appends it after a space, e.g. "已应答 500"; without one the text
        // stands alone.
        return event.ResultCode.empty() ? "已应答" : "已应答 " + event.ResultCode;
    case roNoCard:
        return "已应答: 无卡";
    case roTooLong:
        return "无应答: 请求过长";
    case roClosedEarly:
        return "无应答: 连接提前关闭";
    case roTimedOut:
        return "无应答: 请求超时";
    case roBadRequest:
        return "无应答: 请求无效";
    case roDeviceFailure:
        return "无应答: 设备故障";
    }
    // Reached only for a value outside the enumeration, which gives empty text.
    return {};
}

} // namespace requestevents
