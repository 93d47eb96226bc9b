/*
 * Loads slave descriptions from XML into named text records and exchanges their values with an
 * EtherCAT slave through CoE SDO transfers. A parse call sets slave_id_ and fills the two record
 * maps and the file-ordered list sdo_names_; lookups, transfers and checks all rely on that state,
 * so parsing comes first. Values stay text until a lookup or EncodeRecord converts them. Typed
 * transfers go from name to record to a width check and then to the free functions in ethercat,
 * while WriteAllSdo and CheckRecord handle raw bytes and call the master themselves. A status of 0
 * means success; the bulk write and the checks return a failure count instead.
 */
#include "params_base.h"

#include <spdlog/spdlog.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "EcKit.h"
#include "QzvConfinedFile.h"

namespace zarnik::arm_driver {

// ---------------------------------------------------------------- transfer functions
namespace ethercat {
namespace {
// The object's bytes land directly in out, with no byte order conversion. A transfer that ends
// without an error code but delivers another size than T still counts as failed, because out would
// then not hold a complete value.
template <typename T>
int Upload(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, T& out) {
  EC_T_DWORD got = 0;
  const EC_T_DWORD r = ecatCoeSdoUpload(slave, index, subIndex, reinterpret_cast<EC_T_BYTE*>(&out), sizeof(T), &got,
                                        kSdoTimeoutMs, 0);
  if (r != EC_E_NOERROR || got != sizeof(T)) {
    spdlog::warn("{}\n", ecatGetText(r));
    return 1;
  }
  return 0;
}
// The number of bytes sent is sizeof(T), so the caller's choice of overload decides the width on
// the wire: 2 bytes for uint16_t, 4 for float.
template <typename T>
int Download(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, T value) {
  const EC_T_DWORD r = ecatCoeSdoDownload(slave, index, subIndex, reinterpret_cast<const EC_T_BYTE*>(&value),
                                          sizeof(T), kSdoTimeoutMs, 0);
  if (r != EC_E_NOERROR) {
    spdlog::warn("{}\n", ecatGetText(r));
    return 1;
  }
  return 0;
}
}  // namespace

int ReadSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, std::uint8_t& out) { return Upload(s, i, si, out); }
int ReadSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, std::uint16_t& out) { return Upload(s, i, si, out); }
int ReadSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, std::uint32_t& out) { return Upload(s, i, si, out); }
int ReadSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, float& out) { return Upload(s, i, si, out); }
// length carries the buffer capacity in and the number of received bytes out, and it is
// overwritten on failure too. A negative capacity is treated as 0, an empty answer is a failure,
// and no terminating zero is added to the buffer.
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint8_t* buffer, int& length) {
  EC_T_DWORD got = 0;
  const EC_T_DWORD size = length > 0 ? static_cast<EC_T_DWORD>(length) : 0;
  const EC_T_DWORD r = ecatCoeSdoUpload(slave, index, subIndex, buffer, size, &got, kSdoTimeoutMs, 0);
  length = static_cast<int>(got);
  if (r != EC_E_NOERROR || got == 0) {
    spdlog::warn("{}\n", ecatGetText(r));
    return 1;
  }
  return 0;
}
int WriteSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, std::uint16_t v) { return Download(s, i, si, v); }
int WriteSdo(std::uint32_t s, std::uint16_t i, std::uint8_t si, float v) { return Download(s, i, si, v); }
}  // namespace ethercat

// ---------------------------------------------------------------- construction
ParamsBase::ParamsBase()
    : data_type_names_{"BOOL", "SINT", "USINT", "INT", "UINT", "DINT", "UDINT", "REAL", "LREAL", "STRING"},
      data_type_sizes_{1, 1, 1, 2, 2, 4, 4, 4, 8, 0} {
  // Names, sizes and the DataType enumerators are tied together by position alone, so a new type
  // has to be inserted at the same place in all three. "UINT" at position 4 has the size 2 at
  // position 4. The 0 for STRING stands for a variable length and never equals a sizeof, which
  // keeps strings out of the numeric transfers.
  for (std::size_t i = 0; i < data_type_names_.size(); ++i)
    data_types_[data_type_names_[i]] = static_cast<DataType>(i);
}

ParamsBase::~ParamsBase() = default;

// ---------------------------------------------------------------- conversions
namespace {
// Reads one value from the start of the text and ignores what follows it, so "12 abc" gives 12 and
// true. Blank text returns false and, for the types read directly, leaves out as it was; text that
// is no number stores 0 and returns false. A bool accepts 0 or 1, not the word "true".
template <typename T>
bool Extract(const std::string& text, T& out) {
  std::istringstream in(text);
  // Streams treat 8-bit integers as characters: "7" would become 55, the ASCII code of the digit.
  // Reading through a 16-bit integer gives 7.
  if constexpr (std::is_same_v<T, std::int8_t>) {
    std::int16_t v{};
    in >> v;
    out = static_cast<std::int8_t>(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    std::uint16_t v{};
    in >> v;
    out = static_cast<std::uint8_t>(v);
  } else {
    in >> out;
  }
  return !in.fail();
}
// Returns the first run of non-blank characters, or an empty string for blank text. This strips
// the surrounding white space that attribute values may carry.
std::string FirstWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}
}  // namespace

template <typename T>
void ParamsBase::Str2Num(const std::string& text, T& out) const {
  (void)Extract(text, out);  // the unchecked form keeps what the extraction stored
}
// Stores the same result as Str2Num but also reports whether extraction worked, which EncodeRecord
// needs in order to refuse bad text before it is sent.
template <typename T>
bool ParamsBase::Str2NumChecked(const std::string& text, T& out) const {
  return Extract(text, out);
}
// The template bodies live in this source file, so other translation units can link only to the
// types instantiated here. A further type needs its own line below.
#define QZV_STR2NUM(T)                                                       \
  template void ParamsBase::Str2Num<T>(const std::string&, T&) const;        \
  template bool ParamsBase::Str2NumChecked<T>(const std::string&, T&) const;
QZV_STR2NUM(bool)
QZV_STR2NUM(std::int8_t)
QZV_STR2NUM(std::uint8_t)
QZV_STR2NUM(std::int16_t)
QZV_STR2NUM(std::uint16_t)
QZV_STR2NUM(std::int32_t)
QZV_STR2NUM(std::uint32_t)
QZV_STR2NUM(float)
QZV_STR2NUM(double)
#undef QZV_STR2NUM

// ---------------------------------------------------------------- parsing
int ParamsBase::ParseFromXmlFile(const std::string& path, std::uint16_t slaveId, const std::string& slaveName) {
  // The id is stored before anything can fail, so even an unsuccessful parse directs later
  // transfers to the new slave.
  slave_id_ = slaveId;
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  std::string text, why;
  // The file is read into memory under the kMaxFileBytes bound and parsed from there, so the XML
  // parser never opens the path itself.
  if (!qzv::confined::ReadNamedFile(path, kMaxFileBytes, &text, &why)) {
    spdlog::warn("Failed to load {}: {}", path, why);
    return 1;
  }
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    spdlog::warn("Failed to load {}, {}", path, doc.ErrorStr() ? doc.ErrorStr() : "");
    return 1;
  }
  spdlog::debug("Loading: {}", path);
  return ParseXmlElement(doc, slaveName, path);
}

int ParamsBase::ParseFromXmlString(const std::string& xml, std::uint16_t slaveId, const std::string& slaveName) {
  slave_id_ = slaveId;
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    spdlog::warn("Failed to parse xml string, {}", doc.ErrorStr() ? doc.ErrorStr() : "");
    return 1;
  }
  spdlog::debug("Parsing xml string");
  return ParseXmlElement(doc, slaveName, "");
}

// Returns 0 when the attribute exists, which is what lets the callers use Attribute() afterwards
// without testing for null. An attribute that is present but empty passes.
int ParamsBase::CheckAttribute(const tinyxml2::XMLElement* element, const char* attribute) {
  if (element->Attribute(attribute) != nullptr) return 0;
  spdlog::warn("Couldn't find attribute <{}> in <{}>", attribute, element->Name());
  return 1;
}

// Picks one slave element and adds its entries to the maps. Nothing is cleared first and nothing
// is rolled back: entries from an earlier parse stay unless a new one has the same name, and a
// return of 1 halfway leaves the records stored up to that point.
int ParamsBase::ParseXmlElement(tinyxml2::XMLDocument& doc, const std::string& slaveName, const std::string& source) {
  const tinyxml2::XMLElement* slave = nullptr;
  for (const tinyxml2::XMLElement* e = doc.FirstChildElement("slave"); e != nullptr;
       e = e->NextSiblingElement("slave")) {
    if (CheckAttribute(e, "Name") != 0) return 1;
    // An empty slaveName takes the first slave. Otherwise only the first word of the attribute is
    // compared, so Name="left spare" matches "left". The search stops at the match, hence a
    // missing Name in a later slave goes unnoticed, while one in an earlier slave ends the parse.
    if (slaveName.empty() || FirstWord(e->Attribute("Name")) == slaveName) {
      slave = e;
      break;
    }
  }
  if (slave == nullptr) {
    if (!source.empty())
      spdlog::warn("Failed to find slave name {} in {}", slaveName, source);
    else
      spdlog::warn("Failed to find slave name {} in xml string", slaveName);
    return 1;
  }
  for (const tinyxml2::XMLElement* addr = slave->FirstChildElement("sdo_address"); addr != nullptr;
       addr = addr->NextSiblingElement("sdo_address")) {
    if (CheckAttribute(addr, "Index") != 0) return 1;
    std::uint16_t index = 0;
    {
      // The index is hexadecimal with or without a prefix: "0x2001" and "2001" both give 8193.
      // Unreadable text, or a value beyond 16 bits such as "12345", ends up as 0.
      std::istringstream in(addr->Attribute("Index"));
      in >> std::hex >> index;
      if (in.fail()) index = 0;
    }
    for (const tinyxml2::XMLElement* sdo = addr->FirstChildElement("sdo"); sdo != nullptr;
         sdo = sdo->NextSiblingElement("sdo")) {
      for (const char* a : {"Name", "Value", "SubIndex", "Type", "Access"})
        if (CheckAttribute(sdo, a) != 0) return 1;
      SdoInfo info;
      info.name = sdo->Attribute("Name");
      info.value = sdo->Attribute("Value");
      info.access = sdo->Attribute("Access");
      info.index = index;
      // Unlike the index, the subindex is read as decimal, so "10" means ten.
      Str2Num(sdo->Attribute("SubIndex"), info.sub_index);
      const auto type = data_types_.find(sdo->Attribute("Type"));
      if (type == data_types_.end()) {
        spdlog::warn("Unknown type {} of SDO {}", sdo->Attribute("Type"), info.name);
        return 1;
      }
      info.type = type->second;
      // The name has to be copied into the list before the record is moved away. A repeated name
      // replaces the record in the map but adds a second list entry, so WriteAllSdo would then
      // send the last value twice.
      sdo_names_.push_back(info.name);
      parsed_sdo_[info.name] = std::move(info);
    }
  }
  for (const tinyxml2::XMLElement* e = slave->FirstChildElement("non_sdo"); e != nullptr;
       e = e->NextSiblingElement("non_sdo")) {
    if (CheckAttribute(e, "Name") != 0 || CheckAttribute(e, "Value") != 0) return 1;
    // These entries have no address or type; they stay plain text until a ParsedNonSdo overload
    // decides how to read them.
    parsed_non_sdo_[e->Attribute("Name")] = e->Attribute("Value");
  }
  return 0;
}

// ---------------------------------------------------------------- lookups
int ParamsBase::ParsedSdo(const std::string& name, std::string& out) const {
  const auto it = parsed_sdo_.find(name);
  if (it == parsed_sdo_.end()) {
    spdlog::error("SDO {} does not exist", name);
    return 1;
  }
  out = FirstWord(it->second.value);
  return 0;
}

namespace {
// The return value only tells whether the entry exists. Text that is no number still returns 0,
// with out set to 0, and blank text returns 0 with out untouched, so the caller's initial value
// acts as the default.
template <typename T>
int LookupNumber(const std::map<std::string, ParamsBase::SdoInfo>& table, const std::string& name, T& out) {
  const auto it = table.find(name);
  if (it == table.end()) {
    spdlog::error("SDO {} does not exist", name);
    return 1;
  }
  (void)Extract(it->second.value, out);
  return 0;
}
// Follows the same contract as LookupNumber, but on the plain text map.
template <typename T>
int LookupNonSdo(const std::map<std::string, std::string>& table, const std::string& name, T& out) {
  const auto it = table.find(name);
  if (it == table.end()) {
    spdlog::error("Non-SDO {} does not exist", name);
    return 1;
  }
  (void)Extract(it->second, out);
  return 0;
}
}  // namespace

int ParamsBase::ParsedSdo(const std::string& name, std::uint32_t& out) const { return LookupNumber(parsed_sdo_, name, out); }
int ParamsBase::ParsedSdo(const std::string& name, float& out) const { return LookupNumber(parsed_sdo_, name, out); }
int ParamsBase::ParsedSdo(const std::string& name, double& out) const { return LookupNumber(parsed_sdo_, name, out); }
int ParamsBase::ParsedNonSdo(const std::string& name, std::uint32_t& out) const {
  return LookupNonSdo(parsed_non_sdo_, name, out);
}
int ParamsBase::ParsedNonSdo(const std::string& name, std::uint16_t& out) const {
  return LookupNonSdo(parsed_non_sdo_, name, out);
}
int ParamsBase::ParsedNonSdo(const std::string& name, float& out) const {
  return LookupNonSdo(parsed_non_sdo_, name, out);
}
int ParamsBase::ParsedNonSdo(const std::string& name, std::string& out) const {
  const auto it = parsed_non_sdo_.find(name);
  if (it == parsed_non_sdo_.end()) {
    spdlog::error("Non-SDO {} does not exist", name);
    return 1;
  }
  out = FirstWord(it->second);
  return 0;
}

// Reads count numbers separated by white space, and ignores extra ones. Values are stored as they
// are read: with count 6 and four numbers in the text, out[0] to out[3] are written, value [5] is
// reported and the result is 1. Callers that must not keep a partial list need a temporary array.
int ParamsBase::ParsedNonSdo(const std::string& name, float* out, int count) const {
  const auto it = parsed_non_sdo_.find(name);
  if (it == parsed_non_sdo_.end()) {
    spdlog::error("SDO {} does not exist", name);
    return 1;
  }
  std::istringstream in(it->second);
  for (int i = 0; i < count; ++i) {
    float v = 0.0f;
    in >> v;
    if (in.fail()) {
      spdlog::error(
          "Failed to parse value [{}] of <{}>, make sure this field contains only number or the number of "
          "coefficients is {}",
          i + 1, name, count);
      return 1;
    }
    out[i] = v;
  }
  return 0;
}

// Prints in file order. The at() call relies on the parser adding a map record for every name it
// puts into the list; a name without a record would throw.
void ParamsBase::PrintAllParsedSdo() const {
  for (const auto& name : sdo_names_) {
    const SdoInfo& r = parsed_sdo_.at(name);
    spdlog::info("{}: value = {}, address = {}, subindex = {}, type = {}", name, r.value, r.index,
                 static_cast<unsigned>(r.sub_index), static_cast<int>(r.type));
  }
}
void ParamsBase::PrintAllParsedNonSdo() const {
  for (const auto& [name, value] : parsed_non_sdo_) spdlog::info("{}: {}", name, value);
}

// ---------------------------------------------------------------- single transfers
template <typename T>
int ParamsBase::ReadSdoRecord(const SdoInfo& record, T& out) const {
  // The range test must come first, because the type then indexes the size table. Only the width
  // is compared, not the kind: a uint16_t may read INT or UINT, and a uint32_t read of a REAL
  // record yields the float's bit pattern.
  if (record.type < 0 || record.type > STRING || data_type_sizes_[record.type] != static_cast<int>(sizeof(T))) {
    spdlog::error("ReadSdo {} expected {}", record.name,
                  record.type >= 0 && record.type <= STRING ? data_type_names_[record.type] : "?");
    return 1;
  }
  const int r = ethercat::ReadSdo(slave_id_, record.index, record.sub_index, out);
  // The unary plus promotes a uint8_t to int, so the log shows a number rather than a character.
  if (r != 0) spdlog::error("ReadSdo {} failed: value = {}", record.name, +out);
  return r;
}
// Applies the same width rule as ReadSdoRecord. The access field is not consulted here;
// WriteAllSdo is the one that skips "RO" records.
template <typename T>
int ParamsBase::WriteSdoRecord(const SdoInfo& record, T value) const {
  if (record.type < 0 || record.type > STRING || data_type_sizes_[record.type] != static_cast<int>(sizeof(T))) {
    spdlog::error("ReadSdo {} expected {}", record.name,
                  record.type >= 0 && record.type <= STRING ? data_type_names_[record.type] : "?");
    return 1;
  }
  const int r = ethercat::WriteSdo(slave_id_, record.index, record.sub_index, value);
  if (r != 0) spdlog::error("WriteSDO {} failed", record.name);
  return r;
}

int ParamsBase::ReadSdo(const SdoInfo& r, std::uint8_t& out) const { return ReadSdoRecord(r, out); }
int ParamsBase::ReadSdo(const SdoInfo& r, std::uint16_t& out) const { return ReadSdoRecord(r, out); }
int ParamsBase::ReadSdo(const SdoInfo& r, std::uint32_t& out) const { return ReadSdoRecord(r, out); }
int ParamsBase::WriteSdo(const SdoInfo& r, std::uint16_t value) const { return WriteSdoRecord(r, value); }
int ParamsBase::WriteSdo(const SdoInfo& r, float value) const { return WriteSdoRecord(r, value); }

// Expands to the whole body of a by-name overload: it expects a parameter called name and provides
// the iterator it, which CALL uses to reach the record. An unknown name is logged and returns 1
// without any transfer.
#define QZV_BY_NAME(CALL)                                    \
  const auto it = parsed_sdo_.find(name);                    \
  if (it == parsed_sdo_.end()) {                             \
    spdlog::error("SDO {} does not exist", name);            \
    return 1;                                                \
  }                                                          \
  return CALL;
int ParamsBase::ReadSdo(const std::string& name, std::uint8_t& out) const { QZV_BY_NAME(ReadSdo(it->second, out)) }
int ParamsBase::ReadSdo(const std::string& name, std::uint16_t& out) const { QZV_BY_NAME(ReadSdo(it->second, out)) }
int ParamsBase::ReadSdo(const std::string& name, std::uint32_t& out) const { QZV_BY_NAME(ReadSdo(it->second, out)) }
int ParamsBase::ReadSdo(const std::string& name, std::uint8_t* buffer, int& length) const {
  QZV_BY_NAME(ReadSdo(it->second, buffer, length))
}
int ParamsBase::WriteSdo(const std::string& name, std::uint16_t value) const {
  QZV_BY_NAME(WriteSdo(it->second, value))
}
int ParamsBase::WriteSdo(const std::string& name, float value) const { QZV_BY_NAME(WriteSdo(it->second, value)) }
#undef QZV_BY_NAME

// Accepts STRING records only, the counterpart of the numeric overloads that refuse them. After
// the call, length holds the received count, so the log shows a blank instead of reading buffer[0]
// when nothing arrived.
int ParamsBase::ReadSdo(const SdoInfo& record, std::uint8_t* buffer, int& length) const {
  if (record.type != STRING) {
    spdlog::error("ReadSdo {} expected {}", record.name,
                  record.type >= 0 && record.type <= STRING ? data_type_names_[record.type] : "?");
    return 1;
  }
  const int r = ethercat::ReadSdo(slave_id_, record.index, record.sub_index, buffer, length);
  if (r != 0)
    spdlog::error("ReadSdo {} failed: value = {}, bytes read = {}", record.name,
                  length > 0 ? static_cast<char>(buffer[0]) : ' ', length);
  return r;
}

// ---------------------------------------------------------------- write all and check
namespace {
// Value text of a numeric record as the bytes sent in the type's width; false
// when the text is not a number of that type.
bool EncodeRecord(const ParamsBase& p, const ParamsBase::SdoInfo& r, std::vector<std::uint8_t>& bytes) {
  // Resizing to the value's own width also drops bytes left from the previous record, since
  // WriteAllSdo reuses one vector.
  auto put = [&bytes](const auto& v) {
    bytes.resize(sizeof(v));
    std::memcpy(bytes.data(), &v, sizeof(v));
  };
  switch (r.type) {
    // Sent explicitly as one byte of 0 or 1, because the size and representation of a C++ bool are
    // left to the implementation.
    case ParamsBase::BOOL: { bool v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(static_cast<std::uint8_t>(v ? 1 : 0)); return true; }
    case ParamsBase::SINT: { std::int8_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::USINT: { std::uint8_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::INT: { std::int16_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::UINT: { std::uint16_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::DINT: { std::int32_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::UDINT: { std::uint32_t v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::REAL: { float v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    case ParamsBase::LREAL: { double v{}; if (!p.Str2NumChecked(r.value, v)) return false; put(v); return true; }
    // The complete text is sent, inner blanks included, without a terminating zero.
    case ParamsBase::STRING: bytes.assign(r.value.begin(), r.value.end()); return true;
  }
  return false;
}

// Copies no more than the smaller of the two sizes. A vector shorter than T leaves the remaining
// bytes zero instead of being read past its end.
template <typename T>
T FromBytes(const std::vector<std::uint8_t>& b) {
  T v{};
  std::memcpy(&v, b.data(), std::min(sizeof(T), b.size()));
  return v;
}

// "parsed value = .., read value = .." texts of a record's two byte forms.
std::string ValueText(ParamsBase::DataType type, const std::vector<std::uint8_t>& b) {
  switch (type) {
    // A device may answer with a byte other than 0 or 1; 2 is printed as "2", so the log shows why
    // it differs from "true".
    case ParamsBase::BOOL: return FromBytes<std::uint8_t>(b) != 0 ? (FromBytes<std::uint8_t>(b) == 1 ? "true" : std::to_string(FromBytes<std::uint8_t>(b))) : "false";
    case ParamsBase::SINT: return std::to_string(FromBytes<std::int8_t>(b));
    case ParamsBase::USINT: return std::to_string(FromBytes<std::uint8_t>(b));
    case ParamsBase::INT: return std::to_string(FromBytes<std::int16_t>(b));
    case ParamsBase::UINT: return std::to_string(FromBytes<std::uint16_t>(b));
    case ParamsBase::DINT: return std::to_string(FromBytes<std::int32_t>(b));
    case ParamsBase::UDINT: return std::to_string(FromBytes<std::uint32_t>(b));
    case ParamsBase::REAL: return fmt::format("{}", FromBytes<float>(b));
    case ParamsBase::LREAL: return fmt::format("{}", FromBytes<double>(b));
    case ParamsBase::STRING: return std::string(b.begin(), b.end());
  }
  return {};
}

// Floating-point records compare by value, so 0.0 and -0.0 match although their bytes differ, and
// a NaN matches nothing, not even itself. The other types must agree byte for byte, including the
// length.
bool SameValue(ParamsBase::DataType type, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  switch (type) {
    case ParamsBase::REAL: return FromBytes<float>(a) == FromBytes<float>(b);
    case ParamsBase::LREAL: return FromBytes<double>(a) == FromBytes<double>(b);
    default: return a == b;
  }
}
}  // namespace

// Sends the records in file order and carries on after a failure, so one bad entry does not keep
// the rest from being written. Records already sent stay in effect. The result is the number of
// records that failed.
int ParamsBase::WriteAllSdo() const {
  int failures = 0;
  std::vector<std::uint8_t> bytes;
  for (const auto& name : sdo_names_) {
    const SdoInfo& r = parsed_sdo_.at(name);
    if (r.access == "RO") continue;
    if (r.type < BOOL || r.type > STRING) {
      spdlog::error("WriteAllSdo encountered an unknown type {}", static_cast<int>(r.type));
      ++failures;
      continue;
    }
    // Encoding comes before the transfer, so text that does not convert never reaches the slave.
    if (!EncodeRecord(*this, r, bytes)) {
      spdlog::error("SDO {} value \"{}\" is not a {} value; not written", r.name, r.value, data_type_names_[r.type]);
      ++failures;
      continue;
    }
    const EC_T_DWORD res = ecatCoeSdoDownload(slave_id_, r.index, r.sub_index, bytes.data(),
                                              static_cast<EC_T_DWORD>(bytes.size()), ethercat::kSdoTimeoutMs, 0);
    if (res != EC_E_NOERROR) {
      spdlog::warn("{}\n", ecatGetText(res));
      spdlog::error("WriteSDO {} failed", r.name);
      ++failures;
    }
  }
  if (failures != 0) spdlog::warn("Failed to download SDO");
  return failures;
}

// Reads the object back and compares it with the parsed text. One record can count twice: if an
// upload fails and leaves the zeroed buffer as it is, a parsed 5 adds a mismatch and gives 2,
// while a parsed 0 matches and gives 1.
int ParamsBase::CheckRecord(const SdoInfo& r) const {
  if (r.type < BOOL || r.type > STRING) {
    spdlog::error("Unexpected SDO type {}", static_cast<int>(r.type));
    return 1;
  }
  int failures = 0;
  const bool isString = r.type == STRING;
  // The spare bytes let a longer device string show up as a difference rather than being cut to a
  // match: "ABC" gets 12 bytes, enough to receive "ABCD" whole.
  const std::size_t width = isString ? r.value.size() + 9 : static_cast<std::size_t>(data_type_sizes_[r.type]);
  std::vector<std::uint8_t> read(width, 0);  // cleared, so a failed read compares a defined value
  EC_T_DWORD got = 0;
  const EC_T_DWORD res = ecatCoeSdoUpload(slave_id_, r.index, r.sub_index, read.data(), static_cast<EC_T_DWORD>(width),
                                          &got, ethercat::kSdoTimeoutMs, 0);
  const bool ok = res == EC_E_NOERROR && (isString ? got > 0 : got == width);
  if (isString) {
    // Trims to the received bytes, then cuts at the first zero byte, so padding sent by the slave
    // does not count as a mismatch.
    read.resize(std::min<std::size_t>(got, width));
    const auto nul = std::find(read.begin(), read.end(), 0);
    read.erase(nul, read.end());
  }
  if (!ok) {
    spdlog::warn("{}\n", ecatGetText(res));
    if (isString)
      spdlog::error("ReadSdo {} failed: value = {}, bytes read = {}", r.name,
                    read.empty() ? ' ' : static_cast<char>(read[0]), got);
    else
      spdlog::error("ReadSdo {} failed: value = {}", r.name, ValueText(r.type, read));
    ++failures;
  }
  std::vector<std::uint8_t> parsed;
  if (!EncodeRecord(*this, r, parsed)) {
    spdlog::error("SDO {} value \"{}\" is not a {} value", r.name, r.value, data_type_names_[r.type]);
    return failures + 1;
  }
  if (!SameValue(r.type, parsed, read)) {
    const char* format = r.type == BOOL  ? "Mismatch in SDO {}: parsed value = {}, value = {}"
                         : r.type == INT ? "Mismatch in in {}: parsed value = {}, read value = {}"
                                         : "Mismatch in SDO {}: parsed value = {}, read value = {}";
    // The format string is chosen at run time, so it needs fmt::runtime to bypass the compile-time
    // format check.
    spdlog::error(fmt::runtime(format), r.name, ValueText(r.type, parsed), ValueText(r.type, read));
    ++failures;
  }
  return failures;
}

// Covers every subindex stored under the object index, read-only records included, and adds up
// their failures. An index that no record uses gives 0, so 0 alone does not prove that a
// comparison took place.
int ParamsBase::CheckSdo(std::uint32_t objectIndex) const {
  int failures = 0;
  for (const auto& [name, r] : parsed_sdo_)
    if (r.index == objectIndex) failures += CheckRecord(r);
  return failures;
}

// An unknown name returns 0 without a log line, unlike the by-name transfers, which return 1.
int ParamsBase::CheckSdo(const std::string& name) const {
  const auto it = parsed_sdo_.find(name);
  return it == parsed_sdo_.end() ? 0 : CheckRecord(it->second);
}

}  // namespace zarnik::arm_driver
