#pragma once
// A learned object contour: its resolution and its points in contour order.
#include <string>
#include <vector>

#include "CaliIOBase.h"
#include "CaliObjectContour.pb.h"
#include "QzvObjContourPoint.h"

namespace qzv {

class CaliDataObjectContour : protected CaliDataBase {
public:
  std::uint32_t m_timeStamp = 0;
  double m_contourResolution = 0.0;
  std::vector<QzvObjContourPoint> m_objContourPts;
};

class CaliIOObjectContour : public CaliIOBase<proto::CaliDataObjectContour, CaliDataObjectContour> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliDataObjectContour_";

  using CaliIOBase::writeToProtoFile;

  QzvSt setObjContourPts(const std::vector<QzvObjContourPoint>& points);
  QzvSt getObjContourPts(std::vector<QzvObjContourPoint>* out) const;
  // Writes dir + "CaliDataObjectContour_" + date-time + ".cali".
  QzvSt writeToProtoFile(const std::string& dir);
  // A point whose position does not hold exactly three values is refused.
  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;
};

}  // namespace qzv
