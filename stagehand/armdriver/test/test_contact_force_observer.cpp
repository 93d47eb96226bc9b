// Contact force observer: the tool's load removed from the sensed wrench.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "QzvAllocCounter.h"
#include "contact_force_observer.h"

namespace zarnik::arm_driver {
namespace {

using Part = ContactForceObserver::MassProperties;

// Angular acceleration defaults to zero, so a sample without it brings no rotational inertia term
// into the expected wrench.
ForceAccel Sample(const Eigen::Vector3f& f, const Eigen::Vector3f& t, const Eigen::Vector3f& a,
                  const Eigen::Vector3f& alpha = Eigen::Vector3f::Zero()) {
  ForceAccel s;
  s.force = f;
  s.torque = t;
  s.linear_acceleration = a;
  s.angular_acceleration = alpha;
  return s;
}

TEST(ContactForceObserver, FreshObserverPassesTheSampleThrough) {
  ContactForceObserver o;
  EXPECT_TRUE(o.accel_to_load().isZero());
  const ForceAccel s = Sample({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0.1f, 0.2f, 0.3f});
  o.Update(s);
  // With no tool part and no frames set, both results must equal the raw sample.
  for (const ForceAccel* r : {&o.Contact(), &o.ToolBase()}) {
    EXPECT_TRUE(r->force.isApprox(s.force));
    EXPECT_TRUE(r->torque.isApprox(s.torque));
    EXPECT_TRUE(r->linear_acceleration.isApprox(s.linear_acceleration));
    EXPECT_TRUE(r->angular_acceleration.isApprox(s.angular_acceleration));
  }
}

TEST(ContactForceObserver, StaticLoadOfTheToolGivesZeroContactWrench) {
  ContactForceObserver o;
  Part p;
  p.mass = 1.7f;
  p.com = Eigen::Vector3f(0.02f, -0.01f, 0.12f);
  o.AddToolMassProperties("gripper", p);
  const Eigen::Vector3f g(0.0f, 0.0f, -9.81f);
  // The accelerometer of a tool at rest reads -g, so the force m g and the added m a cancel: in z,
  // -16.677 N + 1.7 * 9.81 = 0. The torque c x m g cancels against m c x a in the same way.
  o.Update(Sample(p.mass * g, p.com.cross(p.mass * g), -g));
  EXPECT_LT(o.Contact().force.norm(), 1e-5f);
  EXPECT_LT(o.Contact().torque.norm(), 1e-5f);
  // A general sample: contact force f + m a, torque tau + m c x a.
  const Eigen::Vector3f f(1, -2, 0.5f), tau(0.1f, 0.2f, -0.3f), a(0.3f, 9.0f, -1.0f);
  o.Update(Sample(f, tau, a));
  EXPECT_TRUE(o.Contact().force.isApprox(f + p.mass * a, 1e-5f));
  EXPECT_TRUE(o.Contact().torque.isApprox(tau + p.mass * p.com.cross(a), 1e-5f));
}

TEST(ContactForceObserver, ParallelAxisTotalAndPartBookkeeping) {
  ContactForceObserver o;
  Part p;
  p.mass = 2.0f;
  p.com = Eigen::Vector3f(0.3f, 0, 0);
  o.AddToolMassProperties("left", p);
  // Only the centre of mass changes; the mass of 2 kg carries over from the left part.
  p.com = Eigen::Vector3f(-0.3f, 0, 0);
  o.AddToolMassProperties("right", p);
  EXPECT_TRUE(o.Total().com.isZero(1e-7f));
  // Both offsets lie along x, so they add nothing about that axis. About y and z each part adds 2
  // * 0.3^2 = 0.18, 0.36 in total.
  EXPECT_NEAR(o.Total().inertia(0, 0), 0.0f, 1e-6f);
  EXPECT_NEAR(o.Total().inertia(1, 1), 2 * 2.0f * 0.09f, 1e-5f);
  EXPECT_NEAR(o.Total().inertia(2, 2), 2 * 2.0f * 0.09f, 1e-5f);
  p.mass = 1.0f;
  // A name already in use replaces its part, so the total is 2 + 1 = 3 kg and not 5.
  o.AddToolMassProperties("right", p);  // replaced
  EXPECT_NEAR(o.Total().mass, 3.0f, 1e-6f);
  o.RemoveToolMassProperties("none");  // warned, nothing changes
  EXPECT_NEAR(o.Total().mass, 3.0f, 1e-6f);
}

TEST(ContactForceObserver, TareOfASampleZeroesItsContactWrench) {
  ContactForceObserver o;
  Part p;
  p.mass = 0.8f;
  p.com = Eigen::Vector3f(0.0f, 0.05f, 0.1f);
  p.inertia = Eigen::Vector3f(0.01f, 0.02f, 0.03f).asDiagonal();
  o.AddToolMassProperties("tool", p);
  o.SetForceTorqueSensorFrame(Eigen::Vector3f(0, 0, 0.02f),
                              Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitZ()).toRotationMatrix());
  o.SetToolContactFrame(Eigen::Vector3f(0, 0, 0.2f), Eigen::Matrix3f::Identity());
  const ForceAccel s = Sample({3, -1, 7}, {0.2f, 0.1f, -0.4f}, {0.5f, -0.2f, 9.7f}, {0.3f, -0.1f, 0.2f});
  // The tare is taken after the tool and both frames are set, so it covers the same load and
  // transforms as the update that follows. The sample has angular acceleration, which brings the
  // tool's inertia into the torque too.
  o.SetTare(s);
  o.Update(s);
  EXPECT_LT(o.Contact().force.norm(), 1e-4f);
  EXPECT_LT(o.Contact().torque.norm(), 1e-4f);
}

TEST(ContactForceObserver, UpdateAllocatesNothing) {
  ContactForceObserver o;
  Part p;
  p.mass = 1.0f;
  o.AddToolMassProperties("tool", p);
  const ForceAccel s = Sample({1, 2, 3}, {0, 0, 0}, {0, 0, 9.81f});
  // One update runs before the counter exists, so set-up and first-call work stay out of the
  // count.
  o.Update(s);
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 100; ++i) o.Update(s);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace zarnik::arm_driver
