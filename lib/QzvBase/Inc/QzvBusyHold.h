#pragma once
// What a queued job holds of the record it works on: the record's `busy` flag is cleared
// (release) when the job is destroyed, whether it ran or the pool dropped it, so the
// cycle that filled the record may fill it again. Move-only; one pointer, so a job
// closure holding it stays in place. `OnRelease` (if given) is called with the record
// just before the flag is cleared.
//
// SharedBusyHold does the same for a record that its owner may not outlive the job by
// (the owner can be destroyed while the job still waits in the pool): it also keeps the
// record alive until the job is gone.
//
// CountedHold is for a record that several queued jobs may hold at once: the record's
// `holders` counts them. Holds are made on the owner's thread only; the owner may use the
// record again once `holders` reads 0 (acquire), which the release of the last hold, run
// or dropped, synchronises with. It keeps the record alive until the last hold is gone.
#include <atomic>
#include <memory>
#include <utility>

namespace qzv {

struct NothingOnRelease {
  template <class Record>
  void operator()(Record&) const noexcept {}
};

template <class Record, class OnRelease = NothingOnRelease>
class BusyHold {
public:
  explicit BusyHold(Record* record) noexcept : m_record(record) {}
  BusyHold(BusyHold&& o) noexcept : m_record(o.m_record) { o.m_record = nullptr; }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  BusyHold& operator=(BusyHold&&) = delete;
  ~BusyHold() {
    if (m_record == nullptr) return;
    OnRelease{}(*m_record);
    m_record->busy.store(false, std::memory_order_release);
  }
  Record& operator*() const noexcept { return *m_record; }

private:
  Record* m_record;
};

template <class Record, class OnRelease = NothingOnRelease>
class SharedBusyHold {
public:
  explicit SharedBusyHold(std::shared_ptr<Record> record) noexcept : m_record(std::move(record)) {}
  SharedBusyHold(SharedBusyHold&& o) noexcept = default;  // leaves `o` empty
  SharedBusyHold(const SharedBusyHold&) = delete;
  SharedBusyHold& operator=(const SharedBusyHold&) = delete;
  SharedBusyHold& operator=(SharedBusyHold&&) = delete;
  ~SharedBusyHold() {
    if (m_record == nullptr) return;
    OnRelease{}(*m_record);
    m_record->busy.store(false, std::memory_order_release);
  }
  Record& operator*() const noexcept { return *m_record; }

private:
  std::shared_ptr<Record> m_record;
};

template <class Record>
class CountedHold {
public:
  explicit CountedHold(std::shared_ptr<Record> record) noexcept : m_record(std::move(record)) {
    m_record->holders.fetch_add(1, std::memory_order_relaxed);
  }
  CountedHold(CountedHold&& o) noexcept = default;  // leaves `o` empty
  CountedHold(const CountedHold&) = delete;
  CountedHold& operator=(const CountedHold&) = delete;
  CountedHold& operator=(CountedHold&&) = delete;
  ~CountedHold() {
    if (m_record != nullptr) m_record->holders.fetch_sub(1, std::memory_order_release);
  }
  Record& operator*() const noexcept { return *m_record; }
  Record* operator->() const noexcept { return m_record.get(); }

private:
  std::shared_ptr<Record> m_record;
};

}  // namespace qzv
