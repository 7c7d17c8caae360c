// DevPropFlip, the 64-bit and the 32-bit program, on a real adapter of ours: each test runs in a
// network namespace of its own with a registry of its own, and checks the link through the
// kernel.
#include "dev_prop_flip.h"

#include "platform/devices.h"

#include "orvix_testing/child_process.h"
#include "orvix_testing/net_namespace.h"
#include "orvix_testing/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <ostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvix_testing::link_up;
using platform::Text;

constexpr char kInf[] = "[Version]\n"
                        "Signature = \"$Windows NT$\"\n"
                        "Class = Net\n"
                        "ClassGUID = {4d36e972-e325-11ce-bfc1-08002be10318}\n"
                        "[Manufacturer]\n"
                        "Maker = Models\n"
                        "[Models]\n"
                        "Adapter = Install, TEST\\VNIC\n";

struct Program {
    const char* name;
    const char* path;
};
void PrintTo(const Program& program, std::ostream* out) {
    *out << program.path;
}
const Program kPrograms[] = {{"Bits64", ORVIX_DEVPROPFLIP64}, {"Bits32", ORVIX_DEVPROPFLIP32}};

// Why this machine cannot run the program at all (a kernel without 32-bit support, for one);
// std::nullopt when it can.
std::optional<std::string> cannot_run(const char* path) {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(path), nullptr};
    const int error = ::posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    if (error != 0)
        return std::string(std::strerror(error));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// The exit status the system reports for a return value of main.
int status_of(int code) {
    return static_cast<std::uint8_t>(code);
}

int devpropflip(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    orvix_testing::ChildProcess process(argv);
    while (process.read_line(30s)) {
    }
    return process.wait(30s).value_or(-1);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

class DevPropFlipTest : public orvix_testing::DeviceSetupTest {
  protected:
    DevPropFlipTest() : DeviceSetupTest("devpropflip") {}
    void SetUpInNamespace() override {
        const fs::path inf = tree_ / "test.inf";
        ASSERT_TRUE(orvix_testing::write_file(inf, kInf));
        // an adapter of ours with its driver, started
        {
            platform::DeviceInfoSet set(platform::kNetClassGuid);
            platform::DeviceInfo device;
            ASSERT_EQ(set.create_device(u"Net", device), S_OK);
            ASSERT_EQ(set.set_hardware_ids(device, {u"TEST\\VNIC"}), S_OK);
            ASSERT_EQ(set.register_device(device), S_OK);
        }
        ASSERT_EQ(platform::update_driver(u"TEST\\VNIC", inf), S_OK);
        platform::DeviceInfoSet set;
        ASSERT_EQ(platform::DeviceInfoSet::present(platform::kNetClassGuid, set), S_OK);
        platform::DeviceInfo device;
        for (std::size_t i = 0; platform::succeeded(set.enumerate(i, device)); ++i) {
            platform::DriverKey key;
            Text text;
            if (device.instance_id.starts_with(u"ROOT\\") &&
                platform::succeeded(set.open_driver_key(device, key)) &&
                platform::succeeded(key.get_string(u"NetCfgInstanceId", text))) {
                net_id_ = platform::utf16_to_utf8(text);
                ASSERT_EQ(key.get_string(u"Interface", text), S_OK);
                link_ = platform::utf16_to_utf8(text);
            }
        }
        ASSERT_FALSE(net_id_.empty());
        ASSERT_NE(net_id_, lower(net_id_)) << "the stored id is in upper case";
        // the kernel's own view of the link
        const auto links = orvix_testing::link_names();
        ASSERT_NE(std::find(links.begin(), links.end(), link_), links.end());
        ASSERT_TRUE(link_up(link_));
    }

    std::string net_id_;
    std::string link_;
};

class DevPropFlipProgramTest : public DevPropFlipTest,
                               public ::testing::WithParamInterface<Program> {};

TEST_P(DevPropFlipProgramTest, TurnsTheAdapterOffOnAndRestartsIt) {
    const Program& program = GetParam();
    if (const auto why = cannot_run(program.path))
        GTEST_SKIP() << "this machine does not run " << program.path << ": " << *why;
    {
        orvix_testing::LinkMonitor monitor;
        ASSERT_TRUE(monitor.valid());
        struct Step {
            std::vector<std::string> args;
            int code;
            bool up_after;
            bool restarted; // the link went down and came up again
        };
        const Step steps[] = {
            {{"Off", net_id_}, 0, false, false},
            {{"on", lower(net_id_)}, 0, true, false},
            {{"RESTART", net_id_}, 0, true, true},
            {{"oFF", lower(net_id_), "further", "arguments"}, 0, false, false},
            {{"On", "{00000000-0000-0000-0000-000000000000}"}, -3, false, false},
            {{"Restart", net_id_.substr(1)}, -3, false, false},
            {{"restart", net_id_}, 0, false, false}, // a stopped adapter stays stopped
            {{"On", net_id_}, 0, true, false},
            {{}, -8, true, false},
            {{"On"}, -8, true, false},
            {{"Off "}, -8, true, false},
            {{"Toggle", net_id_}, -9, true, false},
            {{"Of", net_id_}, -9, true, false},
        };
        for (const auto& s : steps) {
            std::string line;
            for (const auto& a : s.args)
                line += " " + a;
            SCOPED_TRACE(line);
            static_cast<void>(monitor.up_changes(link_)); // what came before
            EXPECT_EQ(devpropflip(program.path, s.args), status_of(s.code));
            EXPECT_EQ(link_up(link_), s.up_after);
            const auto changes = monitor.up_changes(link_);
            if (s.restarted) {
                ASSERT_GE(changes.size(), 2u);
                EXPECT_FALSE(changes.front());
                EXPECT_TRUE(changes.back());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DevPropFlipProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DevPropFlipBuilds, ThirtyTwoBitProgramIsThirtyTwoBit) {
    const std::string image = orvix_testing::read_file(ORVIX_DEVPROPFLIP32);
    ASSERT_GT(image.size(), static_cast<std::size_t>(EI_NIDENT));
    EXPECT_EQ(image.compare(0, SELFMAG, ELFMAG), 0);
    EXPECT_EQ(image[EI_CLASS], ELFCLASS32);
    const std::string other = orvix_testing::read_file(ORVIX_DEVPROPFLIP64);
    ASSERT_GT(other.size(), static_cast<std::size_t>(EI_NIDENT));
    EXPECT_EQ(other[EI_CLASS], ELFCLASS64);
}

// The network class may come late: it is looked up ten times, a second apart.
TEST_F(DevPropFlipTest, WaitsForTheNetworkClass) {
    struct Case {
        const char* name;
        int failures; // tries before the class is there
        int code;
        int pauses;
    };
    const Case cases[] = {
        {"there at once", 0, 0, 0},
        {"after three tries", 3, 0, 3},
        {"on the last try", 9, 0, 9},
        {"never", 10, -3, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int tries = 0;
        std::vector<std::chrono::milliseconds> pauses;
        devpropflip::Options options;
        options.class_lookup = [&](platform::TextView name, std::vector<platform::GUID>& out) {
            EXPECT_EQ(name, u"Net");
            if (tries++ < c.failures) {
                out.clear();
                return platform::hresult_from_system(ERROR_INVALID_PARAMETER);
            }
            return platform::class_guids_from_name(name, out);
        };
        options.sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        const std::vector<Text> args{u"Off", platform::utf8_to_utf16(net_id_)};
        EXPECT_EQ(devpropflip::run(args, options), c.code);
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, 1000ms));
        EXPECT_EQ(tries, std::min(c.failures + 1, 10));
        EXPECT_EQ(link_up(link_), c.code != 0);
        devpropflip::Options on;
        on.sleep = [](std::chrono::milliseconds) {};
        ASSERT_EQ(devpropflip::run({u"On", platform::utf8_to_utf16(net_id_)}, on), 0);
    }
}

} // namespace
