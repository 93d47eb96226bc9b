#pragma once
// The reporting object of the cyclic path's rate limit. On the cyclic path
// (CyclicReportScope) the error, warning and info reports are limited per
// reporting object and site: the first goes out at once, then at most one per
// k_cyclicReportIntervalS, the next one saying how many were held back. The
// reporting object is the one a CyclicReporterScope names (a primitive while the
// cycle runs it), so two primitives reporting from the same line are limited
// apart and one never hides the other's report. Reports made outside any
// CyclicReporterScope share the limit of their site.
//
//   const qzv::CyclicReporterScope reporter(pt);   // around the primitive's entry
//   st = pt->enter(states, cmds);
#include "QzvStatus.h"

namespace qzv {

// Names the object (a primitive, a plan) on whose behalf the calling thread
// reports while it lives; scopes nest and the innermost names the reporter.
// Neither allocates nor locks.
class CyclicReporterScope {
public:
  explicit CyclicReporterScope(const void* reporter);
  ~CyclicReporterScope();
  CyclicReporterScope(const CyclicReporterScope&) = delete;
  CyclicReporterScope& operator=(const CyclicReporterScope&) = delete;

private:
  const void* m_previous;
};

}  // namespace qzv

namespace qzv::detail {

// The decision of cyclicReportDue (QzvStatus.h) at the steady-clock time nowNs
// (nanoseconds since the clock's epoch); cyclicReportDue takes the clock's present time.
bool cyclicReportDueAt(const void* site, int line, std::int64_t nowNs, std::uint32_t* heldBack);

}  // namespace qzv::detail
