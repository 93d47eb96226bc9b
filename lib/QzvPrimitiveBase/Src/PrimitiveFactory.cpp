/*
 * Maps primitive names to generators and classes in one process-wide registry: registration fills
 * both maps, and createPrimitive and isMacro look names up in them.
 */
#include "PrimitiveFactory.h"

#include "CPrimitiveBase.h"
#include "QzvTimeUtilities.h"

namespace qzv {

PrimitiveFactory& PrimitiveFactory::getInstance() {
  static PrimitiveFactory s_factory;
  return s_factory;
}

PrimitiveFactory::~PrimitiveFactory() = default;

// The first registration of a name wins: emplace leaves an existing entry in place, so a duplicate
// returns false and changes neither map.
bool PrimitiveFactory::registerGenerator(const std::string& name, PrimitiveGenerator&& generator,
                                         QzvPtClass ptClass) {
  m_ptClasses.emplace(name, ptClass);
  return m_generators.emplace(name, std::move(generator)).second;
}

std::unique_ptr<CPrimitiveBase> PrimitiveFactory::createPrimitive(const std::string& name) const {
  auto it = m_generators.find(name);
  if (it == m_generators.end()) return nullptr;
  LoopTimer::usleep(20);
  return std::unique_ptr<CPrimitiveBase>(it->second());
}

std::optional<QzvPtClass> PrimitiveFactory::getPtClass(const std::string& name) const {
  auto it = m_ptClasses.find(name);
  if (it == m_ptClasses.end()) return std::nullopt;
  return it->second;
}

// An unregistered name counts as not a macro, rather than as an error.
bool PrimitiveFactory::isMacro(const std::string& name) const {
  const std::optional<QzvPtClass> c = getPtClass(name);
  return c.has_value() && *c == QzvPtClass::PT_CLASS_MACRO;
}

}  // namespace qzv
