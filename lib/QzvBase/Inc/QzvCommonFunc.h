#pragma once
// Conversions between texts and number arrays, revolute joint differences and
// the application identifier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "QzvStatus.h"

extern "C" {

// Reads `count` white-space separated numbers. A number that cannot be read
// becomes 0, the entries after it are left unchanged and QZV_FAULT is reported.
QzvSt _StringToVector(const std::string& text, int count, double* values);
QzvSt _StringToIntVector(const std::string& text, int count, std::int32_t* values);
QzvSt _StringToLongLongIntVector(const std::string& text, int count, std::int64_t* values);

// Writes each value as "%f " / "%d " into buffer (bufferSize bytes including the
// terminating zero). A text that does not fit is cut, stays terminated and QZV_FAULT is reported.
QzvSt _VectorToString(const double* values, int count, char* buffer, std::size_t bufferSize);
QzvSt _IntVectorToString(const std::int32_t* values, int count, char* buffer, std::size_t bufferSize);

// Copies into an existing vector of the same length (never resized).
QzvSt _StdVecToQzvVec(const std::vector<double>& values, Eigen::VectorXd* vector);

// Per joint the shortest signed angle from `from` to `to`, in [-pi, pi].
QzvSt _ComputeRevJntPosDiff(const Eigen::VectorXd& from, const Eigen::VectorXd& to, Eigen::VectorXd* diff);

// Seeds the C random generator with the current time in seconds and returns its first draw.
std::int32_t _GenerateAppId();

}  // extern "C"
