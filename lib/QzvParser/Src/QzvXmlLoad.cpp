#include "QzvXmlLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace qzv::parser {

namespace {

// The value of a pseudo-attribute of the declaration text (version="1.0" ...).
std::string declarationItem(const std::string& text, const char* name) {
    const std::regex re(std::string(name) + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
    std::smatch m;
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
            added = to->InsertEndChild(element);
            if (added == nullptr || !copyChildren(*e, added)) return false;
            continue;
        }
        if (const tinyxml2::XMLText* t = n->ToText()) {
            TiXmlText text(t->Value());
            text.SetCDATA(t->CData());
            added = to->InsertEndChild(text);
        } else if (const tinyxml2::XMLComment* c = n->ToComment()) {
            TiXmlComment comment(c->Value());
            added = to->InsertEndChild(comment);
        } else if (const tinyxml2::XMLDeclaration* d = n->ToDeclaration()) {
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

std::string _XmlFileProblem(const std::string& path) {
    if (path.empty()) return "no file name given";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory, not a file";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    if (st.st_size == 0) return k_emptyXmlFile;
    if (st.st_size > k_maxXmlFileBytes) {
        return "the file has " + std::to_string(st.st_size) + " bytes, more than the " +
               std::to_string(k_maxXmlFileBytes >> 20) + " MiB an XML file may have here";
    }
    return {};
}

bool _LoadXmlChecked(TiXmlDocument* doc) {
    if (doc == nullptr) return false;
    const std::string path = doc->ValueStr();
    // An empty file is read: TinyXML refuses it as an empty document, and says so.
    if (const std::string problem = _XmlFileProblem(path); !problem.empty() && problem != k_emptyXmlFile) {
        doc->Clear();
        return false;
    }
    return doc->LoadFile(path);
}

QzvSt _LoadXmlText(const std::string& text, TiXmlDocument* doc, std::string* why) {
    if (doc == nullptr || why == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    doc->Clear();
    const tinyxml2::Whitespace mode =
        TiXmlBase::IsWhiteSpaceCondensed() ? tinyxml2::COLLAPSE_WHITESPACE : tinyxml2::PRESERVE_WHITESPACE;
    tinyxml2::XMLDocument parsed(true, mode);
    if (parsed.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        *why = parsed.ErrorStr() != nullptr ? parsed.ErrorStr() : "not well-formed XML";
        return QZV_FAULT;
    }
    if (parsed.RootElement() == nullptr) {
        *why = "the document has no element";
        return QZV_FAULT;
    }
    if (parsed.RootElement()->NextSiblingElement() != nullptr) {
        *why = "the document has more than one root element";
        return QZV_FAULT;
    }
    if (!copyChildren(parsed, doc)) {
        doc->Clear();
        *why = "the document could not be built";
        return QZV_FAULT;
    }
    return QZV_OK;
}

QzvSt _LoadXmlFile(const std::string& path, TiXmlDocument* doc, std::string* why) {
    if (doc == nullptr || why == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    if (std::string problem = _XmlFileProblem(path); !problem.empty()) {
        doc->Clear();
        *why = std::move(problem);
        return QZV_FAULT;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        doc->Clear();
        *why = "the file cannot be opened";
        return QZV_FAULT;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const QzvSt st = _LoadXmlText(text.str(), doc, why);
    if (st == QZV_OK) doc->SetValue(path);
    return st;
}

}  // namespace qzv::parser
