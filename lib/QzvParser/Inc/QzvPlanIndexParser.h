#pragma once
// The external plan index file: plan names by index 1 to 255, so that an
// external control interface can start a plan by number.
#include <cstdint>
#include <map>
#include <string>

#include "QzvParserBase.h"

namespace qzv {

inline constexpr std::int32_t k_minPlanIndex = 1;
inline constexpr std::int32_t k_maxPlanIndex = 255;

class QzvPlanIndexParser : public QzvParserBase {
public:
    QzvPlanIndexParser() = default;
    ~QzvPlanIndexParser() override = default;

    // Empties the map and fills it from the file's plan entries.
    QzvSt parsePlanIndexMap(const std::string& path, std::map<std::int32_t, std::string>* planIndexMap) const;
    // Rewrites the plan entries of the existing file from the map, in index
    // order. A map the reader would refuse (an index outside 1..255, a plan name
    // that is empty or holds white space) is refused before anything is written.
    QzvSt savePlanIndexMap(const std::string& path, const std::map<std::int32_t, std::string>& planIndexMap) const;
};

}  // namespace qzv
