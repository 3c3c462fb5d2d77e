#pragma once

#include <string>
#include <string_view>

namespace testing_support {

struct CardFields {
    std::u16string name = u"张三";
    std::u16string gender = u"1";
    std::u16string nation = u"01";
    std::u16string birthday = u"19800101";
    std::u16string address = u"北京市东城区 景山前街4号";
    std::u16string idCardNo = u"11010119800101001X";
    std::u16string rest = u"北京市公安局      2020010120400101";
};

// The card's text as the scanner library writes it: UTF-16LE, each field
// padded with blanks to its width.
std::string CardBytes(const CardFields& fields);

} // namespace testing_support
