#pragma once
// Pinhole intrinsics of a camera with lens distortion and depth scale.
// A pixel (u, v) corresponds to the normalised image point ((u - cx)/fx, (v - cy)/fy).
#include <cstdint>
#include <string>

namespace qzv {

struct CameraIntrParams {
  CameraIntrParams() = default;
  CameraIntrParams(float fx_, float fy_, float cx_, float cy_, std::uint32_t width_, std::uint32_t height_,
                   float depthScale_);

  // Intrinsics of the image scaled down by 2^level (pyramid level 0 to 31;
  // a level outside that range is taken as the nearest end), without distortion.
  CameraIntrParams operator()(int level) const;
  std::string str() const;
  // Logs str() at info level.
  void printInfo() const;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fx = 0.0f;
  float fy = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
  float k1 = 0.0f;
  float k2 = 0.0f;
  float p1 = 0.0f;
  float p2 = 0.0f;
  float k3 = 0.0f;
  float depthScale = 1.0f;  // depth-image value to metres
};

}  // namespace qzv
