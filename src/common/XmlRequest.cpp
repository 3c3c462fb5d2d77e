#include "common/XmlRequest.h"

#include "common/TextCodec.h"
#include "common/Trim.h"

#include <stdexcept>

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

} // namespace xmlrequest
