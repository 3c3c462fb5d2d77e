/*
 * Maps the card's nation codes to names and parses the card's numeric codes. ParseCardCode accepts
 * decimal text with one optional sign, and GetNationName uses it to index the UTF-8 name table,
 * converting the chosen name to GBK.
 */
#include "police/NationNames.h"

#include "common/TextCodec.h"

#include <charconv>
#include <stdexcept>

const std::array<std::string_view, 58> NationNames = {
    "汉",   "蒙古",     "回",       "藏",     "维吾尔", "苗",   "彝",       "壮",     "布依",
    "朝鲜", "满",       "侗",       "瑶",     "白",     "土家", "哈尼",     "哈萨克", "傣",
    "黎",   "傈僳",     "佤",       "畲",     "高山",   "拉祜", "水",       "东乡",   "纳西",
    "景颇", "柯尔克孜", "土",       "达翰尔", "仫佬",   "羌",   "布朗",     "撒拉",   "毛难",
    "仡佬", "锡伯",     "阿昌",     "普米",   "塔吉克", "怒",   "乌孜别克", "俄罗斯", "鄂温克",
    "崩龙", "保安",     "裕固",     "京",     "塔塔尔", "独龙", "鄂伦春",   "赫哲",   "门巴",
    "珞巴", "基诺",     "外国血统", "其它"};

std::invalid_argument NotAnInteger(std::string_view gbkText) {
    return std::invalid_argument("'" + text::GbkToUtf8(gbkText) + "' 不是有效的整数值");
}

int ParseCardCode(std::string_view code) {
    std::string_view digits = code;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1); // from_chars takes "-" but not "+"
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, error] = std::from_chars(digits.data(), end, value);
    // The starts_with check rejects a doubled sign: "++5" loses one '+' above and still fails
    // here, while "05" gives 5.
    if (digits.empty() || error != std::errc() || ptr != end || digits.starts_with("+"))
        throw NotAnInteger(code);
    return value;
}

std::string GetNationName(std::string_view code) {
    const int index = ParseCardCode(code);
    // Code 1 is the first entry and 58 the last; 0, 59 or a negative code gives an empty name, not
    // an error.
    if (index < 1 || index > static_cast<int>(NationNames.size()))
        return {};
    return text::Utf8ToGbk(NationNames[static_cast<size_t>(index - 1)]);
}
