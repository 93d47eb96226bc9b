#pragma once
// The files a configuration names. Every element below names, with its first
// word, a file inside one folder of the configuration tree (the configuration
// folder itself, or one of the specs folders). Helmsman reads them as root, so
// a name is a plain name inside its folder, never a way out of it, and the one
// judgement here is made both when a client writes a configuration file and
// when the loader reads one.
#include <string>

#include <tinyxml.h>

namespace qzv::parser {

// The element that names a file and the folder it names it in: "" for the
// configuration folder, else a folder of the specs folder ("tools/"); whether
// the loader reads the file (a name kept for later, as the URDF's or the arm's
// own safety file's, is judged as a name only).
struct FileNamingElement {
    const char* element;
    const char* folder;
    bool readAtLoad;
};

// Every element of a configuration that names a file.
const FileNamingElement* _FileNamingElements(std::size_t* count);

// The folders a configuration's names are taken in: the configuration folder
// and the specs folder (both ending in '/').
struct ConfigFolders {
    std::string config;
    std::string specs;
    // The folders of a configuration file at path, as the loader takes them
    // when it is loaded from its own folder (specs: the folder up to the last
    // "specs" in that folder's path); false when the path lies in no specs folder.
    static bool of(const std::string& path, ConfigFolders* folders);
};

// Why the document names a file outside its folder, empty when it does not:
// each element of the table, at any depth, names a plain name inside its folder
// (filesystem::_BeneathNameRefusal). The refusal names the element and its text.
std::string _ConfigNameRefusal(const TiXmlNode& doc);

// The same, and each file the loader reads is there as helmsman will read it:
// opened beneath its folder without a link, a regular file, and well-formed XML
// when its name ends in ".xml".
std::string _ConfigFilesRefusal(const TiXmlNode& doc, const ConfigFolders& folders);

}  // namespace qzv::parser
