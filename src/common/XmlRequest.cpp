#include "common/XmlRequest.h"

#include "common/TextCodec.h"
#include "common/Trim.h"

#include <stdexcept>
#include <vector>

namespace xmlrequest {
namespace {

pugi::xml_node ChildAt(const pugi::xml_node& node, size_t position) {
    size_t index = 0;
    for (pugi::xml_node child : node.children()) {
        if (index == position)
            return child;
        ++index;
    }
    return {};
}

void AppendTextContent(const pugi::xml_node& node, std::string& out) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        out += node.value();
        return;
    }
    for (pugi::xml_node child : node.children())
        AppendTextContent(child, out);
}

// Where a piece of character data lies in the parsed UTF-8 text.
struct TTextSpan {
    size_t begin;
    size_t end;
};

void CollectTextSpans(const pugi::xml_node& node, const std::string& utf8,
                      std::vector<TTextSpan>& spans) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        const ptrdiff_t offset = node.offset_debug();
        if (offset < 0)
            return;
        const size_t begin = static_cast<size_t>(offset);
        // Character data runs to the next markup, a CDATA section to its end.
        const size_t end =
            node.type() == pugi::node_pcdata ? utf8.find('<', begin) : utf8.find("]]>", begin);
        spans.push_back({begin, end == std::string::npos ? utf8.size() : end});
        return;
    }
    for (pugi::xml_node child : node.children())
        CollectTextSpans(child, utf8, spans);
}

} // namespace

pugi::xml_node ParseRoot(pugi::xml_document& document, const std::string& gbkRequest) {
    const std::string utf8 = text::GbkToUtf8(gbkRequest);
    // The encoding is given, so a declaration inside the request (which may
    // claim any encoding) does not change how the text is read.
    const pugi::xml_parse_result result =
        document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw std::runtime_error(std::string("request is not XML: ") + result.description());
    pugi::xml_node root = document.document_element();
    if (!root)
        throw std::runtime_error("request has no root element");
    return root;
}

std::string RequestType(const pugi::xml_node& root) {
    return text::Trim(text::Utf8ToGbk(root.attribute("type").value()));
}

size_t ChildCount(const pugi::xml_node& node) {
    size_t count = 0;
    for ([[maybe_unused]] pugi::xml_node child : node.children())
        ++count;
    return count;
}

std::string ChildText(const pugi::xml_node& node, size_t position) {
    std::string utf8;
    if (pugi::xml_node child = ChildAt(node, position))
        AppendTextContent(child, utf8);
    return text::Utf8ToGbk(utf8);
}

bool HasChild(const pugi::xml_node& node, size_t position) {
    return static_cast<bool>(ChildAt(node, position));
}

std::string MaskChildText(const std::string& gbkRequest, std::string_view type, size_t position,
                          std::string (*mask)(std::string_view gbk)) {
    pugi::xml_document document;
    pugi::xml_node root;
    try {
        root = ParseRoot(document, gbkRequest);
    } catch (const std::runtime_error&) {
        return gbkRequest;
    }
    if (RequestType(root) != type || !HasChild(root, position))
        return gbkRequest;
    const std::string utf8 = text::GbkToUtf8(gbkRequest); // the text the parser read
    std::vector<TTextSpan> spans;
    CollectTextSpans(ChildAt(root, position), utf8, spans);
    if (spans.empty())
        return gbkRequest;
    // The text is masked as it is written (line ends and references
    // included), so the entry keeps the request's layout. The masked text
    // takes the place of the first piece; later pieces (of a text split by
    // CDATA or inner elements) are left empty.
    std::string written;
    for (const TTextSpan& span : spans)
        written.append(utf8, span.begin, span.end - span.begin);
    std::string masked = utf8;
    for (size_t i = spans.size(); i-- > 0;) {
        const std::string replacement =
            i == 0 ? text::GbkToUtf8(mask(text::Utf8ToGbk(written))) : std::string();
        masked.replace(spans[i].begin, spans[i].end - spans[i].begin, replacement);
    }
    return text::Utf8ToGbk(masked);
}

} // namespace xmlrequest
