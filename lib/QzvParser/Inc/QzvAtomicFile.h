#pragma once
// Replacing files whole: the new contents go to a temporary file in the same
// folder, are synced to storage and then renamed over the target, so a reader
// (or a crash) sees either the old file or the new one, never a mixture.
#include <string>
#include <vector>

#include "QzvStatus.h"

namespace qzv::parser {

// Writes content over path (created when missing). The file keeps the
// permission bits of the file it replaces (0644 for a new one).
QzvSt _WriteFileAtomic(const std::string& path, const std::string& content);

// Several files replaced together: every new content is written and synced to
// its temporary file first; only when all succeeded are they renamed into
// place, and a rename that fails puts back the files already replaced (from
// `previous`, the contents they had). Nothing is changed when a temporary file
// cannot be written.
QzvSt _WriteFilesAtomic(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                        const std::vector<std::string>& previous);

}  // namespace qzv::parser
