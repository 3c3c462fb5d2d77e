/*
 * Builds the settings table that a simulated device hands across the adapter interface, converting
 * each UTF-8 label to GBK once, at construction. The table points into the object's own strings
 * and vectors, so it is valid only while that object lives. Describe and CopyOut serve the adapter
 * calls that trace applied settings and fill caller buffers.
 */
#include "SimSettings.h"

#include <cstring>
#include <iconv.h>

namespace {

// The labels are written in UTF-8 here, all of them characters of code page
// 936; the adapter interface takes GBK.
std::string Utf8ToGbk(const char* utf8) {
    iconv_t converter = iconv_open("CP936", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string in(utf8);
    // Twice the input is enough, since a GBK character takes at most two bytes and its UTF-8 form
    // at least one.
    std::string out(in.size() * 2, '\0');
    char* src = in.data();
    size_t inLeft = in.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    iconv(converter, &src, &inLeft, &dst, &outLeft);
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

// All labels and choice lists are built before any table row takes pointers into them, because
// growing labels_ could move short strings held inline and change their c_str(); each choice list
// ends with nullptr.
TSimSettings::TSimSettings(std::vector<Declaration> declarations)
    : declarations_(std::move(declarations)) {
    for (const Declaration& declaration : declarations_) {
        labels_.push_back(Utf8ToGbk(declaration.utf8Label));
        std::vector<const char*> choices;
        for (const std::string& choice : declaration.choices)
            choices.push_back(choice.c_str());
        choices.push_back(nullptr);
        choices_.push_back(std::move(choices));
    }
    for (size_t i = 0; i < declarations_.size(); ++i) {
        const Declaration& declaration = declarations_[i];
        table_.push_back({declaration.name, labels_[i].c_str(), declaration.kind,
                          declaration.defaultValue, declaration.minimum, declaration.maximum,
                          declaration.choices.empty() ? nullptr : choices_[i].data()});
    }
}

const ih_setting* TSimSettings::Table(int32_t* count) const {
    *count = static_cast<int32_t>(table_.size());
    return table_.data();
}

std::string TSimSettings::Describe(const char* const* names, const char* const* values,
                                   int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : "|") + names[i] + "=" + values[i];
    return text;
}

void CopyOut(const std::string& text, char* buffer, uint32_t size) {
    if (size == 0)
        return;
    // Leaves a byte for the terminator and cuts by bytes, so "123456" into a buffer of size 4
    // gives "123".
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
