/*
 * Reads the arm driver's XML parameter file and hands out its entries as text. Load replaces the
 * document and looks up the root element, and Text and File search the direct children of that
 * root, so both return an empty string until a load has succeeded. File also puts the loaded
 * file's directory in front of the entry.
 */
#include "arm_driver_param_parser.h"

#include <spdlog/spdlog.h>
#include <tinyxml2.h>

#include "QzvConfinedFile.h"
#include "params_base.h"

namespace zarnik::arm_driver {

ArmDriverParamParser::ArmDriverParamParser()
    : doc_(std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE)) {}
ArmDriverParamParser::~ArmDriverParamParser() = default;

void ArmDriverParamParser::Load(const std::string& path) {
  doc_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  // The old root belonged to the document just replaced, so it is cleared before anything can fail
  // and leave it dangling.
  root_ = nullptr;
  std::string text, why;
  const bool read = qzv::confined::ReadNamedFile(path, ParamsBase::kMaxFileBytes, &text, &why);
  if (!read) spdlog::error("{}{}: {}", LogPrefix(), path, why);
  const bool loaded = read && doc_->Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS;
  const auto sep = path.find_last_of("/\\");
  // "/data/arm/p.xml" gives the prefix "/data/arm/", while a bare "p.xml" gives "./".
  prefix_ = sep == std::string::npos ? std::string("./") : path.substr(0, sep) + "/";
  if (loaded) root_ = doc_->FirstChildElement("arm_driver_param");
}

bool ArmDriverParamParser::IsParameterFileCompatible() const {
  const std::string found = arm_driver_version();
  const std::string expected = std::string(kArmDriverVersion) + "." + kArmDriverCode;
  if (found == expected) return true;
  spdlog::error("{}expected arm driver version {}, but parameter xml is {}", LogPrefix(), expected, found);
  return false;
}

std::string ArmDriverParamParser::Text(const std::string& element) const {
  if (root_ == nullptr) return {};
  const tinyxml2::XMLElement* e = root_->FirstChildElement(element.c_str());
  if (e == nullptr || e->GetText() == nullptr) return {};
  return e->GetText();
}

std::string ArmDriverParamParser::File(const std::string& element) const {
  if (root_ == nullptr) return {};
  const tinyxml2::XMLElement* e = root_->FirstChildElement(element.c_str());
  if (e == nullptr) return {};
  if (e->GetText() == nullptr) return {};  // an empty element names no file
  return prefix_ + e->GetText();
}

}  // namespace zarnik::arm_driver
