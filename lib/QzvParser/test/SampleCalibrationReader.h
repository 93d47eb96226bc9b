/*
 * Answers the calibration questions of the configuration loader by searching the text of a file
 * with regular expressions and substring counts. Each method reads the whole file, takes either
 * real values or just the number of entries, and reports failure through fail. Where only the
 * number is taken, the results are zero or default entries, so they have the right length but
 * carry no calibration.
 */
#pragma once
// Reads the few fields the configuration loader uses from the protobuf text of
// the sample tree's calibration result files (one entry per block of the
// repeated field). It stands in for the calibration library in the tests and
// the benchmark of this library; it is no general reader of those files.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QzvCalibrationReader.h"

namespace qzv::test {

inline std::string sampleDir() { return QZV_SAMPLE_CONFIG_DIR; }

class SampleCalibrationReader : public QzvCalibrationReader {
public:
    // The parent link name is required. The position is optional: without a match the caller's
    // pose stays as it was. A rotation is not read in either case.
    QzvSt readCamera(const std::string& path, std::string* link, QzvFrame* pose) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("parent_link_name: \"([^\"]*)\""))) return fail(path);
        *link = m[1];
        // The pattern wants the three coordinates in one block, in the order x, y, z, with single
        // spaces between them.
        if (std::regex_search(text, m, std::regex("pos \\{ x: (\\S+) y: (\\S+) z: (\\S+) \\}"))) {
            pose->m_pos = Eigen::Vector3d(std::stod(m[1]), std::stod(m[2]), std::stod(m[3]));
        }
        return QZV_OK;
    }
    // Only the length is real: three "values:" entries give a vector of three zeros.
    QzvSt readJointTorqueSensorOffsets(const std::string& path, Eigen::VectorXd* offsets) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        *offsets = Eigen::VectorXd::Zero(count(text, "values:"));
        return QZV_OK;
    }
    // assign replaces what the caller had, so an earlier, longer result leaves nothing behind.
    QzvSt readKinematics(const std::string& path, std::vector<QzvFrame>* deltas) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        deltas->assign(count(text, "joint_deltas {"), QzvFrame());
        return QZV_OK;
    }
    QzvSt readLinkEncoder(const std::string& path, std::vector<SineFitParams>* params) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        params->assign(count(text, "sine_parameters {"), SineFitParams{});
        return QZV_OK;
    }
    // A file without a version still succeeds and gives 0.0. The link entries are default ones,
    // one per link_dynamics block.
    QzvSt readDynamics(const std::string& path, double* version, std::vector<QzvCaliLinkDynamics>* links) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        std::smatch m;
        *version = std::regex_search(text, m, std::regex("version: (\\S+)")) ? std::stod(m[1]) : 0.0;
        links->assign(count(text, "link_dynamics {"), QzvCaliLinkDynamics{});
        return QZV_OK;
    }
    QzvSt readJointTorqueAnalysis(const std::string& path, std::vector<QzvCaliJointFriction>* results) const override {
        std::string text;
        if (!read(path, &text)) return fail(path);
        results->clear();
        // Damping and friction count only as a pair, with nothing but white space between them; a
        // lone value gives no entry.
        const std::regex block("dampingCoefficient: (\\S+)\\s+CoulombFriction: (\\S+)");
        // The iterator refers to text and block while it runs, so both have to be named objects
        // that outlive the loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
            results->push_back({std::stod((*it)[1]), std::stod((*it)[2])});
        }
        return QZV_OK;
    }

private:
    static bool read(const std::string& path, std::string* text) {
        // Text mode, with the whole content taken at once, so the searches can match across line
        // ends.
        std::ifstream in(path);
        if (!in) return false;
        std::ostringstream ss;
        ss << in.rdbuf();
        *text = ss.str();
        return true;
    }
    // Counts plain occurrences, not fields. The callers therefore put the colon or the opening
    // brace into the key, which keeps it from matching the bare word elsewhere.
    static int count(const std::string& text, const std::string& key) {
        int n = 0;
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
        return n;
    }
    // Logs the path and returns the status in one expression, so a reader can leave with a single
    // return.
    static QzvSt fail(const std::string& path) {
        return _QZV_ERROR(QZV_FAULT, "failed to open calibration file [{:s}]", path);
    }
};

}  // namespace qzv::test
