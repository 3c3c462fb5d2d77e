#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

// Reading a PMS request as XML. The request arrives as Unicode text and is
// handled as GBK text; pugixml works on UTF-8, so the GBK text is carried
// over to UTF-8 for parsing and every text read back is GBK again.
namespace xmlrequest {

// Parses the request's GBK text; throws std::runtime_error when pugixml
// rejects it or it has no root element, which abandons the request.
// (pugixml is lenient about what follows the root: the first element at
// document level is the root.)
// Parsing uses pugixml's default flags: comments, processing instructions
// and white-space-only text are not yielded as nodes, so they take no
// position among a root's children.
pugi::xml_node ParseRoot(pugi::xml_document& document, const std::string& gbkRequest);

// The root's "type" attribute (empty when absent), GBK, trimmed.
std::string RequestType(const pugi::xml_node& root);

// Number of child nodes that the parser yields under `node`.
size_t ChildCount(const pugi::xml_node& node);

// The text content of the child at `position` (from 0, document order) in
// GBK: all of its character data and CDATA sections concatenated, with
// character and entity references resolved. Empty when there is no such
// child.
std::string ChildText(const pugi::xml_node& node, size_t position);

// Whether there is a child at `position`.
bool HasChild(const pugi::xml_node& node, size_t position);

// The request's GBK text with the text of the root's child at `position`,
// as it is written there, replaced by `mask` of it, when the request is XML
// and its type is `type`; every other byte stays as it is. The text
// unchanged otherwise.
std::string MaskChildText(const std::string& gbkRequest, std::string_view type, size_t position,
                          std::string (*mask)(std::string_view gbk));

} // namespace xmlrequest
