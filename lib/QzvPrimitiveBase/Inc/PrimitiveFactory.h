#pragma once
// The process-wide primitive factory: every primitive class is registered under
// one or more public names (case-sensitive) during static initialisation, with
// its class kind; afterwards primitives are created by name only. The registry
// is never changed once the program runs, so reading it takes no lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qzv {

class CPrimitiveBase;

/// Class kind of a registered primitive.
enum class QzvPtClass : std::int32_t {
  PT_CLASS_PRIMITIVE = 1,  // an ordinary primitive
  PT_CLASS_MACRO = 2,      // a class derived from CPrimitiveMacro
};

/// Creates a new primitive of one class with its default constructor; the caller owns it.
using PrimitiveGenerator = std::function<CPrimitiveBase*()>;

class PrimitiveFactory {
public:
  /// The single factory, constructed on the first call (thread-safe).
  static PrimitiveFactory& getInstance();
  virtual ~PrimitiveFactory();
  PrimitiveFactory(const PrimitiveFactory&) = delete;
  PrimitiveFactory& operator=(const PrimitiveFactory&) = delete;

  /// Stores the class kind and then the generator under the name, each only when
  /// the name is absent. True when the generator was stored; false when the
  /// name was already registered (nothing changes, the generator is discarded).
  bool registerGenerator(const std::string& name, PrimitiveGenerator&& generator, QzvPtClass ptClass);

  /// A new, uninitialised primitive of the class registered under the name, or
  /// null (no message, no pause) for a name that is not registered. A known
  /// name costs a 20 us pause before the object is made. An exception of the
  /// primitive's constructor passes through; nothing is leaked.
  std::unique_ptr<CPrimitiveBase> createPrimitive(const std::string& name) const;

  /// The class kind registered under the name; empty when the name is not registered.
  std::optional<QzvPtClass> getPtClass(const std::string& name) const;
  /// True when the name is registered with the macro kind.
  bool isMacro(const std::string& name) const;

  /// The class-kind map (name -> kind), ordered by name.
  const std::map<std::string, QzvPtClass>& ptClasses() const { return m_ptClasses; }
  /// Number of names that have a generator.
  std::size_t generatorCount() const { return m_generators.size(); }
  bool hasGenerator(const std::string& name) const { return m_generators.count(name) != 0; }

private:
  PrimitiveFactory() = default;

  std::map<std::string, PrimitiveGenerator> m_generators;
  std::map<std::string, QzvPtClass> m_ptClasses;
};

}  // namespace qzv
