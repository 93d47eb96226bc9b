#pragma once
// The parameter model of one slave parameter file: the entries that must
// stand in the slave's CoE object dictionary (SDO entries, with object index,
// subindex, data type and access mark) and values only the driver uses
// (non-SDO entries), parsed from the file's XML for one named slave, with the
// SDO transfers that write the entries into the slave, read them back and
// compare, and read or write single entries.
//
// File format:
//   <slave Name="Joint 1">                      first word of Name = slave name
//     <sdo_address Index="0x8000">              object index, hexadecimal
//       <sdo Name=".." Value=".." SubIndex="1" Type="REAL" Access="RW"/>
//     </sdo_address>
//     <non_sdo Name=".." Value=".."/>
//   </slave>
// Type is one of BOOL SINT USINT INT UINT DINT UDINT REAL LREAL STRING; an
// entry whose Access is exactly "RO" is never written.
//
// Results: 0 for success, 1 for failure; the two counters (CheckSdo,
// WriteAllSdo) give the number of failed entries. Every transfer addresses the
// slave by the kit's slave id given to the parse, blocks for up to 5000 ms and
// runs in the main thread. Messages go to the process's default logger.
//
// Parses add to the tables: a second parse (the safety board's safety
// functions file) adds its entries and replaces values of names already there.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tinyxml2_fwd.h"

namespace zarnik::arm_driver {

// One CoE upload or download on master instance 0 (time-out 5000 ms). 0 on
// success, 1 on failure (logged with the kit's text).
namespace ethercat {
constexpr std::uint32_t kSdoTimeoutMs = 5000;
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint8_t& out);
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint16_t& out);
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& out);
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, float& out);
// length: the buffer's size on entry, the bytes received on return; success
// needs at least one byte.
int ReadSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint8_t* buffer, int& length);
int WriteSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint16_t value);
int WriteSdo(std::uint32_t slave, std::uint16_t index, std::uint8_t subIndex, float value);
}  // namespace ethercat

class ParamsBase {
public:
  enum DataType : std::int32_t {
    BOOL = 0,
    SINT = 1,
    USINT = 2,
    INT = 3,
    UINT = 4,
    DINT = 5,
    UDINT = 6,
    REAL = 7,
    LREAL = 8,
    STRING = 9,
  };
  struct SdoInfo {
    std::string name;
    std::string value;
    std::uint16_t index = 0;
    std::uint8_t sub_index = 0;
    DataType type = BOOL;
    std::string access;
  };

  ParamsBase();
  virtual ~ParamsBase();
  ParamsBase(const ParamsBase&) = default;
  ParamsBase& operator=(const ParamsBase&) = default;

  // Reads and parses a plain XML file for the named slave (empty name: the
  // first slave element).
  virtual int ParseFromXmlFile(const std::string& path, std::uint16_t slaveId, const std::string& slaveName);
  // The most bytes a parameter file may have (a few hundred kilobytes are the most seen).
  static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
  // Parses XML text held in memory (a descrambled parameter file).
  int ParseFromXmlString(const std::string& xml, std::uint16_t slaveId, const std::string& slaveName);

  // One formatted extraction of T from the text (decimal; 8-bit types through
  // a 16-bit extraction keeping the low 8 bits). Text that holds no number
  // leaves what the standard extraction stores on failure (0 or a limit).
  template <typename T>
  void Str2Num(const std::string& text, T& out) const;
  // As Str2Num, but tells whether the text held a number of that type.
  template <typename T>
  bool Str2NumChecked(const std::string& text, T& out) const;

  // Typed lookups. Not found: logged, 1, out unchanged. Found: 0 (the text is
  // converted by one extraction; text: its first blank-separated word).
  int ParsedSdo(const std::string& name, std::string& out) const;
  int ParsedSdo(const std::string& name, std::uint32_t& out) const;
  int ParsedSdo(const std::string& name, float& out) const;
  int ParsedSdo(const std::string& name, double& out) const;
  int ParsedNonSdo(const std::string& name, std::uint32_t& out) const;
  int ParsedNonSdo(const std::string& name, std::uint16_t& out) const;
  int ParsedNonSdo(const std::string& name, float& out) const;
  int ParsedNonSdo(const std::string& name, std::string& out) const;
  // count floats of one non-SDO value into out[0..count); 1 (logged with the
  // 1-based position) when one is missing or not a number.
  int ParsedNonSdo(const std::string& name, float* out, int count) const;

  void PrintAllParsedSdo() const;
  void PrintAllParsedNonSdo() const;

  // Single transfers by entry name or record. The entry's type must have the
  // width of T (text: type STRING).
  int ReadSdo(const std::string& name, std::uint8_t& out) const;
  int ReadSdo(const std::string& name, std::uint16_t& out) const;
  int ReadSdo(const std::string& name, std::uint32_t& out) const;
  int ReadSdo(const SdoInfo& record, std::uint8_t& out) const;
  int ReadSdo(const SdoInfo& record, std::uint16_t& out) const;
  int ReadSdo(const SdoInfo& record, std::uint32_t& out) const;
  int ReadSdo(const std::string& name, std::uint8_t* buffer, int& length) const;
  int ReadSdo(const SdoInfo& record, std::uint8_t* buffer, int& length) const;
  int WriteSdo(const std::string& name, std::uint16_t value) const;
  int WriteSdo(const std::string& name, float value) const;
  int WriteSdo(const SdoInfo& record, std::uint16_t value) const;
  int WriteSdo(const SdoInfo& record, float value) const;

  // Reads every entry of the object back from the slave and compares it with
  // the file; the number of failed reads plus mismatches (a value text that is
  // not a number of its type counts as a failure).
  int CheckSdo(std::uint32_t objectIndex) const;
  // The same for the one entry of that name (a name not in the file: 0).
  int CheckSdo(const std::string& name) const;
  // Writes every writable entry in file order; the number of failed entries
  // (a value text that is not a number of its type is not sent and counts).
  int WriteAllSdo() const;

  std::uint16_t slave_id() const { return slave_id_; }
  const std::map<std::string, SdoInfo>& parsed_sdo() const { return parsed_sdo_; }
  const std::map<std::string, std::string>& parsed_non_sdo() const { return parsed_non_sdo_; }
  const std::vector<std::string>& sdo_names() const { return sdo_names_; }
  const std::vector<std::string>& data_type_names() const { return data_type_names_; }

protected:
  int ParseXmlElement(tinyxml2::XMLDocument& doc, const std::string& slaveName, const std::string& source);
  static int CheckAttribute(const tinyxml2::XMLElement* element, const char* attribute);
  int CheckRecord(const SdoInfo& record) const;
  template <typename T>
  int ReadSdoRecord(const SdoInfo& record, T& out) const;
  template <typename T>
  int WriteSdoRecord(const SdoInfo& record, T value) const;

  std::vector<std::string> data_type_names_;
  std::vector<std::int32_t> data_type_sizes_;
  std::map<std::string, DataType> data_types_;
  std::map<std::string, SdoInfo> parsed_sdo_;
  std::map<std::string, std::string> parsed_non_sdo_;
  std::vector<std::string> sdo_names_;
  std::uint16_t slave_id_ = 0;
};

}  // namespace zarnik::arm_driver
