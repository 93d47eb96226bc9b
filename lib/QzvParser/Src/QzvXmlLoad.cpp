/*
 * Loads XML text and files into TinyXML documents along two routes. Both read files through
 * readXmlText, which bounds the size and reports a problem as text. _LoadXmlChecked normalises
 * line ends and lets TinyXML parse, so errors in the XML end up in the document's own error state.
 * _LoadXmlText and _LoadXmlFile parse with tinyxml2 and then let copyChildren rebuild the tree as
 * TinyXML nodes, with the reason for a failure in why. _XmlFileProblem runs only the checks ahead
 * of the read.
 */
#include "QzvXmlLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml2.h>

#include "QzvFileSystem.h"

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

namespace qzv::parser {

namespace {

// The value of a pseudo-attribute of the declaration text (version="1.0" ...).
std::string declarationItem(const std::string& text, const char* name) {
    // Group 2 is the inside of double quotes, group 3 the inside of single quotes. For
    // version='1.0' group 2 stays unmatched and group 3 gives 1.0.
    const std::regex re(std::string(name) + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
    std::smatch m;
    // An absent item becomes an empty string, which TinyXML leaves out when it prints the
    // declaration.
    if (!std::regex_search(text, m, re)) return {};
    return m[2].matched ? m[2].str() : m[3].str();
}

// Appends copies of the children of `from` to `to`; false when a node could not be added.
bool copyChildren(const tinyxml2::XMLNode& from, TiXmlNode* to) {
    for (const tinyxml2::XMLNode* n = from.FirstChild(); n != nullptr; n = n->NextSibling()) {
        TiXmlNode* added = nullptr;
        if (const tinyxml2::XMLElement* e = n->ToElement()) {
            TiXmlElement element(e->Name());
            for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
                element.SetAttribute(a->Name(), a->Value());
            }
            // InsertEndChild stores a clone and returns it, so the children must go into added;
            // adding them to the local element afterwards would lose them.
            added = to->InsertEndChild(element);
            if (added == nullptr || !copyChildren(*e, added)) return false;
            continue;
        }
        if (const tinyxml2::XMLText* t = n->ToText()) {
            TiXmlText text(t->Value());
            // Keeps a CDATA section a CDATA section when the document is printed, instead of
            // escaped plain text.
            text.SetCDATA(t->CData());
            added = to->InsertEndChild(text);
        } else if (const tinyxml2::XMLComment* c = n->ToComment()) {
            TiXmlComment comment(c->Value());
            added = to->InsertEndChild(comment);
        } else if (const tinyxml2::XMLDeclaration* d = n->ToDeclaration()) {
            // tinyxml2 keeps a declaration as one string such as version="1.0" encoding="UTF-8"
            // after the xml name, while TiXmlDeclaration takes the three values apart.
            const std::string v = d->Value();
            TiXmlDeclaration declaration(declarationItem(v, "version"), declarationItem(v, "encoding"),
                                         declarationItem(v, "standalone"));
            added = to->InsertEndChild(declaration);
        } else if (const tinyxml2::XMLUnknown* u = n->ToUnknown()) {
            TiXmlUnknown unknown;
            unknown.SetValue(u->Value());
            added = to->InsertEndChild(unknown);
        } else {
            continue;
        }
        if (added == nullptr) return false;
    }
    return true;
}

}  // namespace

namespace {

// The file's text, read as every named file is (never through a link at its
// name, never waiting, a regular file within the bound); false with the problem.
bool readXmlText(const std::string& path, std::string* text, std::string* problem) {
    if (path.empty()) {
        *problem = "no file name given";
        return false;
    }
    const int fd = filesystem::_OpenNamedFile(path, problem);
    if (fd < 0) return false;
    // The size is taken from the open descriptor, not from the path, so it belongs to the file
    // that is then read even if the name is replaced meanwhile.
    struct stat st {};
    // The tests run from failure to success: fstat error, empty, over the bound, then the read. A
    // null text short-circuits the read, so a check-only call succeeds without touching the
    // content.
    if (::fstat(fd, &st) != 0) {
        *problem = std::strerror(errno);
    } else if (st.st_size == 0) {
        *problem = k_emptyXmlFile;
    } else if (st.st_size > k_maxXmlFileBytes) {
        *problem = "the file has " + std::to_string(st.st_size) + " bytes, more than the " +
                   std::to_string(k_maxXmlFileBytes >> 20) + " MiB an XML file may have here";
    } else if (text == nullptr ||
               filesystem::_ReadOpenFile(fd, static_cast<std::size_t>(k_maxXmlFileBytes), text, problem) == QZV_OK) {
        ::close(fd);
        return true;
    }
    ::close(fd);
    // Each failing branch after the open ends here with the descriptor closed; the success branch
    // has closed it itself.
    return false;
}

}  // namespace

std::string _XmlFileProblem(const std::string& path) {
    // The problem text is the whole answer here, so the returned bool is dropped.
    std::string problem;
    (void)readXmlText(path, nullptr, &problem);
    return problem;
}

bool _LoadXmlChecked(TiXmlDocument* doc) {
    if (doc == nullptr) return false;
    // The caller must have set the document's value to the file name beforehand.
    const std::string path = doc->ValueStr();
    std::string text, problem;
    // An empty file is parsed: TinyXML refuses it as an empty document, and says so.
    if (!readXmlText(path, &text, &problem) && problem != k_emptyXmlFile) {
        // The reason for a read failure is not kept in the document; _XmlFileProblem can be asked
        // for it with the same path.
        doc->Clear();
        return false;
    }
    // Line ends as TinyXML's own file reading takes them.
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A carriage return becomes one line feed and swallows a line feed right after it:
        // "a\r\nb\rc" turns into "a\nb\nc".
        if (text[i] == '\r') {
            normal.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normal.push_back(text[i]);
        }
    }
    // Parse adds to the children already there, so the old content has to go first.
    doc->Clear();
    doc->SetValue(path);
    doc->Parse(normal.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !doc->Error();
}

QzvSt _LoadXmlText(const std::string& text, TiXmlDocument* doc, std::string* why) {
    if (doc == nullptr || why == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    doc->Clear();
    // Follows TinyXML's process-wide whitespace setting, so this route condenses or keeps text as
    // the other one does.
    const tinyxml2::Whitespace mode =
        TiXmlBase::IsWhiteSpaceCondensed() ? tinyxml2::COLLAPSE_WHITESPACE : tinyxml2::PRESERVE_WHITESPACE;
    tinyxml2::XMLDocument parsed(true, mode);
    if (parsed.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        *why = parsed.ErrorStr() != nullptr ? parsed.ErrorStr() : "not well-formed XML";
        return QZV_FAULT;
    }
    // tinyxml2 reports success for a document of comments alone or with several top-level
    // elements, so both cases need a check of their own.
    if (parsed.RootElement() == nullptr) {
        *why = "the document has no element";
        return QZV_FAULT;
    }
    if (parsed.RootElement()->NextSiblingElement() != nullptr) {
        *why = "the document has more than one root element";
        return QZV_FAULT;
    }
    if (!copyChildren(parsed, doc)) {
        // A copy that stopped halfway must not be left for the caller as if it were the document.
        doc->Clear();
        *why = "the document could not be built";
        return QZV_FAULT;
    }
    return QZV_OK;
}

QzvSt _LoadXmlFile(const std::string& path, TiXmlDocument* doc, std::string* why) {
    if (doc == nullptr || why == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    std::string text;
    if (!readXmlText(path, &text, why)) {
        // _LoadXmlText clears the document itself, but it is not reached when the read fails.
        doc->Clear();
        return QZV_FAULT;
    }
    const QzvSt st = _LoadXmlText(text, doc, why);
    // Text has no name of its own, so the path is attached here, and only after a successful load.
    if (st == QZV_OK) doc->SetValue(path);
    return st;
}

}  // namespace qzv::parser
