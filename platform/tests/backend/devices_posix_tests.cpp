// Device setup against the kernel: every test runs in a network namespace of its own, so the TUN
// interfaces it makes are its own and end with it, and checks the links through the kernel.
#include "platform/devices.h"

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/result_util.h"

#include "orvix_testing/net_namespace.h"
#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace platform;
namespace fs = std::filesystem;
using orvix_testing::adapter_links;
using orvix_testing::link_up;

// Every driver test installs from this INF. Its [Version] signature and class entries are what
// inf_class reads. The Desc line maps both ROOT\DUMMY and TEST\VNIC to the Test.Install section,
// and the text after the semicolon is an INF comment. DriverDesc, InfSection and DriverVersion in
// a driver key come back from the Desc string, that section name and the DriverVer value.
constexpr char kInf[] = "[Version]\n"
                        "Signature = \"$Windows NT$\"\n"
                        "Class = Net\n"
                        "ClassGUID = {4d36e972-e325-11ce-bfc1-08002be10318}\n"
                        "Provider = %Maker%\n"
                        "DriverVer = 01/02/2026,2.0.0.1\n"
                        "[Manufacturer]\n"
                        "%Maker% = Models, NTamd64\n"
                        "[Models.NTamd64]\n"
                        "%Other% = Other.Install, TEST\\OTHER\n"
                        "%Desc% = Test.Install, ROOT\\DUMMY, TEST\\VNIC ; compatible id\n"
                        "[Strings]\n"
                        "Maker = \"Maker\"\n"
                        "Desc = \"Test Adapter\"\n"
                        "Other = \"Other Adapter\"\n";

HRESULT device_error(std::uint32_t code) {
    return hresult_from_device_error(code);
}

// An empty optional marks a failed read, so comparing the result with a Text tells a missing value
// from an empty one.
std::optional<Text> value_of(const DriverKey& key, TextView name) {
    Text value;
    if (failed(key.get_string(name, value)))
        return std::nullopt;
    return value;
}

class DevicesTest : public orvix_testing::DeviceSetupTest {
  protected:
    DevicesTest() : DeviceSetupTest("devices") {}
    // inf_ names the file written here, and every update_driver call in the fixture's tests passes
    // it.
    void SetUpInNamespace() override {
        inf_ = tree_ / "test.inf";
        ASSERT_TRUE(orvix_testing::write_file(inf_, kInf));
    }

    // A registered node of ours with `ids`; its instance id.
    static Text make_node(const std::vector<Text>& ids) {
        // The steps run as create, set ids, register, in that order. The checks use EXPECT because
        // fatal assertions need a void function. A failure therefore still returns whatever
        // instance id the device got.
        DeviceInfoSet set(kNetClassGuid);
        DeviceInfo device;
        EXPECT_EQ(set.create_device(u"Net", device), S_OK);
        EXPECT_EQ(set.set_hardware_ids(device, ids), S_OK);
        EXPECT_EQ(set.register_device(device), S_OK);
        return device.instance_id;
    }

    // The present device with `instance_id` in `set`.
    static std::optional<DeviceInfo> find(const DeviceInfoSet& set, TextView instance_id) {
        DeviceInfo device;
        // enumerate fails once i runs past the last device, which ends the scan; if two devices
        // shared an instance id, the first would be returned.
        for (std::size_t i = 0; succeeded(set.enumerate(i, device)); ++i)
            if (device.instance_id == instance_id)
                return device;
        return std::nullopt;
    }

    // Only present net-class devices are listed, so a node that was created but never registered
    // is missing from the set.
    static DeviceInfoSet present_net() {
        DeviceInfoSet set;
        EXPECT_EQ(DeviceInfoSet::present(kNetClassGuid, set), S_OK);
        return set;
    }

    static bool key_exists(TextView path) {
        RegistryKey key;
        return RegistryKey::root(RegistryRoot::LocalMachine).open(path, key) == ERROR_SUCCESS;
    }

    fs::path inf_;
};

TEST_F(DevicesTest, NodeIsMadeGivenItsDriverAndRemoved) {
    // Both ids must read back in the order given, though only TEST\VNIC is used for matching
    // below.
    const Text instance = make_node({u"ROOT\\DUMMY", u"TEST\\VNIC"});
    EXPECT_EQ(instance, u"ROOT\\NET\\0000");
    // Registering the node already makes one kernel link, which stays down while the node has no
    // driver.
    const auto links = adapter_links();
    ASSERT_EQ(links.size(), 1u);
    const std::string link = links[0];
    EXPECT_FALSE(link_up(link)) << "a node without driver is not started";

    DeviceInfoSet set = present_net();
    auto device = find(set, instance);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->class_guid, kNetClassGuid);
    std::vector<Text> ids;
    EXPECT_EQ(set.hardware_ids(*device, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<Text>{u"ROOT\\DUMMY", u"TEST\\VNIC"}));
    DriverKey key;
    // Before any driver is installed, the node has no driver key at all.
    EXPECT_EQ(set.open_driver_key(*device, key), hresult_from_system(ERROR_FILE_NOT_FOUND));

    // the system compares hardware ids without regard to case
    ASSERT_EQ(update_driver(u"test\\vnic", inf_), S_OK);
    EXPECT_TRUE(link_up(link));
    // The key now exists and holds values taken from the INF. MatchingDeviceId keeps the id as it
    // was passed in, in lowercase.
    ASSERT_EQ(set.open_driver_key(*device, key), S_OK);
    const auto first_id = value_of(key, u"NetCfgInstanceId");
    ASSERT_TRUE(first_id);
    EXPECT_TRUE(parse_guid(*first_id)) << utf16_to_utf8(*first_id);
    EXPECT_EQ(value_of(key, u"DriverDesc"), Text(u"Test Adapter"));
    EXPECT_EQ(value_of(key, u"InfSection"), Text(u"Test.Install"));
    EXPECT_EQ(value_of(key, u"MatchingDeviceId"), Text(u"test\\vnic"));
    EXPECT_EQ(value_of(key, u"DriverVersion"), Text(u"01/02/2026,2.0.0.1"));
    // Interface holds the kernel link name converted to UTF-16, tying the driver key to the link.
    EXPECT_EQ(value_of(key, u"Interface"), utf8_to_utf16(link));

    // an update keeps the id the network stack knows the adapter by
    ASSERT_EQ(update_driver(u"TEST\\VNIC", inf_), S_OK);
    ASSERT_EQ(set.open_driver_key(*device, key), S_OK);
    EXPECT_EQ(value_of(key, u"NetCfgInstanceId"), first_id);
    // A second update on a node that already has a driver makes no second link.
    EXPECT_EQ(adapter_links().size(), 1u);

    // a second node gets an id of its own
    const Text second = make_node({u"TEST\\VNIC"});
    EXPECT_EQ(second, u"ROOT\\NET\\0001");
    // The second node has no driver key until this update. Afterwards its NetCfgInstanceId must
    // differ from the first node's.
    ASSERT_EQ(update_driver(u"TEST\\VNIC", inf_), S_OK);
    DeviceInfoSet both = present_net();
    const auto second_device = find(both, second);
    ASSERT_TRUE(second_device);
    ASSERT_EQ(both.open_driver_key(*second_device, key), S_OK);
    EXPECT_NE(value_of(key, u"NetCfgInstanceId"), first_id);

    // removal takes the interface and both keys
    ASSERT_EQ(both.remove_device(*second_device), S_OK);
    // The first node is looked up again in both, the set the removal goes through, instead of
    // reusing the entry found in set.
    device = find(both, instance);
    ASSERT_TRUE(device);
    ASSERT_EQ(both.remove_device(*device), S_OK);
    EXPECT_TRUE(adapter_links().empty());
    EXPECT_FALSE(find(present_net(), instance));
    EXPECT_FALSE(key_exists(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\NET\\0000"));
    EXPECT_FALSE(key_exists(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\NET\\0001"));
    RegistryKey classes;
    std::vector<Text> driver_keys;
    // If the class key cannot be opened, driver_keys stays empty, and the check below accepts that
    // too.
    if (RegistryKey::root(RegistryRoot::LocalMachine)
            .open(u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + to_text(kNetClassGuid),
                  classes) == ERROR_SUCCESS) {
        EXPECT_EQ(classes.subkeys(driver_keys), ERROR_SUCCESS);
    }
    EXPECT_TRUE(driver_keys.empty());
}

TEST_F(DevicesTest, UnregisteredDeviceGoesWithItsSet) {
    {
        // Inside this block the node exists only as a member of set. Its Enum key exists once
        // hardware ids are set, but it is not present. An id list holding an empty string is
        // rejected.
        DeviceInfoSet set(kNetClassGuid);
        DeviceInfo device;
        ASSERT_EQ(set.create_device(u"Net", device), S_OK);
        ASSERT_EQ(set.set_hardware_ids(device, {u"TEST\\VNIC"}), S_OK);
        EXPECT_TRUE(key_exists(u"SYSTEM\\CurrentControlSet\\Enum\\" + device.instance_id));
        EXPECT_FALSE(find(present_net(), device.instance_id)) << "not present before registration";
        EXPECT_EQ(set.set_hardware_ids(device, {u"A", u""}),
                  hresult_from_system(ERROR_INVALID_PARAMETER));
    }
    // Destroying the unregistered set removed the node's Enum key, and no link was ever made.
    EXPECT_FALSE(key_exists(u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\NET\\0000"));
    EXPECT_TRUE(adapter_links().empty());
    // only network adapters can be made here
    DeviceInfoSet set(kNetClassGuid);
    DeviceInfo device;
    // create_device accepts only the Net class name; Ports fails with the invalid-class device
    // error.
    EXPECT_EQ(set.create_device(u"Ports", device), device_error(kDeviceErrorInvalidClass));
}

TEST_F(DevicesTest, DriverUpdateFailures) {
    const Text instance = make_node({u"TEST\\VNIC"});
    const auto write = [&](const char* name, const std::string& text) {
        const fs::path path = tree_ / name;
        EXPECT_TRUE(orvix_testing::write_file(path, text));
        return path;
    };
    std::string no_signature = kInf;
    // Erasing the word Signature leaves that line without a key. The [Version] section then has no
    // signature, and update_driver reports the wrong INF style.
    no_signature.erase(no_signature.find("Signature"), std::strlen("Signature"));
    std::string without_id = kInf;
    // The first TEST\VNIC in kInf is on the Desc line, and its 9 characters become TEST\ELSE. No
    // model then matches the node's only id, and the ROOT\DUMMY entry on that line does not help.
    without_id.replace(without_id.find("TEST\\VNIC"), 9, "TEST\\ELSE");
    struct Case {
        const char* name;
        Text hardware_id;
        fs::path inf;
        HRESULT expected;
    };
    // TEST\OTHER does appear in the INF, so its failure comes from no present device carrying that
    // id, not from a missing model.
    const Case cases[] = {
        {"no INF file", u"TEST\\VNIC", tree_ / "none.inf",
         hresult_from_system(ERROR_FILE_NOT_FOUND)},
        {"a folder", u"TEST\\VNIC", tree_.root(), hresult_from_system(ERROR_ACCESS_DENIED)},
        {"not an INF file", u"TEST\\VNIC", write("plain.inf", no_signature),
         device_error(kDeviceErrorWrongInfStyle)},
        {"INF without the id", u"TEST\\VNIC", write("other.inf", without_id),
         device_error(kDeviceErrorNoCompatibleDriver)},
        {"no device with the id", u"TEST\\OTHER", inf_, device_error(kDeviceErrorNoSuchDevice)},
        {"no id", u"", inf_, hresult_from_system(ERROR_INVALID_PARAMETER)},
    };
    // No failure may leave a driver behind: after each case the node still has no driver key, and
    // its link stays down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_driver(c.hardware_id, c.inf), c.expected);
        DeviceInfoSet set = present_net();
        const auto device = find(set, instance);
        ASSERT_TRUE(device);
        DriverKey key;
        EXPECT_EQ(set.open_driver_key(*device, key), hresult_from_system(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_FALSE(link_up(adapter_links().at(0)));
}

TEST_F(DevicesTest, InfClass) {
    int files = 0;
    const auto write = [&](const std::string& version) {
        const fs::path path = tree_ / ("class" + std::to_string(++files) + ".inf");
        EXPECT_TRUE(orvix_testing::write_file(path, "[Version]\n" + version));
        return path;
    };
    // A signature value other than kInf's is accepted as well.
    const std::string signature = "Signature=\"$Chicago$\"\n";
    struct Case {
        const char* name;
        fs::path inf;
        std::size_t max_chars;
        HRESULT expected;
        Text class_name;
    };
    // The class name comes back as written, so net stays lowercase, while an INF with only
    // ClassGUID gets the name Net. A wrong ClassGUID fails even next to a valid Class line.
    // max_chars counts one more than the name: Net has 3 characters, so 4 succeeds and 3 gives
    // ERROR_INSUFFICIENT_BUFFER.
    const Case cases[] = {
        {"ours", inf_, 64, S_OK, u"Net"},
        {"name only", write(signature + "Class=net\n"), 64, S_OK, u"net"},
        {"id only", write(signature + "ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\n"), 64,
         S_OK, u"Net"},
        {"no class", write(signature), 64, device_error(kDeviceErrorNoAssociatedClass), u""},
        {"unknown name", write(signature + "Class=Ports\n"), 64,
         device_error(kDeviceErrorInvalidClass), u""},
        {"bad id", write(signature + "Class=Net\nClassGUID={4D36E972}\n"), 64,
         device_error(kDeviceErrorInvalidClass), u""},
        {"no signature", write("Class=Net\n"), 64, device_error(kDeviceErrorWrongInfStyle), u""},
        {"name too long", inf_, 3, hresult_from_system(ERROR_INSUFFICIENT_BUFFER), u""},
        {"name just fits", inf_, 4, S_OK, u"Net"},
        {"missing", tree_ / "none.inf", 64, hresult_from_system(ERROR_FILE_NOT_FOUND), u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GUID guid{};
        Text name;
        EXPECT_EQ(inf_class(c.inf, guid, name, c.max_chars), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(guid, kNetClassGuid);
            EXPECT_EQ(name, c.class_name);
        }
    }
}

TEST_F(DevicesTest, StateChangesMoveTheLink) {
    const Text instance = make_node({u"TEST\\VNIC"});
    ASSERT_EQ(update_driver(u"TEST\\VNIC", inf_), S_OK);
    const std::string link = adapter_links().at(0);
    DeviceInfoSet set = present_net();
    const auto device = find(set, instance);
    ASSERT_TRUE(device);
    // change_properties needs parameters from set_property_change first; without them it fails
    // with the no-class-install-params error.
    EXPECT_EQ(set.change_properties(*device), device_error(kDeviceErrorNoClassInstallParams));

    // Each step expects up_changes to hold only its own announcements, one bool per up or down
    // event. So the monitor reports what arrived since the previous call.
    orvix_testing::LinkMonitor monitor;
    ASSERT_TRUE(monitor.valid());
    struct Step {
        DeviceStateChange change;
        DeviceChangeScope scope;
        bool up_after;
        std::vector<bool> changes; // as the kernel announces them
    };
    // Disabling a link that is already down announces nothing. A property change on a running
    // device restarts it, which is announced as down then up.
    const Step steps[] = {
        {DeviceStateChange::Disable, DeviceChangeScope::Global, false, {false}},
        {DeviceStateChange::Disable, DeviceChangeScope::ConfigSpecific, false, {}},
        // a stopped device is not started by a restart
        {DeviceStateChange::PropertyChange, DeviceChangeScope::Global, false, {}},
        {DeviceStateChange::Enable, DeviceChangeScope::ConfigSpecific, true, {true}},
        {DeviceStateChange::PropertyChange, DeviceChangeScope::Global, true, {false, true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.change));
        ASSERT_EQ(set.set_property_change(*device, {s.change, s.scope, 0}), S_OK);
        ASSERT_EQ(set.change_properties(*device), S_OK);
        EXPECT_EQ(link_up(link), s.up_after);
        EXPECT_EQ(monitor.up_changes(link), s.changes);
    }

    // Each of these is rejected: a change value of 4, a scope of 3, and a nonzero third field.
    const PropertyChangeParams bad[] = {
        {static_cast<DeviceStateChange>(4), DeviceChangeScope::Global, 0},
        {DeviceStateChange::Enable, static_cast<DeviceChangeScope>(3), 0},
        {DeviceStateChange::Enable, DeviceChangeScope::ConfigSpecific, 1},
    };
    for (const auto& p : bad)
        EXPECT_EQ(set.set_property_change(*device, p),
                  hresult_from_system(ERROR_INVALID_PARAMETER));
}

// Interfaces that are not ours are devices of the system: listed, with a driver key the network
// stack's id is read from, but not ours to remove or rename.
TEST_F(DevicesTest, OtherInterfacesAreDevicesOfTheSystem) {
    // someone else's persistent TUN interface
    struct Tun {
        // The othertun0 interface lives as long as this descriptor is open. The destructor closes
        // it at the end of the test, also after a failed ASSERT.
        int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ~Tun() {
            if (fd >= 0)
                ::close(fd);
        }
    } tun;
    ASSERT_GE(tun.fd, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "othertun0");
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // TUNSETIFF creates othertun0 in this namespace, and IFF_NO_PI drops the packet-information
    // header.
    ASSERT_EQ(::ioctl(tun.fd, TUNSETIFF, &request), 0);
    const Text ours = make_node({u"TEST\\VNIC"});

    DeviceInfoSet all;
    ASSERT_EQ(DeviceInfoSet::present(all), S_OK);
    std::vector<Text> names;
    DeviceInfo device;
    for (std::size_t i = 0; succeeded(all.enumerate(i, device)); ++i)
        names.push_back(device.instance_id);
    EXPECT_EQ(names, (std::vector<Text>{u"NET\\lo", u"NET\\othertun0", ours}));
    EXPECT_EQ(all.enumerate(3, device), hresult_from_system(ERROR_NO_MORE_ITEMS));

    const auto lo = find(all, u"NET\\lo");
    const auto other = find(all, u"NET\\othertun0");
    ASSERT_TRUE(lo && other);
    std::vector<Text> ids;
    // lo has no hardware ids and reports ERROR_INVALID_DATA, while the TUN interface reports the
    // single id tun.
    EXPECT_EQ(all.hardware_ids(*lo, ids), hresult_from_system(ERROR_INVALID_DATA));
    EXPECT_EQ(all.hardware_ids(*other, ids), S_OK);
    EXPECT_EQ(ids, std::vector<Text>{u"tun"});
    DriverKey first, again, other_key;
    ASSERT_EQ(all.open_driver_key(*lo, first), S_OK);
    ASSERT_EQ(all.open_driver_key(*lo, again), S_OK);
    ASSERT_EQ(all.open_driver_key(*other, other_key), S_OK);
    // Two opens of lo's driver key give the same NetCfgInstanceId, and othertun0 gets a different
    // one, so each interface keeps its own id.
    const auto lo_id = value_of(first, u"NetCfgInstanceId");
    ASSERT_TRUE(lo_id && parse_guid(*lo_id));
    EXPECT_EQ(value_of(again, u"NetCfgInstanceId"), lo_id);
    EXPECT_NE(value_of(other_key, u"NetCfgInstanceId"), lo_id);
    EXPECT_EQ(value_of(first, u"Interface"), Text(u"lo"));
    // Devices that are not ours can be neither removed nor given new hardware ids.
    EXPECT_EQ(all.remove_device(*other), hresult_from_system(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(all.set_hardware_ids(*other, {u"X"}), hresult_from_system(ERROR_NOT_SUPPORTED));

    // the system's devices can be switched like ours
    ASSERT_EQ(
        all.set_property_change(*lo, {DeviceStateChange::Enable, DeviceChangeScope::Global, 0}),
        S_OK);
    // Loopback starts down in a new network namespace, so link_up confirms that the enable took
    // effect.
    ASSERT_EQ(all.change_properties(*lo), S_OK);
    EXPECT_TRUE(link_up("lo"));

    DeviceInfoSet ports;
    ASSERT_EQ(DeviceInfoSet::present(make_guid("{4D36E978-E325-11CE-BFC1-08002BE10318}"), ports),
              S_OK);
    EXPECT_EQ(ports.size(), 0u);
}

// Class names match without regard to case. An unknown name is not an error, only an empty list.
TEST(DeviceClasses, NetByName) {
    std::vector<GUID> ids;
    for (const TextView name : {u"Net", u"NET", u"net"}) {
        ASSERT_EQ(class_guids_from_name(name, ids), S_OK);
        EXPECT_EQ(ids, std::vector<GUID>{kNetClassGuid});
    }
    ASSERT_EQ(class_guids_from_name(u"Nets", ids), S_OK);
    EXPECT_TRUE(ids.empty());
}

TEST(DeviceErrors, CodesBothWays) {
    // A device error becomes an HRESULT with the bits shown, and device_error_code turns it back.
    // A plain system code given to hresult_from_device_error matches hresult_from_system, and
    // decoding that returns the system code. S_OK maps to 0, and an unrelated HRESULT such as
    // E_POINTER comes back as its own bits.
    EXPECT_EQ(hresult_bits(hresult_from_device_error(kDeviceErrorNoSuchDevice)), 0x800F020Bu);
    EXPECT_EQ(device_error_code(hresult_from_device_error(kDeviceErrorNoSuchDevice)),
              kDeviceErrorNoSuchDevice);
    EXPECT_EQ(hresult_from_device_error(ERROR_FILE_NOT_FOUND),
              hresult_from_system(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(device_error_code(hresult_from_system(ERROR_NO_MORE_ITEMS)), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(device_error_code(S_OK), 0u);
    EXPECT_EQ(device_error_code(E_POINTER), 0x80004003u);
}

} // namespace
