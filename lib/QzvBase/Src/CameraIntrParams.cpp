#include "CameraIntrParams.h"

#include <fmt/format.h>

#include "QzvStatus.h"

namespace qzv {

CameraIntrParams::CameraIntrParams(float fx_, float fy_, float cx_, float cy_, std::uint32_t width_,
                                   std::uint32_t height_, float depthScale_)
    : width(width_), height(height_), fx(fx_), fy(fy_), cx(cx_), cy(cy_), depthScale(depthScale_) {}

CameraIntrParams CameraIntrParams::operator()(int level) const {
  if (level < 0) level = 0;
  if (level > 31) level = 31;
  const float scale = static_cast<float>(1u << static_cast<unsigned>(level));
  CameraIntrParams out;
  out.width = width >> level;
  out.height = height >> level;
  out.fx = fx / scale;
  out.fy = fy / scale;
  out.cx = cx / scale;
  out.cy = cy / scale;
  out.depthScale = depthScale;
  return out;
}

namespace {
constexpr const char* k_text =
      "Camera Intrinsic Parameters\n-- Principal Point [cx, cy]: [{}, {}]\n-- Focal Length [fx, fy]   : [{}, {}]\n"
      "-- Frame [width, height]   : [{}, {}]\n-- Depth Scale             : [{}]\n-- Distortion Coefficients\n"
      "----- [k1, k2, p1, p2, k3] : [{}, {}, {}, {}, {}]";
}  // namespace

std::string CameraIntrParams::str() const {
  return fmt::format(fmt::runtime(k_text), cx, cy, fx, fy, width, height, depthScale, k1, k2, p1, p2, k3);
}

// The values go to the report itself: on the control cycle it is formatted into the report's own buffer.
void CameraIntrParams::printInfo() const {
  _QZV_INFO(k_text, cx, cy, fx, fy, width, height, depthScale, k1, k2, p1, p2, k3);
}

}  // namespace qzv
