/*
 * Checks the tool and GPIO readers against small XML files written into temporary folders. Tool
 * files are assembled by toolFile from the shared text blocks below, parsed, and compared field by
 * field; the write test also sends the parsed result back through the two writers and reads the
 * new file again. Refusals are checked by status and, in many cases, by a phrase in the log, so
 * the log is cleared before each step that looks into it. Steps inside a test reuse files and
 * result vectors of earlier steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ParserTestUtil.h"
#include "QzvGPIOParser.h"
#include "QzvToolParser.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// One command parameter with a range of 0 to 40 and one state parameter without limits. There is
// no config parameter, so m_configParams must stay empty, and the maximum of 40 is what the
// rewrite test looks for after saving.
const char* k_gpioParams =
    "<device_par_command><par_name>grip</par_name><par_desc>g</par_desc><par_type>DOUBLE</par_type>"
    "<par_unit>N</par_unit><par_required>0</par_required><par_default>10</par_default><par_max>40</par_max>"
    "<par_min>0</par_min></device_par_command>"
    "<device_par_state><par_name>pos</par_name><par_desc>p</par_desc><par_type>DOUBLE</par_type>"
    "<par_unit>m</par_unit></device_par_state>";

// The tcps text goes directly behind tool_type and extra goes last under the root. Passing an
// empty tcps gives a tool without any tcp element, which the parser must refuse.
std::string toolFile(const std::string& name, const std::string& type, const std::string& tcps,
                     const std::string& extra = "") {
    return "<?xml version=\"1.0\" ?><qzv><tool_name>" + name + "</tool_name><tool_type>" + type + "</tool_type>" +
           tcps + "<mass>1.5</mass><inertia>1 2 3 0.1 0.2 0.3</inertia><center_of_mass>0 0 0.05</center_of_mass>"
           "<graphics><obj_file><path>mesh/g.stl</path><collision_model>mesh/g_c.stl</collision_model>"
           "<position_in_parent>0 0 0.01</position_in_parent><orientation_in_parent>1 0 0 0</orientation_in_parent>"
           "<scaling>1 1 1</scaling></obj_file></graphics>" + extra + "</qzv>";
}

// The two frames differ in position and in orientation, so a swapped order or a frame read twice
// shows up when index 1 is compared.
const char* k_twoTcps =
    "<tcp><tcp_position>0 0 0.1</tcp_position><tcp_orientation>1 0 0 0</tcp_orientation></tcp>"
    "<tcp><tcp_position>0 0 0.2</tcp_position><tcp_orientation>0 0 0 1</tcp_orientation></tcp>";

// Counts direct children of the root by reading the file from disk again, so the result shows what
// a writer saved and not what a parser holds in memory. The path must name a loadable file with a
// root element.
int countChildren(const std::string& path, const char* name) {
    TiXmlDocument doc(path);
    doc.LoadFile();
    int n = 0;
    for (TiXmlElement* e = doc.RootElement()->FirstChildElement(name); e; e = e->NextSiblingElement(name)) ++n;
    return n;
}

}  // namespace

TEST(ToolParser, ReadsToolFileAndList) {
    TmpDir dir("tool_read");
    writeText(dir + "a.xml", toolFile("gripperA", "TOOL_GENERAL_GPIO", k_twoTcps, k_gpioParams));
    writeText(dir + "b.xml", toolFile("bodyB", "TOOL_RIGID", k_twoTcps));
    writeText(dir + "c.xml", toolFile("camC", "TOOL_RIGID", k_twoTcps));
    writeText(dir + "notcp.xml.off", toolFile("bad", "TOOL_RIGID", ""));
    QzvToolParser p;
    QzvDeviceParams t;
    ASSERT_EQ(p.parseToolConfig(dir.str(), "a.xml", &t), QZV_OK);
    EXPECT_EQ(t.m_fileName, "a.xml");
    EXPECT_EQ(t.m_toolName, "gripperA");
    ASSERT_EQ(t.m_tcps.size(), 2u);
    EXPECT_EQ(t.m_tcps[1].m_pos, Eigen::Vector3d(0, 0, 0.2));
    // The six numbers fill the diagonal first, then the xy, xz and yz terms, mirrored across it: 1
    // 2 3 0.1 0.2 0.3 gives a first row of 1, 0.1, 0.2.
    Eigen::Matrix3d inertia;
    inertia << 1, 0.1, 0.2, 0.1, 2, 0.3, 0.2, 0.3, 3;
    EXPECT_EQ(t.m_inertia, inertia);
    ASSERT_EQ(t.m_graphics.size(), 1u);
    // The file holds a relative mesh path; the parser puts the tools folder in front of it.
    EXPECT_EQ(t.m_graphics[0]->meshPath, dir + "mesh/g.stl");
    EXPECT_EQ(t.m_cmdParams.size(), 1u);
    EXPECT_EQ(t.m_stateParams.size(), 1u);
    EXPECT_TRUE(t.m_configParams.empty());

    QzvDeviceParams bad;
    clearLog();
    EXPECT_EQ(p.parseToolConfig(dir.str(), "notcp.xml.off", &bad), QZV_FAULT);
    EXPECT_TRUE(logContains("didn't define tcp in tool [bad]"));
    EXPECT_EQ(p.parseToolConfig(dir.str(), "../a.xml", &bad), QZV_FAULT);

    // The folder listing takes every file whose name ends in ".xml", sorted: notcp.xml.off is none.
    std::vector<QzvDeviceParams> all;
    ASSERT_EQ(p.parseToolList(dir.str(), &all), QZV_OK);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].m_toolName, "camC");
    TmpDir empty("tool_empty");
    clearLog();
    // The vector still holds the three tools from the call before, so this also shows that old
    // entries are dropped. A folder without tools is a success with a log message, not a fault.
    ASSERT_EQ(p.parseToolList(empty.str(), &all), QZV_OK);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(logContains("Cannot find any tool configuration in the path"));

    // The tool list through the main configuration file.
    const std::string entry = "<link_name>link7</link_name><position_in_link>0 0 0.1</position_in_link>"
                              "<orientation_in_link>1 0 0 0</orientation_in_link>";
    // Three entries with the middle one disabled: passing false below must give a.xml and c.xml,
    // passing true must give all three.
    writeText(dir + "toolList.cfg",
              "<qzv><tool><enable>1</enable><tool_config_file>a.xml</tool_config_file>" + entry +
                  "</tool><tool><enable>0</enable><tool_config_file>b.xml</tool_config_file>" + entry +
                  "</tool><tool><enable>1</enable><tool_config_file>c.xml</tool_config_file>" + entry + "</tool></qzv>");
    writeText(dir + "main.cfg", "<qzv><tool_cfg_file>toolList.cfg</tool_cfg_file></qzv>");
    std::vector<QzvDeviceParams> mounted;
    ASSERT_EQ(p.parseQzvCfgToolList(dir + "main.cfg", dir.str(), false, &mounted), QZV_OK);
    ASSERT_EQ(mounted.size(), 2u);
    EXPECT_EQ(mounted[0].m_toolName, "gripperA");
    EXPECT_EQ(mounted[1].m_toolName, "camC");
    EXPECT_EQ(mounted[1].m_linkName, "link7");
    // Emptied first, so that the count of three can't include the two tools mounted before.
    mounted.clear();
    ASSERT_EQ(p.parseQzvCfgToolList(dir + "main.cfg", dir.str(), true, &mounted), QZV_OK);
    EXPECT_EQ(mounted.size(), 3u);
    // A missing enable element is a fault; it is read neither as on nor as off.
    writeText(dir + "toolList.cfg", "<qzv><tool><tool_config_file>a.xml</tool_config_file>" + entry + "</tool></qzv>");
    clearLog();
    EXPECT_EQ(p.parseQzvCfgToolList(dir + "main.cfg", dir.str(), false, &mounted), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load enable"));
    // A tool list named outside the main file's folder is refused, naming the entry, though it is there.
    TmpDir top("tool_outside");
    std::filesystem::create_directories(top + "cfg");
    // The list is well formed and enables a tool that exists in the tools folder, so its location
    // is the only thing left to refuse.
    writeText(top + "toolList.cfg", "<qzv><tool><enable>1</enable><tool_config_file>a.xml</tool_config_file>" + entry +
                                        "</tool></qzv>");
    writeText(top + "cfg/main.cfg", "<qzv><tool_cfg_file>../toolList.cfg</tool_cfg_file></qzv>");
    mounted.clear();
    clearLog();
    EXPECT_EQ(p.parseQzvCfgToolList(top + "cfg/main.cfg", dir.str(), false, &mounted), QZV_FAULT);
    EXPECT_TRUE(logContains("[tool_cfg_file] names [../toolList.cfg]"));
    EXPECT_TRUE(mounted.empty());
}

// The two writers differ in what they keep. createToolXml builds a new file from the parameters
// and leaves the GPIO parameters out, while writeToolConfig edits an existing file, where elements
// it does not own must survive.
TEST(ToolParser, CreateAndRewriteKeepWhatTheyDoNotOwn) {
    TmpDir dir("tool_write");
    writeText(dir + "g.xml", toolFile("gripper", "TOOL_GENERAL_GPIO", k_twoTcps, k_gpioParams));
    QzvToolParser p;
    QzvDeviceParams t;
    ASSERT_EQ(p.parseToolConfig(dir.str(), "g.xml", &t), QZV_OK);

    // A created file reads back the same, mesh paths not prefixed twice.
    ASSERT_EQ(p.createToolXml(dir.str(), "copy.xml", t), QZV_OK);
    QzvDeviceParams back;
    ASSERT_EQ(p.parseToolConfig(dir.str(), "copy.xml", &back), QZV_OK);
    EXPECT_EQ(back.m_toolName, t.m_toolName);
    EXPECT_EQ(back.m_mass, t.m_mass);
    // Compared approximately because the numbers have gone through text and back.
    EXPECT_TRUE(back.m_inertia.isApprox(t.m_inertia));
    ASSERT_EQ(back.m_tcps.size(), 2u);
    EXPECT_TRUE(back.m_tcps[1].m_rot.isApprox(t.m_tcps[1].m_rot));
    ASSERT_EQ(back.m_graphics.size(), 1u);
    EXPECT_EQ(back.m_graphics[0]->meshPath, dir + "mesh/g.stl");
    EXPECT_EQ(back.m_graphics[0]->collisionModelPath, dir + "mesh/g_c.stl");
    EXPECT_TRUE(back.m_cmdParams.empty());

    // Operator names stay inside the tools folder.
    for (const char* name : {"../evil.xml", "sub/x.xml", "", "..", "/etc/x.xml"}) {
        // Even a plain subfolder is refused, as are an empty name and an absolute path. The name
        // is added to the failure message because one loop covers all cases.
        EXPECT_EQ(p.createToolXml(dir.str(), name, t), QZV_FAULT) << name;
        EXPECT_EQ(p.writeToolConfig(dir.str(), name, t), QZV_FAULT) << name;
    }

    // Rewrite with three TCPs: exactly three, right after tool_type; the GPIO
    // command parameter keeps its limits and the graphics stay.
    t.m_tcps.push_back(QzvFrame());
    // 2.25 has an exact binary form, so the value read back can be compared with plain equality.
    t.m_mass = 2.25;
    ASSERT_EQ(p.writeToolConfig(dir.str(), "g.xml", t), QZV_OK);
    EXPECT_EQ(countChildren(dir + "g.xml", "tcp"), 3);
    TiXmlDocument doc(dir + "g.xml");
    ASSERT_TRUE(doc.LoadFile());
    const TiXmlElement* afterType = doc.RootElement()->FirstChildElement("tool_type")->NextSiblingElement();
    EXPECT_STREQ(afterType->Value(), "tcp");
    QzvDeviceParams re;
    ASSERT_EQ(p.parseToolConfig(dir.str(), "g.xml", &re), QZV_OK);
    EXPECT_EQ(re.m_mass, 2.25);
    ASSERT_EQ(re.m_cmdParams.size(), 1u);
    // The limit is reached through a pointer that can be null, so the test stops here before
    // dereferencing it.
    ASSERT_TRUE(re.m_cmdParams[0].m_max);
    double mx = 0;
    ASSERT_EQ(re.m_cmdParams[0].m_max->getData(&mx), QZV_OK);
    EXPECT_EQ(mx, 40.0);
    EXPECT_EQ(re.m_graphics[0]->collisionModelPath, dir + "mesh/g_c.stl");

    // A non-GPIO tool keeps its parameter elements untouched.
    writeText(dir + "r.xml", toolFile("rigid", "TOOL_RIGID", k_twoTcps, k_gpioParams));
    QzvDeviceParams r;
    ASSERT_EQ(p.parseToolConfig(dir.str(), "r.xml", &r), QZV_OK);
    // Emptying the list in memory makes the check count: if the writer handled the parameters of a
    // rigid tool, the element would now vanish from the file.
    r.m_cmdParams.clear();
    ASSERT_EQ(p.writeToolConfig(dir.str(), "r.xml", r), QZV_OK);
    EXPECT_EQ(countChildren(dir + "r.xml", "device_par_command"), 1);
}

TEST(GPIOParser, ReadsEnabledProviders) {
    TmpDir dir("gpio");
    writeText(dir + "io.xml",
              "<qzv><gpio_name>sysio</gpio_name><gpio_type>GPIO_SYSTEM</gpio_type>"
              "<gpio_par_config><par_name>n1</par_name><par_desc>first</par_desc><par_type>INT</par_type>"
              "<par_value>3</par_value></gpio_par_config>"
              "<gpio_par_config><par_name>n2</par_name><par_desc>second</par_desc><par_type>INT</par_type>"
              "<par_value>4</par_value></gpio_par_config></qzv>");
    writeText(dir + "bare.xml", "<qzv><gpio_name>bare</gpio_name><gpio_type>GPIO_MODBUS_BK9100</gpio_type></qzv>");
    QzvGPIOParser p;
    // Starts with three default entries, so a final size of two shows that the parser replaces the
    // contents and does not append.
    std::vector<QzvGPIOParams> gpios(3);
    // The disabled entry names no file and must be skipped without a fault.
    TiXmlDocument main = docOf(
        "<qzv><gpio><enable>1</enable><gpio_config_file>io.xml</gpio_config_file></gpio>"
        "<gpio><enable>0</enable></gpio><gpio><enable>1</enable><gpio_config_file>bare.xml</gpio_config_file></gpio></qzv>");
    clearLog();
    ASSERT_EQ(p.parseGPIOData(TiXmlHandle(main.RootElement()), dir.str(), &gpios), QZV_OK);
    ASSERT_EQ(gpios.size(), 2u);
    EXPECT_EQ(gpios[0].name, "sysio");
    EXPECT_TRUE(gpios[0].enable);
    EXPECT_EQ(gpios[0].configParams.size(), 2u);
    EXPECT_EQ(logCount("[cfg] par_name: "), 2);
    EXPECT_TRUE(logContains("[cfg] par_desc: second"));
    EXPECT_EQ(gpios[1].type, "GPIO_MODBUS_BK9100");
    // The provider before it had two config parameters; none of them may carry over to this one.
    EXPECT_TRUE(gpios[1].cmdParams.empty() && gpios[1].stateParams.empty() && gpios[1].configParams.empty());

    // An empty msg means that only the status is compared.
    struct Case { const char* xml; QzvSt st; const char* msg; };
    // Having no gpio element at all is a fault, whereas having only disabled ones is a success. A
    // missing enable flag or a missing file of an enabled provider is a fault too.
    const Case cases[] = {
        {"<qzv/>", QZV_FAULT, "did not find the configuration of gpio."},
        {"<qzv><gpio><enable>0</enable></gpio></qzv>", QZV_OK, ""},
        {"<qzv><gpio><gpio_config_file>io.xml</gpio_config_file></gpio></qzv>", QZV_FAULT,
         "did not specify the enable flag of gpio"},
        {"<qzv><gpio><enable>1</enable><gpio_config_file>none.xml</gpio_config_file></gpio></qzv>", QZV_FAULT,
         "Could not open gpio file"},
    };
    for (const Case& c : cases) {
        TiXmlDocument doc = docOf(c.xml);
        clearLog();
        EXPECT_EQ(p.parseGPIOData(TiXmlHandle(doc.RootElement()), dir.str(), &gpios), c.st) << c.xml;
        if (*c.msg) { EXPECT_TRUE(logContains(c.msg)) << c.xml; }
    }
}
