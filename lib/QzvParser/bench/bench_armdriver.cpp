// Reading and writing a full arm driver parameter set: the seven scrambled
// joint parameter files and the safety functions file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "QzvFileSystem.h"
#include "QzvLogger.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvTestTmp.h"
#include "QzvValueScrambler.h"

namespace {

using namespace qzv;
using namespace qzv::parser;

// Binary mode matters for the scrambled files, whose bytes must reach the disk unchanged.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Four torque sensor entries, 60 filler entries and a serial number. The filler values depend on
// the joint: param_10 is 30 for joint 3.
std::string jointXml(int j) {
    std::string s = "<?xml version=\"1.0\"?>\n<slave>\n  <sdo_address Index=\"0x3000\">\n";
    s += "    <sdo Name=\"torque_sensor_gain_a\" Value=\"123\"/>\n    <sdo Name=\"torque_sensor_gain_b\" Value=\"7\"/>\n";
    s += "    <sdo Name=\"torque_sensor_offset_a\" Value=\"1000\"/>\n    <sdo Name=\"torque_sensor_offset_b\" Value=\"2000\"/>\n";
    for (int k = 0; k < 60; ++k) s += "    <sdo Name=\"param_" + std::to_string(k) + "\" Value=\"" + std::to_string(k * j) + "\"/>\n";
    return s + "  </sdo_address>\n  <non_sdo Name=\"serial_number\" Value=\"JSN" + std::to_string(j) + "\"/>\n</slave>\n";
}

// Builds 97 sdo entries: 3 configuration values, 42 joint limits, 8 orientation values, 32 plane
// coefficients and 12 speed and force limits. The three gravity values follow as non_sdo.
std::string safetyXml() {
    std::string s = "<?xml version=\"1.0\" ?><slave><sdo_address Index=\"0x2000\">";
    auto add = [&s](const std::string& n, const std::string& v) { s += "<sdo Name=\"" + n + "\" Value=\"" + v + "\"/>"; };
    add("input_configuration", "3");
    add("plane_configuration", "17");
    add("plane_activation", "255");
    for (int j = 1; j <= 7; ++j) {
        const std::string n = std::to_string(j);
        for (const char* f : {"link%_min_position", "link%_max_position", "motor%_max_reduced_speed",
                              "motor%_max_normal_speed", "link%_torque_limit", "motor%_current_limit"}) {
            std::string name(f);
            // The percent sign is the place of the joint number, so link%_min_position becomes
            // link4_min_position for joint 4. Each name in the list needs one, as the result of
            // find is used directly.
            name.replace(name.find('%'), 1, n);
            add(name, "1.5");
        }
    }
    for (int i = 1; i <= 3; ++i) {
        add("orientation_x" + std::to_string(i), "0.5");
        add("orientation_z" + std::to_string(i), "0.5");
    }
    add("orientation_xtol", "0.1");
    add("orientation_ztol", "0.1");
    for (int k = 1; k <= 8; ++k) {
        for (const char* c : {"_a", "_b", "_c", "_d"}) add("safety_plane" + std::to_string(k) + c, "0.25");
    }
    for (const char* m : {"normal", "reduced"}) {
        for (const char* w : {"linear_speed", "angular_speed", "power", "momentum", "tcp_force", "tcp_torque"}) {
            add(std::string("max_") + m + "_" + w, "7.5");
        }
    }
    // The address block closes before the gravity entries, which are children of slave itself.
    s += "</sdo_address>";
    for (const char* g : {"gravity_x", "gravity_y", "gravity_z"}) s += std::string("<non_sdo Name=\"") + g + "\" Value=\"0\"/>";
    return s + "</slave>";
}

// Owns a temporary folder with a full set of files for as long as a benchmark runs. Constructing
// it is costly next to one read, so the benchmarks do it once, outside the timed loop.
struct ParameterSet {
    ParameterSet() : dir(qzv::test::makeTempDir("bench_armdriver") + "/") {
        std::string params = "<arm_driver_param>";
        for (int j = 1; j <= 7; ++j) {
            // The parameter file names the joint files without a folder, while joints keeps the
            // full paths that _UpdateJntParams is given.
            const std::string name = "joint" + std::to_string(j) + ".bin";
            // Only the joint files are scrambled; the parameter file and the safety file are plain
            // XML.
            writeText(dir + name, zarnik::encryption::encode(jointXml(j), zarnik::encryption::getKey()));
            params += "<joint_" + std::to_string(j) + "_param_file>" + name + "</joint_" + std::to_string(j) + "_param_file>";
            joints.push_back(dir + name);
        }
        params += "<safety_functions_param_file>safety.xml</safety_functions_param_file></arm_driver_param>";
        writeText(dir + "arm_driver_param.xml", params);
        writeText(dir + "safety.xml", safetyXml());
    }
    // A destructor has no way to report a failed removal, so the result is dropped.
    ~ParameterSet() { (void)qzv::filesystem::_RemovePath(dir); }
    std::string dir;
    std::vector<std::string> joints;
};

// Times both reads together: the joint parameters found through the parameter file, and the safety
// file.
void BM_ReadArmDriverParameterSet(benchmark::State& state) {
    ParameterSet set;
    std::vector<SysJointParam> joints;
    QzvSafetyParams safety;
    for (auto _ : state) {
        if (arm_driver2::_GetSystemJntParams(set.dir + "arm_driver_param.xml", &joints) != QZV_OK ||
            arm_driver2::_GetSafetyFunctionParams(set.dir + "safety.xml", &safety) != QZV_OK) {
            // SkipWithError does not leave the loop by itself, so the break has to follow.
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(joints.data());
    }
}
BENCHMARK(BM_ReadArmDriverParameterSet)->Unit(benchmark::kMicrosecond);

// The records are first read from the set, so the timed writes start from complete values that
// belong to these files.
void BM_WriteArmDriverParameterSet(benchmark::State& state) {
    ParameterSet set;
    std::vector<SysJointParam> joints;
    QzvSafetyParams safety;
    if (arm_driver2::_GetSystemJntParams(set.dir + "arm_driver_param.xml", &joints) != QZV_OK ||
        arm_driver2::_GetSafetyFunctionParams(set.dir + "safety.xml", &safety) != QZV_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::uint16_t offset = 0;
    for (auto _ : state) {
        // Each joint gets a new offset in each round, 1 to 7 and then 8 to 14, so the joint
        // content written differs from the round before. The 16-bit counter wraps to 0 after
        // 65535.
        for (SysJointParam& j : joints) j.torqueSensorOffsetA = ++offset;
        if (arm_driver2::_UpdateJntParams(set.joints, joints) != QZV_OK ||
            arm_driver2::_UpdateSafetyFunctionParams(set.dir + "safety.xml", safety) != QZV_OK) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteArmDriverParameterSet)->Unit(benchmark::kMillisecond);

// The scrambler alone over a joint-file-sized document, both directions.
void BM_ScrambleJointDocument(benchmark::State& state) {
    const std::string text = jointXml(3);
    // The key is fetched before the loop, so its cost is not part of the measurement.
    const std::string key = zarnik::encryption::getKey();
    for (auto _ : state) {
        const std::string s = zarnik::encryption::encode(text, key);
        benchmark::DoNotOptimize(zarnik::encryption::decrypt(s, key));
    }
    // The text is counted once per round although it passes through both directions, so the
    // reported rate is that of a whole round trip.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScrambleJointDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
