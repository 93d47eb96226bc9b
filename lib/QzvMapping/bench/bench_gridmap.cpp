#include <benchmark/benchmark.h>

#include <sstream>

#include "GridMap.h"

namespace {

// Start-up map: 51 x 51 x 51 voxels of 0.02 m.
void BM_GridMapWrite(benchmark::State& state) {
    qzv::GridMap map;
    map.init({}, 51, 51, 51, 0.02);
    for (auto _ : state) {
        std::ostringstream out;
        map.writeToStream(out);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(map.voxels.size()) * 8);
}
BENCHMARK(BM_GridMapWrite);

void BM_GridMapLoad(benchmark::State& state) {
    qzv::GridMap map;
    map.init({}, 51, 51, 51, 0.02);
    std::ostringstream out;
    map.writeToStream(out);
    const std::string bytes = out.str();
    for (auto _ : state) {
        std::istringstream in(bytes);
        qzv::GridMap loaded;
        benchmark::DoNotOptimize(loaded.loadFromStream(in));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_GridMapLoad);

}  // namespace
