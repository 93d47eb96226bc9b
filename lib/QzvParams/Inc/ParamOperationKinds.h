#pragma once
// The operation kinds that compute with parameter values (arithmetic,
// element and pose kinds) and the kinds that copy facts about a scene object
// into plan variables. Each keeps the base init and calls one typed operation
// of its parameters on execute; none allocates on execute for values of fixed
// size, and the object queries reuse their own buffers between executions.
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ParamOperation.h"
#include "QzvCoordinate.h"

namespace qzv {

#define QZV_DECLARE_PARAM_OPERATION(Name)                                  \
  class Name : public ParamOperationBase {                                 \
  public:                                                                  \
    QzvSt execute() override;                                              \
    ParamTypeCombinationList getAvailableCombination() const override;     \
    std::string getOperationDesc() const override;                         \
  };

QZV_DECLARE_PARAM_OPERATION(ParamOperationAdd)
QZV_DECLARE_PARAM_OPERATION(ParamOperationSub)
QZV_DECLARE_PARAM_OPERATION(ParamOperationMultiply)
QZV_DECLARE_PARAM_OPERATION(ParamOperationDivide)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltGet)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltSet)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltAdd)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltInsert)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltRemove)
QZV_DECLARE_PARAM_OPERATION(ParamOperationEltClear)
QZV_DECLARE_PARAM_OPERATION(ParamOperationPosDistance)
QZV_DECLARE_PARAM_OPERATION(ParamOperationQuatDistance)
QZV_DECLARE_PARAM_OPERATION(ParamOperationInversion)
QZV_DECLARE_PARAM_OPERATION(ParamOperationTransOffset)

#undef QZV_DECLARE_PARAM_OPERATION

// Common part of the object queries: the object identifier read from input A.
class ParamOperationObjQuery : public ParamOperationBase {
protected:
  // Checks the bindings and reads the identifier into m_id.
  QzvSt readObjectId();
  std::string m_id;
};

class ParamOperationObjKeyPoints : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  // Key points of the object, rounded to the nearest integer pixel (halves away from zero).
  QzvSt getObjectKeyPoints();

private:
  std::vector<Eigen::Vector2d> m_points;
  std::vector<Eigen::Matrix<int, 2, 1>> m_pixels;
};

class ParamOperationObjKeyPointsPos : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  QzvSt getObjectKeyPointsPos();

private:
  std::vector<Eigen::Matrix<double, 3, 1>> m_points;
};

class ParamOperationObjCoord : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  QzvSt getObjectCoord();

private:
  QzvCoordinate m_coord;
};

class ParamOperationObjDataDouble : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  QzvSt getObjectData();
};

class ParamOperationObjDataInt : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  QzvSt getObjectData();
};

class ParamOperationObjDataString : public ParamOperationObjQuery {
public:
  QzvSt execute() override;
  ParamTypeCombinationList getAvailableCombination() const override;
  std::string getOperationDesc() const override;
  QzvSt getObjectData();

private:
  std::string m_text;
};

}  // namespace qzv
