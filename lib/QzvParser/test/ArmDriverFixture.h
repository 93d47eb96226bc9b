/*
 * Builds the text of the arm driver's configuration files and lays a full set of them in a
 * temporary folder. The free functions make single documents with predictable values, which tests
 * also use to write spoiled variants. ArmDriverFixture writes the set, records the joint file
 * paths in joint order and points the process-wide parser settings at the folder. Because those
 * settings are shared, two fixtures should not be alive at the same time; the destructor puts the
 * defaults back.
 */
#pragma once
// A complete arm driver configuration in a temporary folder: the arm driver
// parameter file, seven scrambled joint parameter files, the safety functions
// and boundary files, the joint parameters file, the start-up script and the
// firmware version file.
#include <string>
#include <vector>

#include "ParserTestUtil.h"
#include "QzvParserSettings.h"
#include "QzvValueScrambler.h"

namespace qzv::test {

inline std::string safetyNames(int j) {
    const std::string n = std::to_string(j);
    return n;
}

// Every safety entry with its value; the joint limits are min -1.5 - j/10, max 2 + j/10.
inline std::vector<std::pair<std::string, std::string>> safetyValues() {
    // The list has 100 entries: 3 configuration values, 42 joint limits, 8 orientation values, 32
    // plane coefficients, 12 speed and force limits and 3 gravity components.
    std::vector<std::pair<std::string, std::string>> v{
        {"input_configuration", "3"}, {"plane_configuration", "17"}, {"plane_activation", "255"}};
    for (int j = 1; j <= 7; ++j) {
        const std::string n = std::to_string(j);
        // Dividing by 10.0 keeps the fraction, and to_string writes six decimals: joint 1 gets
        // -1.600000 and 2.100000, joint 7 gets -2.200000 and 2.700000.
        v.push_back({"link" + n + "_min_position", std::to_string(-1.5 - j / 10.0)});
        v.push_back({"link" + n + "_max_position", std::to_string(2.0 + j / 10.0)});
        v.push_back({"motor" + n + "_max_reduced_speed", "1.250000"});
        v.push_back({"motor" + n + "_max_normal_speed", "2.500000"});
        v.push_back({"link" + n + "_torque_limit", "80"});
        v.push_back({"motor" + n + "_current_limit", "12.5"});
    }
    for (int i = 1; i <= 3; ++i) {
        v.push_back({"orientation_x" + std::to_string(i), "0.5"});
        v.push_back({"orientation_z" + std::to_string(i), "-0.5"});
    }
    v.push_back({"orientation_xtol", "0.1"});
    v.push_back({"orientation_ztol", "0.2"});
    for (int k = 1; k <= 8; ++k) {
        // Plane numbers start at 1 in the file, so safety_plane8_d is the last coefficient of the
        // last plane.
        for (const char* c : {"_a", "_b", "_c", "_d"}) v.push_back({"safety_plane" + std::to_string(k) + c, "0.25"});
    }
    for (const char* mode : {"normal", "reduced"}) {
        for (const char* what : {"linear_speed", "angular_speed", "power", "momentum", "tcp_force", "tcp_torque"}) {
            v.push_back({std::string("max_") + mode + "_" + what, "7.5"});
        }
    }
    v.push_back({"gravity_x", "0"});
    v.push_back({"gravity_y", "0"});
    v.push_back({"gravity_z", "-9.81"});
    return v;
}

// The safety document: gravity entries as non_sdo, everything else as sdo,
// with an extra attribute and a comment that must survive rewriting.
inline std::string safetyXml(const std::string& skip = "") {
    std::string sdo, nonSdo;
    for (const auto& [name, value] : safetyValues()) {
        // Leaves out the one entry with this name, which gives a document that is well formed but
        // incomplete.
        if (name == skip) continue;
        const std::string e = "Name=\"" + name + "\" Value=\"" + value + "\"";
        // rfind with position 0 can only match at the start, so this is a test for the prefix.
        if (name.rfind("gravity_", 0) == 0) {
            nonSdo += "<non_sdo " + e + " />";
        } else {
            sdo += "<sdo " + e + " Type=\"f32\" />";
        }
    }
    return "<?xml version=\"1.0\" ?><!-- safety --><slave><sdo_address Index=\"0x2000\">" + sdo + "</sdo_address>" +
           nonSdo + "</slave>";
}

// The offset a value tells the joints apart: joint 4 has 1004. gainA is the raw stored number, ten
// times the gain that is read, so 123 stands for 12.3. extra goes in unescaped as further XML
// inside the address block.
inline std::string jointXml(int j, const std::string& gainA = "123", const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<slave>\n  <sdo_address Index=\"0x3000\">\n"
           "    <sdo Name=\"torque_sensor_gain_a\" Value=\"" + gainA + "\" Sub=\"1\"/>\n"
           "    <sdo Name=\"torque_sensor_gain_b\" Value=\"7\"/>\n"
           "    <sdo Name=\"torque_sensor_offset_a\" Value=\"" + std::to_string(1000 + j) + "\"/>\n"
           "    <sdo Name=\"torque_sensor_offset_b\" Value=\"2000\"/>\n"
           "    <sdo Name=\"kp_current\" Value=\"55\"/>\n" + extra +
           "  </sdo_address>\n  <non_sdo Name=\"serial_number\" Value=\"JSN" + std::to_string(j) + "\"/>\n</slave>\n";
}

// The gear ratio carries the joint number, 105 for joint 5, so a mixed-up order shows. A count
// below seven gives a file that does not match the seven joint files.
inline std::string jointParamsXml(int joints = 7) {
    std::string s = "<zarnik><joint_parameters>";
    for (int j = 1; j <= joints; ++j) {
        s += "<joint><torque_kd>8</torque_kd><gear_ratio>" + std::to_string(100 + j) +
             "</gear_ratio><motor_inertia>0.5</motor_inertia><spring_constant>1e4</spring_constant>"
             "<damping_constant>2</damping_constant><torque_kt>3</torque_kt><torque_ks>4</torque_ks>"
             "<torque_kp>5</torque_kp></joint>";
    }
    return s + "</joint_parameters></zarnik>";
}

// Members are destroyed after the destructor body, so the settings stop pointing at the folder
// before TmpDir goes.
class ArmDriverFixture {
public:
    explicit ArmDriverFixture(const std::string& tag) : dir(tag) {
        std::string params = "<?xml version=\"1.0\" ?><arm_driver_param><cycle>1000</cycle>";
        for (int j = 1; j <= 7; ++j) {
            const std::string name = "joint" + std::to_string(j) + ".bin";
            params += "<joint_" + std::to_string(j) + "_param_file>" + name + "</joint_" + std::to_string(j) +
                      "_param_file>";
            // Encoded with the key from getKey, so a test has to decrypt the file before it can
            // look for text in it.
            writeText(dir + name, zarnik::encryption::encode(jointXml(j), zarnik::encryption::getKey()));
            jointFiles.push_back(dir + name);
        }
        params += "<safety_functions_param_file>safety.xml</safety_functions_param_file></arm_driver_param>";
        writeText(dir + "arm_driver_param.xml", params);
        writeText(dir + "safety.xml", safetyXml());
        // The boundary limits have the same content as the safety limits, so differences seen in a
        // test come from the reading and converting.
        writeText(dir + "boundary.xml", safetyXml());
        writeText(dir + "jointParams.xml", jointParamsXml());
        // The line that starts stagehand has 150 characters. The serial number readers pass over
        // lines of 120 characters or fewer, so shortening it would make the script unreadable for
        // them.
        writeText(dir + "run_zarnik_programs.sh",
                  "#!/bin/sh\ncd /root/mnt/programs\n./stagehand -c 1000 -sn ARM0001 -cb [CB-42] -p arm_driver_param.xml"
                  " -l sockraw -cpu 1 -t 0 > /dev/null 2>&1 & ./helmsman specs/ zarnikConfig.xml noCli\n");
        writeText(dir + "fw.info", "armdriver_version :2.1.0\nbub_frmware_version :b1\n");
        // Set last, when the firmware file exists, so a reader that follows the settings finds it
        // at its first look.
        parser::QzvParserSettings s;
        s.programsDir = dir.str();
        s.firmwareVersionFile = dir + "fw.info";
        parser::setParserSettings(s);
    }
    ~ArmDriverFixture() { parser::setParserSettings(parser::QzvParserSettings{}); }

    // Declared ahead of jointFiles and built first, since the constructor body composes each path
    // from it.
    TmpDir dir;
    std::vector<std::string> jointFiles;
};

}  // namespace qzv::test
