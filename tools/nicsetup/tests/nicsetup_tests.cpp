// NicSetup as a program: each test runs it in a network namespace of its own with a registry of
// its own, and checks the interfaces it leaves through the kernel.
#include "nic_setup.h"

#include "platform/devices.h"
#include "platform/fs.h"
#include "platform/registry.h"

#include "orvix_testing/child_process.h"
#include "orvix_testing/net_namespace.h"
#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvix_testing::adapter_links;
using orvix_testing::link_up;
using platform::Text;

constexpr char kHardwareId[] = "ORVIX\\VNIC";

struct Outcome {
    int code = -1;
    std::string out;
};

Outcome nicsetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVIX_NICSETUP};
    argv.insert(argv.end(), args.begin(), args.end());
    orvix_testing::ChildProcess program(argv);
    Outcome outcome;
    while (const auto line = program.read_line(30s))
        outcome.out += *line + "\n";
    outcome.code = program.wait(30s).value_or(-1);
    return outcome;
}

// Our present nodes with their hardware ids and NetCfgInstanceId (empty without driver).
struct Node {
    Text instance_id;
    std::vector<Text> hardware_ids;
    Text net_id;
    Text matching_id;
};
std::vector<Node> present_nodes() {
    std::vector<Node> nodes;
    platform::DeviceInfoSet set;
    EXPECT_EQ(platform::DeviceInfoSet::present(platform::kNetClassGuid, set), S_OK);
    platform::DeviceInfo device;
    for (std::size_t i = 0; platform::succeeded(set.enumerate(i, device)); ++i) {
        if (!device.instance_id.starts_with(u"ROOT\\"))
            continue;
        Node node{device.instance_id, {}, {}, {}};
        EXPECT_EQ(set.hardware_ids(device, node.hardware_ids), S_OK);
        platform::DriverKey key;
        if (platform::succeeded(set.open_driver_key(device, key))) {
            EXPECT_EQ(key.get_string(u"NetCfgInstanceId", node.net_id), S_OK);
            EXPECT_EQ(key.get_string(u"MatchingDeviceId", node.matching_id), S_OK);
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

bool node_keys_left() {
    platform::RegistryKey key;
    std::vector<Text> nodes;
    if (platform::RegistryKey::root(platform::RegistryRoot::LocalMachine)
            .open(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\NET", key) != ERROR_SUCCESS)
        return false;
    EXPECT_EQ(key.subkeys(nodes), ERROR_SUCCESS);
    return !nodes.empty();
}

class NicSetupTest : public orvix_testing::DeviceSetupTest {
  protected:
    NicSetupTest() : DeviceSetupTest("nicsetup") {}

    // An INF file like ours whose model names another hardware id.
    fs::path inf_without_our_id(const std::string& name) const {
        std::string text = orvix_testing::read_file(ORVIX_VNIC_INF);
        for (std::size_t at; (at = text.find(kHardwareId)) != std::string::npos;)
            text.replace(at, std::strlen(kHardwareId), "ORVIX\\ELSE");
        const fs::path path = tree_ / name;
        EXPECT_TRUE(orvix_testing::write_file(path, text));
        return path;
    }

    // A bare INF name is looked for beside the program.
    orvix_testing::ScopedEnv program_dir_{"ORVIX_PROGRAM_DIR", std::nullopt};
};

TEST_F(NicSetupTest, InstallMakesOneNodeAndASecondInstallUpdatesIt) {
    const Outcome first = nicsetup({"/i", "orvixvnic.inf", kHardwareId});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out, "");
    auto links = adapter_links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(link_up(links[0])) << "the adapter is started with its driver";
    auto nodes = present_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].hardware_ids, std::vector<Text>{u"ORVIX\\VNIC"});
    const Text net_id = nodes[0].net_id;
    EXPECT_TRUE(platform::parse_guid(net_id)) << platform::utf16_to_utf8(net_id);

    // any switch character, either letter case, the INF by its full path
    const Outcome second = nicsetup({"-I", ORVIX_VNIC_INF, kHardwareId});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(adapter_links(), links);
    nodes = present_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].net_id, net_id);

    const Outcome removed = nicsetup({"/u", kHardwareId});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, "");
    EXPECT_TRUE(adapter_links().empty());
    EXPECT_TRUE(present_nodes().empty());
    EXPECT_FALSE(node_keys_left());
}

// The hardware id is compared as it stands: another letter case is another adapter.
TEST_F(NicSetupTest, IdInAnotherLetterCaseIsNotFound) {
    ASSERT_EQ(nicsetup({"/i", "orvixvnic.inf", kHardwareId}).code, 0);
    ASSERT_EQ(nicsetup({"/i", "orvixvnic.inf", "orvix\\vnic"}).code, 0);
    EXPECT_EQ(adapter_links().size(), 2u);
    auto nodes = present_nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].hardware_ids, std::vector<Text>{u"orvix\\vnic"});
    EXPECT_NE(nodes[0].net_id, nodes[1].net_id);

    EXPECT_EQ(nicsetup({"/u", "Orvix\\Vnic"}).code, 0);
    EXPECT_EQ(present_nodes().size(), 2u);
    EXPECT_EQ(nicsetup({"/u", "orvix\\vnic"}).code, 0);
    nodes = present_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].hardware_ids, std::vector<Text>{u"ORVIX\\VNIC"});
    EXPECT_EQ(adapter_links().size(), 1u);
}

TEST_F(NicSetupTest, IdSecondInADevicesListIsFound) {
    {
        platform::DeviceInfoSet set(platform::kNetClassGuid);
        platform::DeviceInfo device;
        ASSERT_EQ(set.create_device(u"Net", device), S_OK);
        ASSERT_EQ(set.set_hardware_ids(device, {u"ORVIX\\OLD", u"ORVIX\\VNIC"}), S_OK);
        ASSERT_EQ(set.register_device(device), S_OK);
    }
    EXPECT_EQ(nicsetup({"/i", "orvixvnic.inf", kHardwareId}).code, 0);
    auto nodes = present_nodes();
    ASSERT_EQ(nodes.size(), 1u) << "updated, not made anew";
    EXPECT_EQ(nodes[0].matching_id, u"ORVIX\\VNIC");
    EXPECT_TRUE(platform::parse_guid(nodes[0].net_id));

    EXPECT_EQ(nicsetup({"/u", kHardwareId}).code, 0);
    EXPECT_TRUE(present_nodes().empty());
    EXPECT_TRUE(adapter_links().empty());
}

TEST_F(NicSetupTest, RemoveOfAnUnknownIdExitsZero) {
    ASSERT_EQ(nicsetup({"/i", "orvixvnic.inf", kHardwareId}).code, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/u", "ORVIX\\NONE"}, {"/U", "ORVIX\\VNIC\\"}, {"/u"}}) {
        const Outcome outcome = nicsetup(args);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.out, "");
    }
    EXPECT_EQ(adapter_links().size(), 1u);
    EXPECT_EQ(present_nodes().size(), 1u);
}

TEST_F(NicSetupTest, CommandLinesAndFailures) {
    const fs::path other_inf = inf_without_our_id("other.inf");
    const fs::path folder = tree_ / "program";
    ASSERT_TRUE(fs::create_directory(folder));
    fs::copy_file(other_inf, folder / "orvixvnic.inf");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* program_dir; // the program folder named by the environment, when set
        int code;
        std::string out;
    };
    const std::string no_driver = "ERROR: UpdateDriverForPlugAndPlayDevices " +
                                  std::to_string(static_cast<int>(0xE0000228u)) + ".\n";
    const std::string folder_text = folder.string();
    const Case cases[] = {
        {"no argument", {}, nullptr, 1, ""},
        {"install without INF", {"/i"}, nullptr, 2, ""},
        {"only the second character counts", {"ui"}, nullptr, 2, ""},
        {"no second character", {"i", "orvixvnic.inf", kHardwareId}, nullptr, 5, ""},
        {"another option", {"/x", "orvixvnic.inf", kHardwareId}, nullptr, 5, ""},
        {"empty option", {""}, nullptr, 5, ""},
        {"install without hardware id", {"/i", "orvixvnic.inf"}, nullptr, 3, ""},
        {"INF missing", {"/i", (tree_ / "none.inf").string(), kHardwareId}, nullptr, 3, ""},
        {"INF missing in the program folder", {"/i", "none.inf", kHardwareId}, nullptr, 3, ""},
        {"INF without the id", {"/i", other_inf.string(), kHardwareId}, nullptr, 3, no_driver},
        {"bare INF name from the program folder",
         {"/i", "orvixvnic.inf", kHardwareId},
         folder_text.c_str(),
         3,
         no_driver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<orvix_testing::ScopedEnv> program_dir;
        if (c.program_dir)
            program_dir.emplace("ORVIX_PROGRAM_DIR", c.program_dir);
        const Outcome outcome = nicsetup(c.args);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.out, c.out);
        // a failed install leaves no node behind
        EXPECT_TRUE(adapter_links().empty());
        EXPECT_FALSE(node_keys_left());
    }
}

TEST(NicSetupInfPath, BareNamesAreTakenFromTheProgramFolder) {
    struct Case {
        const char16_t* name;
        fs::path expected;
    };
    const Case cases[] = {
        {u"orvixvnic.inf", "/opt/orvix/orvixvnic.inf"},
        {u"/media/disk/orvixvnic.inf", "/media/disk/orvixvnic.inf"},
        {u"drivers/orvixvnic.inf", "drivers/orvixvnic.inf"},
        {u"drivers\\orvixvnic.inf", platform::to_path(u"drivers\\orvixvnic.inf")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nicsetup::inf_path(c.name, "/opt/orvix"), c.expected)
            << platform::utf16_to_utf8(c.name);
}

} // namespace
