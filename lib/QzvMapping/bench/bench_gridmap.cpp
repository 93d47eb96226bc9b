/*
 * Times writing and loading one freshly initialised map through in-memory string streams. Both
 * benchmarks build the source map outside the timed loop and give up with an error mark if the map
 * reports a fault. DoNotOptimize keeps each result in use so that the compiler cannot drop the
 * work.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "GridMap.h"

namespace {

// Start-up map: 51 x 51 x 51 voxels of 0.02 m.
void BM_GridMapWrite(benchmark::State& state) {
    qzv::GridMap map;
    if (map.init({}, 51, 51, 51, 0.02) != QZV_OK) {
        state.SkipWithError("map init failed");
        return;
    }
    for (auto _ : state) {
        std::ostringstream out;
        if (map.writeToStream(out) != QZV_OK) {
            state.SkipWithError("write failed");
            break;
        }
        benchmark::DoNotOptimize(out.tellp());
    }
    // Counts the 8-byte voxel records: 51 * 51 * 51 = 132651 voxels, so 1061208 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(map.voxels.size()) * 8);
}
BENCHMARK(BM_GridMapWrite);

void BM_GridMapLoad(benchmark::State& state) {
    qzv::GridMap map;
    std::ostringstream out;
    if (map.init({}, 51, 51, 51, 0.02) != QZV_OK || map.writeToStream(out) != QZV_OK) {
        state.SkipWithError("map set-up failed");
        return;
    }
    const std::string bytes = out.str();
    for (auto _ : state) {
        std::istringstream in(bytes);
        qzv::GridMap loaded;
        if (loaded.loadFromStream(in) != QZV_OK) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loaded.voxels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_GridMapLoad);

}  // namespace
