// Pose and coordinate kinds and their arrays: text form, elements, arithmetic
// and geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "ParamArrayCoord.h"
#include "ParamArrayPose.h"
#include "ParamCoord.h"
#include "ParamPose.h"
#include "ParamTestUtil.h"

namespace qzv {
namespace {

// Takes the angles as Z, Y, X in degrees, the reverse of the text form and the element indices,
// which run X, Y, Z. Angles 90, 0, 180 given here are therefore written as "180 0 90".
QzvFrame frameZyxDeg(double x, double y, double z, double az, double ay, double ax) {
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(x, y, z);
  f.setUserEulerAngleZYX(az, ay, ax);
  return f;
}

TEST(ParamPoseText, WrittenAndReadBack) {
  auto p = withValue(ParamType::POSE, frameZyxDeg(0.1, 0.2, 0.3, 90, 0, 180));
  EXPECT_EQ(toText(*p), "0.1 0.2 0.3 180 0 90");
  auto back = fromText(ParamType::POSE, toText(*p));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(valueOf<QzvFrame>(*back).isEqual(valueOf<QzvFrame>(*p), 1e-12, 1e-12));
  // The angles are compared exactly, without a tolerance: the frame has to hand back the angles it
  // was given, not values recomputed from its rotation with rounding.
  EXPECT_EQ(valueOf<QzvFrame>(*back).getUserEulerAngleZYX(), Eigen::Vector3d(90, 0, 180));
}

TEST(ParamPoseText, RefusedTextsLeaveThePoseAsItWas) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Text left over after reading stops gives "more than 6", whatever the count: a trailing blank
  // is enough, and so is the x that stops the reading at the fifth number. Text that runs out
  // early gives "less than 6".
  const Case cases[] = {
      {"0.1 0.2 0.3 180 0 90 ", "parameter [pose]'s data size is more than 6"},
      {"0.1 0.2 0.3 180 0 90 7", "parameter [pose]'s data size is more than 6"},
      {"0.1 0.2 0.3 180 x 90", "parameter [pose]'s data size is more than 6"},
      {"0.1 0.2 0.3", "parameter [pose]'s data size is less than 6"},
      {"", "parameter [pose]'s data size is less than 6"},
  };
  for (const Case& c : cases) {
    auto p = fromText(ParamType::POSE, "1 2 3 0 0 0", "pose");
    std::stringstream ss(c.text);
    LogCapture log(k_logPattern);
    EXPECT_EQ(p->loadStreamData(ss), QZV_FAULT) << c.text;
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_EQ(toText(*p), "1 2 3 0 0 0");
    auto fresh = makeParam(ParamType::POSE);
    // The first stream has already been read, so the check on a pose without data needs a stream
    // of its own.
    std::stringstream s2(c.text);
    EXPECT_EQ(fresh->loadStreamData(s2), QZV_FAULT);
    EXPECT_FALSE(fresh->m_hasData);
  }
}

TEST(ParamCoordText, TypeAndReferenceName) {
  // A coordinate is written as the six pose numbers, then the type word, then the reference name.
  auto c = fromText(ParamType::COORD, "0 0 0 0 0 0 WORLD WORLD_ORIGIN");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(valueOf<QzvCoordinate>(*c).coordType, CoordinateType::WORLD);
  EXPECT_EQ(toText(*c), "0 0 0 0 0 0 WORLD WORLD_ORIGIN");
  // A reference name with a blank comes back as its first word.
  EXPECT_EQ(valueOf<QzvCoordinate>(*fromText(ParamType::COORD, "0 0 0 0 0 0 USER my frame")).coordRef, "my");

  struct Case {
    const char* text;
    const char* message;
  };
  // Type words are matched with their case, so "world" is refused. UNKNOWN is refused too,
  // although it is the value a fresh coordinate holds.
  const Case cases[] = {
      {"0 0 0 0 0 0", "parameter [c] didn't specify the coordinate"},
      {"0 0 0 0 0 0 UNKNOWN X", "cannot find the coordinate type [UNKNOWN]"},
      {"0 0 0 0 0 0 world X", "cannot find the coordinate type [world]"},
      {"0 0 0 0 0 0 CAMERA", "parameter [c] didn't specify the coordinate name"},
      {"0 0 0 0 0 0 CAMERA ", "parameter [c] didn't specify the coordinate name"},
      {"0 0 0 WORLD X", "parameter [c] needs six numbers"},
  };
  for (const Case& k : cases) {
    auto p = makeParam(ParamType::COORD, "c");
    std::stringstream ss(k.text);
    LogCapture log(k_logPattern);
    EXPECT_EQ(p->loadStreamData(ss), QZV_FAULT) << k.text;
    EXPECT_TRUE(log.contains(k.message)) << log.text();
    EXPECT_FALSE(p->m_hasData);
    // Nothing from a refused text may be kept. In the CAMERA rows the numbers and the type are
    // valid, yet the type stays UNKNOWN because the name is missing.
    EXPECT_EQ(static_cast<ParamCoord*>(p.get())->m_data.coordType, CoordinateType::UNKNOWN);
    EXPECT_EQ(static_cast<ParamCoord*>(p.get())->m_data.coordRef, "UNKNOWN");
  }
}

TEST(ParamPoseElements, PositionsAndAnglesInDegrees) {
  auto p = withValue(ParamType::POSE, frameZyxDeg(1, 2, 3, 30, 20, 10), "pose");
  auto out = makeParam(ParamType::DOUBLE);
  // Index order is x, y, z and then the angles about X, Y, Z, so the helper's 30, 20, 10 come back
  // as 10, 20, 30.
  const double expected[] = {1, 2, 3, 10, 20, 30};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(p->getElt(withValue(ParamType::INT, i).get(), out.get()), QZV_OK);
    EXPECT_NEAR(valueOf<double>(*out), expected[i], 1e-9) << i;
  }
  // The two indices directly outside the valid range 0 to 5.
  for (int bad : {-1, 6}) {
    LogCapture log(k_logPattern);
    EXPECT_EQ(p->getElt(withValue(ParamType::INT, bad).get(), out.get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("index is out of range in paramter [pose]"));
    // getElt() and setElt() have separate report texts; clearing makes sure the second one comes
    // from the setter.
    log.clear();
    EXPECT_EQ(p->setElt(withValue(ParamType::INT, bad).get(), withValue(ParamType::DOUBLE, 1.0).get()), QZV_FAULT);
    EXPECT_TRUE(log.contains("index is out of range in parameter [pose]"));
  }
  auto id = makeParam(ParamType::POSE);
  // Index 5 is the angle about Z, which is the last number in the text.
  ASSERT_EQ(id->setElt(withValue(ParamType::INT, 5).get(), withValue(ParamType::DOUBLE, 45.0).get()), QZV_OK);
  EXPECT_FALSE(id->m_hasData);  // element writes leave the data flag alone
  // The flag is set by hand before the pose is written as text, since the element write did not
  // set it.
  id->m_hasData = true;
  EXPECT_EQ(toText(*id), "0 0 0 0 0 45");
  // An INT value is accepted for a component that is stored as a real number.
  ASSERT_EQ(id->setElt(withValue(ParamType::INT, 0).get(), withValue(ParamType::INT, 2).get()), QZV_OK);
  EXPECT_EQ(toText(*id), "2 0 0 0 0 45");
}

TEST(ParamPoseGeometry, OperationsOnPosesAndCoordinates) {
  // Quarter turn about Z at (1, 0, 0). The expected results below follow from this pose and the
  // next one, a 30 degree turn at (0, 2, 0).
  const QzvFrame t = frameZyxDeg(1, 0, 0, 90, 0, 0);
  const QzvFrame o = frameZyxDeg(0, 2, 0, 30, 0, 0);
  auto pt = withValue(ParamType::POSE, t), po = withValue(ParamType::POSE, o);
  auto res = makeParam(ParamType::POSE);

  ASSERT_EQ(pt->add(po.get(), res.get()), QZV_OK);
  EXPECT_EQ(toText(*res), "1 2 0 0 0 90");  // positions added, rotation and stored angles of the receiver
  ASSERT_EQ(pt->subtract(po.get(), res.get()), QZV_OK);
  EXPECT_EQ(toText(*res), "1 -2 0 0 0 90");
  ASSERT_EQ(pt->multiply(po.get(), res.get()), QZV_OK);
  // Frame composition: the quarter turn takes (0, 2, 0) to (-2, 0, 0), adding (1, 0, 0) gives (-1,
  // 0, 0), and the angles sum to 90 + 30 = 120.
  EXPECT_TRUE(valueOf<QzvFrame>(*res).isEqual(frameZyxDeg(-1, 0, 0, 120, 0, 0), 1e-12, 1e-12));
  EXPECT_NEAR(valueOf<QzvFrame>(*res).getUserEulerAngleZYX()[0], 120, 1e-9);  // angles derived from the product
  ASSERT_EQ(pt->inversion(res.get()), QZV_OK);
  // The inverse position is the negated position turned back by 90 degrees: (1, 0, 0) turns to (0,
  // -1, 0), and the sign change gives (0, 1, 0).
  EXPECT_TRUE(valueOf<QzvFrame>(*res).isEqual(frameZyxDeg(0, 1, 0, -90, 0, 0), 1e-12, 1e-12));
  ASSERT_EQ(pt->transOffset(po.get(), res.get()), QZV_OK);
  // The offset is carried over into the receiver's frame: t * o * t^-1 keeps the 30 degree turn
  // but moves the position to about (-1.866, -0.5, 0). With an identity receiver the offset comes
  // back unchanged, as checked next.
  EXPECT_TRUE(valueOf<QzvFrame>(*res).isEqual(t * o * t.inverse(), 1e-12, 1e-12));
  auto ident = withValue(ParamType::POSE, QzvFrame());
  ASSERT_EQ(ident->transOffset(po.get(), res.get()), QZV_OK);
  EXPECT_TRUE(valueOf<QzvFrame>(*res).isEqual(o, 1e-12, 1e-12));

  auto d = makeParam(ParamType::DOUBLE);
  auto a0 = withValue(ParamType::POSE, frameZyxDeg(0, 0, 0, 0, 0, 0));
  auto a1 = withValue(ParamType::POSE, frameZyxDeg(3, 4, 0, 0, 0, 0));
  ASSERT_EQ(a0->posDistance(a1.get(), d.get()), QZV_OK);
  EXPECT_DOUBLE_EQ(valueOf<double>(*d), 5.0);
  ASSERT_EQ(pt->quatDistance(pt.get(), d.get()), QZV_OK);
  EXPECT_NEAR(valueOf<double>(*d), 0.0, 1e-12);
  ASSERT_EQ(pt->quatDistance(po.get(), d.get()), QZV_OK);
  // The rotations are 60 degrees apart, so |q1 - q2| = 2 * sin(15 deg), about 0.518, and the
  // reported distance is twice that, about 1.035.
  EXPECT_NEAR(valueOf<double>(*d), 2 * 2 * std::sin(60.0 * k_deg2rad / 4), 1e-12);  // 2*|q1 - q2| for 60 deg

  // Coordinates: the result keeps the receiver's type and reference name.
  QzvCoordinate ca{t, CoordinateType::USER, "u1"}, cb{o, CoordinateType::CAMERA, "CAMERA0"};
  auto pa = withValue(ParamType::COORD, ca), pb = withValue(ParamType::COORD, cb);
  auto cr = makeParam(ParamType::COORD);
  ASSERT_EQ(pa->add(pb.get(), cr.get()), QZV_OK);
  EXPECT_EQ(toText(*cr), "1 2 0 0 0 90 USER u1");
  ASSERT_EQ(pa->multiply(pb.get(), cr.get()), QZV_OK);
  EXPECT_EQ(valueOf<QzvCoordinate>(*cr).coordRef, "u1");
  ASSERT_EQ(pa->inversion(cr.get()), QZV_OK);
  EXPECT_EQ(valueOf<QzvCoordinate>(*cr).coordType, CoordinateType::USER);
  ASSERT_EQ(pa->posDistance(pb.get(), d.get()), QZV_OK);
  // Only the positions count: (1, 0, 0) and (0, 2, 0) are sqrt(1 + 4) apart, whatever the types
  // and reference names.
  EXPECT_DOUBLE_EQ(valueOf<double>(*d), std::sqrt(5.0));

  // Missing data and kinds that do not fit.
  LogCapture log(k_logPattern);
  auto none = makeParam(ParamType::POSE, "none");
  EXPECT_EQ(pt->multiply(none.get(), res.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("parameter [none] has no data"));
  // A COORD operand is refused by a POSE receiver, although it also holds a frame.
  EXPECT_EQ(pt->multiply(pa.get(), res.get()), QZV_FAULT);
  // The distance is a single number, so a POSE cannot receive it.
  EXPECT_EQ(pt->posDistance(po.get(), res.get()), QZV_FAULT);
  EXPECT_EQ(pt->inversion(nullptr), QZV_FAULT);
}

TEST(ParamPoseArrays, LoadAndElements) {
  auto a = fromText(ParamType::ARRAY_POSE, "0 0 0 0 0 0 1 2 3 10 20 30 word", "arr");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getArraySize(), 2);  // a word that is not a number ends the list
  auto empty = fromText(ParamType::ARRAY_POSE, "");
  ASSERT_NE(empty, nullptr);
  // An empty text is a valid list of no poses, unlike for a single POSE, where it is refused.
  EXPECT_EQ(empty->getArraySize(), 0);
  {
    // A pose cut short is refused; the array stays as it was.
    std::stringstream ss("1 2 3 4 5 6 7 8");
    LogCapture log(k_logPattern);
    // Eight numbers make one whole pose and two spare ones. The load is refused as a whole and
    // does not keep the first pose.
    EXPECT_EQ(a->loadStreamData(ss), QZV_FAULT);
    EXPECT_EQ(a->getArraySize(), 2);
  }
  auto pose = withValue(ParamType::POSE, frameZyxDeg(5, 5, 5, 0, 0, 0));
  LogCapture log(k_logPattern);
  // Inserting at the index equal to the size is refused, so insertElt() cannot append: with two
  // poses the valid indices are 0 and 1.
  EXPECT_EQ(a->insertElt(withValue(ParamType::INT, 2).get(), pose.get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("index is out of range in parameter [arr]"));
  ASSERT_EQ(a->insertElt(withValue(ParamType::INT, 1).get(), pose.get()), QZV_OK);
  auto out = makeParam(ParamType::POSE);
  ASSERT_EQ(a->getElt(withValue(ParamType::INT, 1).get(), out.get()), QZV_OK);
  // The inserted pose is now found at the index that was given.
  EXPECT_TRUE(out->equalTo(pose.get()));
  // The result must be of the element's kind. The temporary parameter lives until the end of the
  // full expression, so its raw pointer is valid during the call.
  EXPECT_EQ(a->getElt(withValue(ParamType::INT, 1).get(), makeParam(ParamType::COORD).get()), QZV_FAULT);

  auto c = fromText(ParamType::ARRAY_COORD, "0 0 0 0 0 0 WORLD WORLD_ORIGIN", "carr");
  ASSERT_NE(c, nullptr);
  log.clear();
  EXPECT_EQ(c->getElt(withValue(ParamType::INT, 1).get(), makeParam(ParamType::COORD).get()), QZV_FAULT);
  EXPECT_TRUE(log.contains("index is out of range in paramter [carr]"));
  std::stringstream bad("0 0 0 0 0 0 WORLD WORLD_ORIGIN 1 1 1 0 0 0 NOPE X");
  // One unknown type word refuses the text, even though the first coordinate in it is complete.
  EXPECT_EQ(c->loadStreamData(bad), QZV_FAULT);
  EXPECT_EQ(c->getArraySize(), 1);
}

}  // namespace
}  // namespace qzv
