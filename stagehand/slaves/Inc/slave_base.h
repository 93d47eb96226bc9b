#pragma once
// The bus side of every slave object: its index, the kit's configured-slave
// record (bit offsets of its data in the process images) and the images of
// the current cycle; the process-image access functions; and the set-up
// operations the six slave classes share (parameter file load, firmware
// compatibility test, firmware version upload).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "EcKit.h"
#include "params_base.h"

namespace zarnik::arm_driver {

// Process-image access. Each takes an image (input image for readers, output
// image for writers), the slave's record and a byte offset within the slave's
// own data; values are little-endian, floats copied bit for bit. Every width
// is exact also for a slave whose data does not start on a byte boundary. No
// lock, no allocation, no bounds check: each class's offsets stay inside the
// data size the bus configuration gives the slave.
namespace image {
namespace detail {
template <typename T>
inline T Get(const std::uint8_t* img, std::uint32_t bit) {
  T v;
  if ((bit & 7u) == 0) {
    std::memcpy(&v, img + bit / 8, sizeof(T));
  } else {
    std::uint64_t acc = 0;
    std::memcpy(&acc, img + bit / 8, sizeof(T) + 1);
    acc >>= (bit & 7u);
    std::memcpy(&v, &acc, sizeof(T));
  }
  return v;
}
template <typename T>
inline void Set(std::uint8_t* img, std::uint32_t bit, T value) {
  if ((bit & 7u) == 0) {
    std::memcpy(img + bit / 8, &value, sizeof(T));
  } else {
    const unsigned shift = bit & 7u;
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof(T));
    const std::uint64_t mask = ((std::uint64_t{1} << (8 * sizeof(T))) - 1) << shift;
    std::uint64_t acc = 0;
    std::memcpy(&acc, img + bit / 8, sizeof(T) + 1);
    acc = (acc & ~mask) | ((raw << shift) & mask);
    std::memcpy(img + bit / 8, &acc, sizeof(T) + 1);
  }
}
}  // namespace detail

inline std::uint8_t get_uint8(const std::uint8_t* in, const EC_T_CFG_SLAVE_INFO* s, unsigned off) {
  return detail::Get<std::uint8_t>(in, s->dwPdOffsIn + 8 * off);
}
inline std::uint16_t get_uint16(const std::uint8_t* in, const EC_T_CFG_SLAVE_INFO* s, unsigned off) {
  return detail::Get<std::uint16_t>(in, s->dwPdOffsIn + 8 * off);
}
inline std::uint32_t get_uint32(const std::uint8_t* in, const EC_T_CFG_SLAVE_INFO* s, unsigned off) {
  return detail::Get<std::uint32_t>(in, s->dwPdOffsIn + 8 * off);
}
inline float get_float(const std::uint8_t* in, const EC_T_CFG_SLAVE_INFO* s, unsigned off) {
  return detail::Get<float>(in, s->dwPdOffsIn + 8 * off);
}
inline void set_uint8(std::uint8_t* out, const EC_T_CFG_SLAVE_INFO* s, unsigned off, std::uint8_t v) {
  detail::Set(out, s->dwPdOffsOut + 8 * off, v);
}
inline void set_uint16(std::uint8_t* out, const EC_T_CFG_SLAVE_INFO* s, unsigned off, std::uint16_t v) {
  detail::Set(out, s->dwPdOffsOut + 8 * off, v);
}
inline void set_int16(std::uint8_t* out, const EC_T_CFG_SLAVE_INFO* s, unsigned off, std::int16_t v) {
  detail::Set(out, s->dwPdOffsOut + 8 * off, v);
}
inline void set_uint32(std::uint8_t* out, const EC_T_CFG_SLAVE_INFO* s, unsigned off, std::uint32_t v) {
  detail::Set(out, s->dwPdOffsOut + 8 * off, v);
}
inline void set_float(std::uint8_t* out, const EC_T_CFG_SLAVE_INFO* s, unsigned off, float v) {
  detail::Set(out, s->dwPdOffsOut + 8 * off, v);
}
}  // namespace image

class EcSlaveBase {
public:
  EcSlaveBase() = default;
  EcSlaveBase(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record)
      : slave_index_(slaveIndex), record_(record) {}
  virtual ~EcSlaveBase() = default;
  // The images of the cycle (job thread, at the start of every cycle in
  // SAFEOP and OP). The process-data operations need a first call.
  void SetPdoPointer(const std::uint8_t* input, std::uint8_t* output) {
    input_ = input;
    output_ = output;
  }
  std::uint16_t slave_index() const { return slave_index_; }
  const EC_T_CFG_SLAVE_INFO* record() const { return record_; }

protected:
  std::uint16_t slave_index_ = 0;
  const EC_T_CFG_SLAVE_INFO* record_ = nullptr;  // owned by the slave manager
  const std::uint8_t* input_ = nullptr;
  std::uint8_t* output_ = nullptr;
};

// The texts and firmware letter in which the slave classes' shared set-up differs.
struct SlaveFamilyTexts {
  const char* letter;        // firmware letter the parameter file must end in
  const char* couldNotOpen;  // placeholders: prefix (unless pathOnly), path
  const char* loading;       // as couldNotOpen; may show no path
  const char* incompatible;  // prefix (unless noPrefixInIncompatible), letter, found
  bool pathOnly = false;     // load messages without the prefix
  bool noPrefixInIncompatible = false;
  bool logParseResult = false;  // "ret: {}" before a non-zero parse result
};

namespace family {
// Steps 1 to 4 of a scrambled load: open, read, descramble with the
// parameter-file key setting, parse with the slave id and name.
int LoadScrambled(ParamsBase& params, const std::string& path, std::uint16_t slaveId, const std::string& slaveName,
                  const std::string& prefix, const SlaveFamilyTexts& texts);
// The plain-file parse of LoadParameterFile.
int LoadPlain(ParamsBase& params, const std::string& path, std::uint16_t slaveId, const std::string& slaveName,
              const std::string& prefix, const SlaveFamilyTexts& texts);
// The text after the last "." of the file's "firmware_version" equals the letter.
bool IsCompatible(const ParamsBase& params, const std::string& prefix, const SlaveFamilyTexts& texts);
// The slave's "firmware_version" (at most 10 characters; empty when the upload fails).
std::string ReadFirmwareVersion(const ParamsBase& params);
// "{} Writing and checking SDO" at debug level.
void LogWriting(const std::string& prefix);
}  // namespace family

// A slave with a parameter file: the file's load (scrambled or plain) with the
// family's texts, the firmware compatibility test and the firmware version upload.
// After a successful parse a load runs FinishLoad: by default the compatibility
// test (1 when the file is for another firmware), refined by slaves whose load
// does more.
template <class P>
class EcParamSlave : public EcSlaveBase {
public:
  EcParamSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record, std::string prefix,
               const SlaveFamilyTexts& texts)
      : EcSlaveBase(slaveIndex, record), log_prefix_(std::move(prefix)), texts_(texts) {}

  P* Params() { return &params_; }
  int LoadEncryptedParameterFile(const std::string& path, unsigned slaveIndex, const std::string& slaveName) {
    const int r = family::LoadScrambled(params_, path, static_cast<std::uint16_t>(slaveIndex), slaveName, log_prefix_,
                                        texts_);
    return r != 0 ? r : FinishLoad(true);
  }
  int LoadParameterFile(const std::string& path, unsigned slaveIndex, const std::string& slaveName) {
    const int r =
        family::LoadPlain(params_, path, static_cast<std::uint16_t>(slaveIndex), slaveName, log_prefix_, texts_);
    return r != 0 ? r : FinishLoad(false);
  }
  bool IsParameterFileCompatible() const { return family::IsCompatible(params_, log_prefix_, texts_); }
  std::string ReadFirmwareVersionText() const { return family::ReadFirmwareVersion(params_); }
  void SetLogPrefix(const std::string& prefix) { log_prefix_ = prefix; }
  const std::string& LogPrefix() const { return log_prefix_; }

protected:
  // `scrambled`: the file was the scrambled one.
  virtual int FinishLoad(bool scrambled) {
    (void)scrambled;
    return IsParameterFileCompatible() ? 0 : 1;
  }

  // The value of the file's SDO entry `name` read from the slave; 0 when the
  // transfer fails (the failure is logged).
  template <typename T>
  T SdoValue(const char* name) const {
    T value = 0;
    (void)params_.ReadSdo(name, value);
    return value;
  }

  // The parameter write of a slave that takes its file: "Writing and checking"
  // logged, the object `checkBefore` compared with the file (its failures end
  // the write and are returned), every writable entry written, then
  // `checkAfter()` reads back what the slave must confirm. Returns the failed
  // entries of the write and the read-back together.
  template <class CheckAfter>
  int WriteAllSdoBetweenChecks(std::uint32_t checkBefore, CheckAfter&& checkAfter) {
    family::LogWriting(log_prefix_);
    const int before = params_.CheckSdo(checkBefore);
    if (before != 0) return before;
    const int written = params_.WriteAllSdo();
    return written + checkAfter();
  }

  P params_;
  std::string log_prefix_;
  SlaveFamilyTexts texts_;
};

}  // namespace zarnik::arm_driver
