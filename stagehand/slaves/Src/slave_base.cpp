/*
 * Loads slave parameters, checks their version letter and reads a version through ReadSdo, with
 * messages and letter taken from a SlaveFamilyTexts table. Both loaders fill a ParamsBase and
 * return 0 on success. IsCompatible works on entries already parsed, so a load has to come first.
 * Nothing is kept here between calls.
 */
#include "slave_base.h"

#include <spdlog/spdlog.h>

#include "QzvConfinedFile.h"
#include "QzvValueScrambler.h"

namespace zarnik::arm_driver::family {

namespace {
void LogPath(spdlog::level::level_enum level, const char* format, const std::string& prefix, const std::string& path,
             bool pathOnly) {
  // The format has to match the flag: a path-only text given both arguments would print the prefix
  // where the path belongs.
  if (pathOnly)
    spdlog::log(level, fmt::runtime(format), path);
  else
    spdlog::log(level, fmt::runtime(format), prefix, path);
}
}  // namespace

int LoadScrambled(ParamsBase& params, const std::string& path, std::uint16_t slaveId, const std::string& slaveName,
                  const std::string& prefix, const SlaveFamilyTexts& texts) {
  std::string scrambled, why;
  if (!qzv::confined::ReadNamedFile(path, ParamsBase::kMaxFileBytes, &scrambled, &why)) {
    LogPath(spdlog::level::err, texts.couldNotOpen, prefix, path, texts.pathOnly);
    spdlog::error("{}{}: {}", prefix, path, why);
    // Returns before decrypting or parsing, so params stays as the caller passed it.
    return 1;
  }
  LogPath(spdlog::level::debug, texts.loading, prefix, path, texts.pathOnly);
  const std::string xml = zarnik::encryption::decrypt(scrambled, zarnik::encryption::getKey());
  const int r = params.ParseFromXmlString(xml, slaveId, slaveName);
  if (r != 0 && texts.logParseResult) spdlog::error("ret: {}", r);
  return r;
}

int LoadPlain(ParamsBase& params, const std::string& path, std::uint16_t slaveId, const std::string& slaveName,
              const std::string&, const SlaveFamilyTexts& texts) {
  const int r = params.ParseFromXmlFile(path, slaveId, slaveName);
  if (r != 0 && texts.logParseResult) spdlog::error("ret: {}", r);
  return r;
}

bool IsCompatible(const ParamsBase& params, const std::string& prefix, const SlaveFamilyTexts& texts) {
  std::string version;
  (void)params.ParsedSdo("firmware_version", version);  // a missing entry leaves the text empty (logged)
  const auto dot = version.rfind('.');
  // Only the text after the last dot counts: "1.3.0.q" gives "q", while a version without a dot is
  // compared whole.
  const std::string suffix = dot == std::string::npos ? version : version.substr(dot + 1);
  if (suffix == texts.letter) return true;
  if (texts.noPrefixInIncompatible)
    spdlog::error(fmt::runtime(texts.incompatible), texts.letter, suffix);
  else
    spdlog::error(fmt::runtime(texts.incompatible), prefix, texts.letter, suffix);
  return false;
}

std::string ReadFirmwareVersion(const ParamsBase& params) {
  std::uint8_t buffer[10] = {};
  int length = sizeof(buffer);
  if (params.ReadSdo("firmware_version", buffer, length) != 0) return {};
  // length goes in as the capacity and is then taken as the byte count. The scan also stops at the
  // first zero byte or after ten bytes, so a text that fills the buffer needs no terminator.
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(length) && n < sizeof(buffer) && buffer[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(buffer), n);
}

void LogWriting(const std::string& prefix) { spdlog::debug("{} Writing and checking SDO", prefix); }

}  // namespace zarnik::arm_driver::family
