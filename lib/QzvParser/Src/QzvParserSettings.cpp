/*
 * Keeps one shared QzvParserSettings behind a mutex: readers get a copy and writers replace the
 * whole object under the same lock, so no caller sees a half-written set.
 */
#include "QzvParserSettings.h"

#include <mutex>

namespace qzv::parser {
namespace {
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
QzvParserSettings& settings() {
    static QzvParserSettings s;
    return s;
}
}  // namespace

QzvParserSettings getParserSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return settings();
}

void setParserSettings(const QzvParserSettings& s) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    settings() = s;
}

std::string runZarnikProgramsScriptPath() { return getParserSettings().programsDir + "run_zarnik_programs.sh"; }

}  // namespace qzv::parser
