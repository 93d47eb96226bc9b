/*
 * Converts XML text to typed values and moves name/value pairs between XML attributes and a map.
 * The class methods find a child element by name and index and convert its text. The free
 * functions work in stages: _GetValueMap fills a ValueMap from attributes, _GetValue and
 * _UpdateValue read or change one entry, and _UpdateValueMap writes the map back to the elements.
 * Both routes share the same number helpers, so text that is no number reads as zero, while a
 * non-finite floating-point value is an error.
 */
#include "QzvParserBaseV2.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <type_traits>

namespace qzv {
namespace {

// True when the text's first word is a number that is not finite ("nan",
// "inf", "-infinity", or one too large for a double): such a value is refused
// rather than read as 0.
bool nonFiniteNumber(const std::string& text) {
    std::istringstream is(text);
    std::string word;
    if (!(is >> word)) return false;
    // strtod is used because stream extraction does not portably accept words such as "nan" or
    // "inf". If end has not moved, the word is no number at all, which is not this check's
    // concern.
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    return end != word.c_str() && !std::isfinite(v);
}

template <typename T>
T streamNumber(const std::string& text) {
    std::istringstream is(text);
    T v{};
    is >> v;
    // On overflow the stream stores the limit of T and sets the fail bit, so "99999999999" read as
    // a 32-bit int gives 0 here, not the largest int. Trailing text does not fail: "12abc" gives
    // 12.
    return is.fail() ? T{} : v;
}

// The index-th child `name` for a reader with the given output (which must
// be given); a missing child is reported.
QzvSt nthChild(const TiXmlHandle& handle, int index, const std::string& name, const void* output,
               const TiXmlElement** e) {
    if (output == nullptr) {
        _QzvAssertHandler("nullptr != output", __FILE__, __func__, __LINE__, "failed to load [{}]: invalid input param",
                          name);
    }
    *e = handle.ChildElement(name, index).ToElement();
    if (*e == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to load [{}]: cannot find element", name);
    return QZV_OK;
}

}  // namespace

template <typename T>
QzvSt QzvParserBaseV2::parseValue(const TiXmlHandle& handle, int index, const std::string& name, T* output) {
    const TiXmlElement* e = nullptr;
    if (const QzvSt st = nthChild(handle, index, name, output, &e); st != QZV_OK) return st;
    // GetText returns null for an element without text. That counts as an empty string, so an
    // empty element succeeds with zero.
    const char* text = e->GetText();
    if (std::is_floating_point_v<T> && nonFiniteNumber(text ? text : "")) {
        // Text cannot be null here, because an empty string never counts as non-finite.
        return _QZV_ERROR(QZV_FAULT, "failed to load [{}]: [{}] is not a finite number", name, text);
    }
    *output = streamNumber<T>(text ? text : "");
    return QZV_OK;
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here. A new type needs its own line.
template QzvSt QzvParserBaseV2::parseValue<float>(const TiXmlHandle&, int, const std::string&, float*);
template QzvSt QzvParserBaseV2::parseValue<int>(const TiXmlHandle&, int, const std::string&, int*);

QzvSt QzvParserBaseV2::parseString(const TiXmlHandle& handle, int index, const std::string& name, std::string* output) {
    const TiXmlElement* e = nullptr;
    if (const QzvSt st = nthChild(handle, index, name, output, &e); st != QZV_OK) return st;
    const char* text = e->GetText();
    *output = text ? text : "";
    return QZV_OK;
}

namespace parser::xml {

// Adds to the map without clearing it first. If a later element lacks an attribute, the entries
// gathered before it remain.
QzvSt _GetValueMap(const TiXmlElement* element, const std::string& childName, ValueMap* valueMap) {
    if (element == nullptr || valueMap == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    for (const TiXmlElement* e = element->FirstChildElement(childName); e != nullptr;
         e = e->NextSiblingElement(childName)) {
        const char* name = e->Attribute("Name");
        const char* value = e->Attribute("Value");
        if (name == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT, "Could not find attribute <Name> or <Value>");
        valueMap->emplace(name, value);
    }
    return QZV_OK;
}

// Each matching element must have its name in the map, but map entries without an element are
// ignored. Elements are changed one by one, so an error midway leaves the earlier ones already
// updated.
QzvSt _UpdateValueMap(TiXmlElement* element, const std::string& childName, const ValueMap& valueMap) {
    if (element == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    for (TiXmlElement* e = element->FirstChildElement(childName); e != nullptr; e = e->NextSiblingElement(childName)) {
        const char* name = e->Attribute("Name");
        if (name == nullptr || e->Attribute("Value") == nullptr) {
            return _QZV_ERROR(QZV_FAULT, "Could not find attribute <Name> or <Value>");
        }
        const auto it = valueMap.find(name);
        if (it == valueMap.end()) return _QZV_ERROR(QZV_FAULT, "Could not faild attribute <Name> equals to {}", name);
        e->SetAttribute("Value", it->second);
    }
    return QZV_OK;
}

}  // namespace parser::xml

namespace parser::arm_driver2 {

template <typename T>
QzvSt _GetValue(const ValueMap& valueMap, const std::string& name, T* output) {
    if (output == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    const auto it = valueMap.find(name);
    if (it == valueMap.end()) return _QZV_ERROR(QZV_FAULT, "Failed to find {}", name);
    // Checked before the conversion, so the output keeps its old value on any error.
    if (std::is_floating_point_v<T> && nonFiniteNumber(it->second)) {
        return _QZV_ERROR(QZV_FAULT, "The value of {} is not a finite number: {}", name, it->second);
    }
    *output = streamNumber<T>(it->second);
    return QZV_OK;
}

template <typename T>
QzvSt _UpdateValue(const std::string& name, T value, ValueMap* valueMap) {
    if (valueMap == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // Only existing entries can change; a misspelt name is an error and does not add a new one.
    const auto it = valueMap->find(name);
    if (it == valueMap->end()) return _QZV_ERROR(QZV_FAULT, "Failed to find {}", name);
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return _QZV_ERROR(QZV_FAULT, "Refused to write {}: {} is not a finite number", name, value);
    }
    // For a float, to_string writes six digits after the point: 0.5 is stored as "0.500000", and
    // finer digits are rounded away.
    it->second = std::to_string(value);
    return QZV_OK;
}

template QzvSt _GetValue<std::uint32_t>(const ValueMap&, const std::string&, std::uint32_t*);
template QzvSt _GetValue<float>(const ValueMap&, const std::string&, float*);
template QzvSt _UpdateValue<std::uint32_t>(const std::string&, std::uint32_t, ValueMap*);
template QzvSt _UpdateValue<float>(const std::string&, float, ValueMap*);

}  // namespace parser::arm_driver2
}  // namespace qzv
