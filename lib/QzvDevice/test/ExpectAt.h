#pragma once
// A check of the device tests on frames, process images and register blocks:
// the entries at the given positions hold the given values.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace qzv::test {

// seq[i] == value for every (i, value) of `want`.
template <typename Seq>
void expectAt(const Seq& seq, std::initializer_list<std::pair<std::size_t, long>> want) {
  for (const auto& [i, value] : want) EXPECT_EQ(static_cast<long>(seq[i]), value) << "at " << i;
}

}  // namespace qzv::test
