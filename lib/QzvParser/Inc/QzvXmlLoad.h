#pragma once
// Loading an XML file for the TinyXML-based readers with the TinyXML-2 parser:
// the file's text is parsed by TinyXML-2 (which refuses malformed text
// safely), and the document tree is then built node by node for the readers,
// so TinyXML's own parser never sees the file. Elements, attributes (in
// order), texts (CDATA kept as such), comments, the declaration and other
// markup (DOCTYPE) are carried over; white space is handled as TinyXML's
// reading does (condensed unless TinyXML's condensing is switched off).
#include <string>

#include <tinyxml.h>

#include "QzvStatus.h"

namespace qzv::parser {

// Replaces *doc with the file's document. Fails (doc emptied, why set) when the
// file cannot be read or is not well-formed XML.
QzvSt _LoadXmlFile(const std::string& path, TiXmlDocument* doc, std::string* why);
// The same for a text held in memory.
QzvSt _LoadXmlText(const std::string& text, TiXmlDocument* doc, std::string* why);

}  // namespace qzv::parser
