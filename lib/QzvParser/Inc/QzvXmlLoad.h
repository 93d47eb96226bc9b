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

// Largest XML file a reader takes (64 MiB); configuration files are far smaller.
inline constexpr long long k_maxXmlFileBytes = 64ll << 20;

// The problem text of an empty file.
inline constexpr char k_emptyXmlFile[] = "the file is empty";

// Why the path cannot be read as an XML file, empty when it can: it does not
// exist, its name is a symbolic link, it is a directory or another kind of
// non-regular file (a FIFO is never waited on), cannot be opened for reading, is
// empty, or is larger than k_maxXmlFileBytes. Every XML file is opened the one way
// filesystem::_OpenNamedFile opens a named file, and read whole before it is parsed.
std::string _XmlFileProblem(const std::string& path);

// Loads the file named by the document's value (TiXmlDocument(path)) with
// TinyXML's parser from the text read as above (an empty file is left to
// TinyXML, which refuses it as an empty document); false, with nothing loaded,
// otherwise (_XmlLoadError then names the problem).
bool _LoadXmlChecked(TiXmlDocument* doc);

// Replaces *doc with the file's document. Fails (doc emptied, why set) when the
// file cannot be read or is not well-formed XML.
QzvSt _LoadXmlFile(const std::string& path, TiXmlDocument* doc, std::string* why);
// The same for a text held in memory.
QzvSt _LoadXmlText(const std::string& text, TiXmlDocument* doc, std::string* why);

}  // namespace qzv::parser
