// Start-up load of the repository's sample configuration tree: the main
// configuration file and every file it leads to, into the robot data, the
// simulator's graphics data and the primitive specification set.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "QzvFileSystem.h"
#include "QzvLogger.h"
#include "QzvParser.h"
#include "QzvParserSettings.h"
#include "QzvTestTmp.h"

namespace {

using namespace qzv;

const std::string k_sampleDir = QZV_SAMPLE_CONFIG_DIR;

void BM_LoadSampleTree(benchmark::State& state) {
    const std::string scratch = test::makeTempDir("bench_loader") + "/";
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_WARN);
    parser::QzvParserSettings settings;
    settings.programsDir = k_sampleDir;
    settings.firmwareVersionFile = scratch + "firmware.info";
    std::ofstream(settings.firmwareVersionFile) << "armdriver_version :1.0.0\n";
    parser::setParserSettings(settings);
    for (auto _ : state) {
        QzvGraphicsData graphics;
        QzvRobotData robot;
        PtParamsSet pts;
        QzvParser loader;   // reads the calibration files with the calibration library
        if (loader.readConfigFile(k_sampleDir + "specs/", "zarnikConfig.xml", &graphics, &robot, &pts) != QZV_OK) {
            state.SkipWithError("the sample tree did not load");
            break;
        }
        benchmark::DoNotOptimize(robot.links.data());
    }
    parser::setParserSettings(parser::QzvParserSettings{});
    (void)filesystem::_RemovePath(scratch);
}
BENCHMARK(BM_LoadSampleTree)->Unit(benchmark::kMillisecond);

}  // namespace
