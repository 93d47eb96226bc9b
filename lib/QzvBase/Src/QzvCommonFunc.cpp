#include "QzvCommonFunc.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace {

template <typename T>
QzvSt readNumbers(const char* function, const std::string& text, int count, T* values) {
  if (count < 0 || (count > 0 && values == nullptr)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT, "Invalid input params");
  }
  std::istringstream in(text);
  for (int i = 0; i < count; ++i) {
    if (!(in >> values[i])) {
      values[i] = 0;
      return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT,
                              "Could not read number {} of {} from the text \"{}\"", i + 1, count, text);
    }
  }
  return QZV_OK;
}

template <typename T>
QzvSt writeNumbers(const char* function, const char* format, const T* values, int count, char* buffer,
                   std::size_t bufferSize) {
  if (values == nullptr || buffer == nullptr || bufferSize == 0 || count < 0) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT, "Invalid input params");
  }
  std::size_t used = 0;
  buffer[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const int n = std::snprintf(buffer + used, bufferSize - used, format, values[i]);
    if (n < 0 || static_cast<std::size_t>(n) >= bufferSize - used) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT,
                              "Buffer of {} bytes too small for {} values", bufferSize, count);
    }
    used += static_cast<std::size_t>(n);
  }
  return QZV_OK;
}

}  // namespace

extern "C" {

QzvSt _StringToVector(const std::string& text, int count, double* values) {
  return readNumbers(__func__, text, count, values);
}

QzvSt _StringToIntVector(const std::string& text, int count, std::int32_t* values) {
  return readNumbers(__func__, text, count, values);
}

QzvSt _StringToLongLongIntVector(const std::string& text, int count, std::int64_t* values) {
  return readNumbers(__func__, text, count, values);
}

QzvSt _VectorToString(const double* values, int count, char* buffer, std::size_t bufferSize) {
  return writeNumbers(__func__, "%f ", values, count, buffer, bufferSize);
}

QzvSt _IntVectorToString(const std::int32_t* values, int count, char* buffer, std::size_t bufferSize) {
  return writeNumbers(__func__, "%d ", values, count, buffer, bufferSize);
}

QzvSt _StdVecToQzvVec(const std::vector<double>& values, Eigen::VectorXd* vector) {
  if (vector == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  if (static_cast<std::size_t>(vector->size()) != values.size()) {
    return _QZV_ERROR(QZV_FAULT, "Size mismatch: vector has {} entries, values {}", vector->size(), values.size());
  }
  for (std::size_t i = 0; i < values.size(); ++i) (*vector)[static_cast<Eigen::Index>(i)] = values[i];
  return QZV_OK;
}

QzvSt _ComputeRevJntPosDiff(const Eigen::VectorXd& from, const Eigen::VectorXd& to, Eigen::VectorXd* diff) {
  if (diff == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  if (from.size() != to.size()) {
    return _QZV_ERROR(QZV_FAULT, "Size mismatch: from has {} entries, to {}", from.size(), to.size());
  }
  constexpr double k_twoPi = 2.0 * M_PI;
  diff->resize(from.size());
  for (Eigen::Index i = 0; i < from.size(); ++i) {
    double a = std::fmod(from[i], k_twoPi);
    if (a < 0) a += k_twoPi;
    double b = std::fmod(to[i], k_twoPi);
    if (b < 0) b += k_twoPi;
    double d = b - a;
    if (d < -M_PI) {
      d += k_twoPi;
    } else if (d > M_PI) {
      d -= k_twoPi;
    }
    (*diff)[i] = d;
  }
  return QZV_OK;
}

std::int32_t _GenerateAppId() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return std::rand();
}

}  // extern "C"
