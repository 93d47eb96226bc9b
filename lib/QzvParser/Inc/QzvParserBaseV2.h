#pragma once
// The arm driver's name/value parameter files (shared with stagehand): every
// parameter is an element with Name and Value attributes (sdo elements under
// sdo_address, and non_sdo elements, all under the root slave). A value map
// holds one value text per name (the first element of a name wins) and is
// written back into the same document.
#include <cstdint>
#include <map>
#include <string>

#include <tinyxml.h>

#include "QzvStatus.h"

namespace qzv {

class QzvParserBaseV2 {
public:
    QzvParserBaseV2() = default;
    virtual ~QzvParserBaseV2() = default;

    // The text of the index-th (from 0) child element named `name` of the
    // handle's element, converted as a number reads from a stream (float) or
    // copied (string). A null output ends the process; a missing element fails.
    template <typename T>
    static QzvSt parseValue(const TiXmlHandle& handle, int index, const std::string& name, T* output);
    static QzvSt parseString(const TiXmlHandle& handle, int index, const std::string& name, std::string* output);
};

namespace parser {

using ValueMap = std::map<std::string, std::string>;

namespace xml {
// Adds (Name, Value) of every child of `element` named `childName`; a name
// already in the map keeps its value.
QzvSt _GetValueMap(const TiXmlElement* element, const std::string& childName, ValueMap* valueMap);
// Sets the Value of every child named `childName` from the map by its Name.
QzvSt _UpdateValueMap(TiXmlElement* element, const std::string& childName, const ValueMap& valueMap);
}  // namespace xml

namespace arm_driver2 {
// The map's value text for the name as a number (the longest leading number;
// 0 when the text holds none). Instances: std::uint32_t, float. A float text
// that is a non-finite number (nan, inf, beyond the range of a double) fails.
template <typename T>
QzvSt _GetValue(const ValueMap& valueMap, const std::string& name, T* output);
// Replaces the map's value text for the name: unsigned integers in decimal,
// floats with six decimals. A name not in the map, or a float that is not
// finite, fails and changes nothing.
template <typename T>
QzvSt _UpdateValue(const std::string& name, T value, ValueMap* valueMap);
}  // namespace arm_driver2

}  // namespace parser
}  // namespace qzv
