#pragma once
// One instance per process of a service class, created on first use.

namespace qzv {

// Holds the single T as a function-local static: the first call constructs it
// (thread-safe, once; a throwing constructor leaves it unconstructed so the
// next call tries again), later calls only test the guard. The instance lives
// until process exit and is destroyed in reverse order of construction.
template <typename T>
class Singleton {
public:
  Singleton() = delete;

  static T* instance() {
    static T s_instance;
    return &s_instance;
  }
};

}  // namespace qzv
