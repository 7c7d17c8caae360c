// orvixapp as a real process on a display of its own with a real notification area (trayer),
// against OrvixService: the icon embeds, the menu opens, a second instance ends at once, the
// icon comes back after the tray host restarts, the quit request ends the program.
#include "common/config/config_kp_client.h"
#include "orvix_testing/gui/desktop.h"
#include "orvix_testing/service_harness.h"
#include "orvix_testing/web_sim.h"
#include "platform/fs.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace gui = orvix_testing::gui;
using namespace std::chrono_literals;

namespace {

class GuiEnvironment : public orvix_testing::TreeEnvironment {
  public:
    GuiEnvironment()
        : TreeEnvironment("traygui", library_folders(),
                          Library{ORVIX_REGSVR_PROGRAM, ORVIX_SC_LIBRARY, {}}) {}
    void SetUp() override {
        TreeEnvironment::SetUp();
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class TrayGuiTest : public orvix_testing::ServiceTestBase {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(make_test_folder("gui"));
        ASSERT_TRUE(orvix_testing::write_profiles(m_dir, {{u"office"}}));
        orvix_testing::write_scenario(m_dir, "[*]\ndelay = 20\n");
        ASSERT_NO_FATAL_FAILURE(start_service());
        std::string error;
        ASSERT_TRUE(m_x.start(&error)) << error;
        ASSERT_TRUE(m_host.start(m_x.display(), &error)) << error;
        // The program runs from the build's program folder, with its language libraries below
        // it; the configuration files are in the test's folder.
        m_program = ORVIX_APP_PROGRAM;
        ::setenv("ORVIX_PROGRAM_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        for (auto* process : {&m_app, &m_second}) {
            if (process->valid()) {
                static_cast<void>(process->terminate()); // the wait tells whether it ended
                process->wait(10s);
            }
        }
        m_host.stop();
        m_x.stop();
        ServiceTestBase::TearDown();
    }

    platform::HRESULT StartApp(platform::Process& process) {
        ::setenv("DISPLAY", m_x.display().c_str(), 1);
        return platform::start_process(
            {.program = m_program, .working_directory = m_dir, .hidden = true}, &process);
    }

    std::vector<gui::XWindow> Icons() const { return gui::tray_icons(m_x.display(), "orvixapp"); }

    // Whether the program has mapped a file whose path contains `name`.
    bool Mapped(const platform::Process& process, const std::string& name) const {
        std::ifstream maps("/proc/" + std::to_string(process.id()) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            if (line.find(name) != std::string::npos)
                return true;
        }
        return false;
    }
    bool HasWindowNamed(const std::string& name) const {
        for (const auto& window : gui::window_tree(m_x.display())) {
            if (window.name == name && window.instance == "orvixapp" && window.width > 100)
                return true;
        }
        return false;
    }

    std::filesystem::path m_program;
    gui::XServer m_x;
    gui::TrayHost m_host;
    platform::Process m_app, m_second;
};

} // namespace

TEST_F(TrayGuiTest, IconEmbedsOpensItsMenuAndSurvivesATrayHostRestart) {
    ASSERT_EQ(StartApp(m_app), S_OK);
    ASSERT_TRUE(gui::wait_for([&] { return Icons().size() == 1; })) << "the icon embeds";
    const auto icon = Icons().front();
    EXPECT_GT(icon.width, 0);

    // The menu: one more visible window of the program while it is open.
    const std::size_t before = gui::visible_windows(m_x.display(), "orvixapp").size();
    ASSERT_TRUE(gui::click(m_x.display(), icon.x + icon.width / 2, icon.y + icon.height / 2, 3));
    EXPECT_TRUE(gui::wait_for([&] {
        return gui::visible_windows(m_x.display(), "orvixapp").size() > before;
    })) << "the menu opens";
    const auto shot = std::filesystem::path(ORVIX_TEST_OUTPUT_DIR) / "tray_menu.png";
    EXPECT_TRUE(gui::screenshot(m_x.display(), shot));
    std::fprintf(stderr, "screenshot: %s\n", shot.c_str());
    gui::press_key(m_x.display(), "Escape");
    EXPECT_TRUE(gui::wait_for(
        [&] { return gui::visible_windows(m_x.display(), "orvixapp").size() == before; }));

    // The version command opens the version window; Escape closes it.
    const platform::WindowHandle target = platform::find_window(u"OrvixApplication");
    ASSERT_NE(target, 0u);
    ASSERT_EQ(platform::post_message(target, 0x0111 /* WM_COMMAND */, 32786, 0), S_OK);
    EXPECT_TRUE(gui::wait_for([&] {
        return gui::visible_windows(m_x.display(), "orvixapp").size() > before;
    })) << "the version window opens";
    const auto version = std::filesystem::path(ORVIX_TEST_OUTPUT_DIR) / "tray_version.png";
    EXPECT_TRUE(gui::screenshot(m_x.display(), version));
    std::fprintf(stderr, "screenshot: %s\n", version.c_str());
    gui::press_key(m_x.display(), "Escape");
    EXPECT_TRUE(gui::wait_for([&] {
        return gui::visible_windows(m_x.display(), "orvixapp").size() == before;
    })) << "the version window closes";

    // A second instance ends by itself, quietly, and adds no icon.
    ASSERT_EQ(StartApp(m_second), S_OK);
    ASSERT_TRUE(m_second.wait(20s)) << "the second instance ends";
    EXPECT_EQ(m_second.exit_code(), 0);
    EXPECT_EQ(Icons().size(), 1u);

    // The tray host goes and comes back: so does the icon.
    const auto hostBefore = m_host.id();
    m_host.stop();
    ASSERT_TRUE(gui::wait_for([&] { return Icons().empty(); }));
    std::string error;
    ASSERT_TRUE(m_host.start(m_x.display(), &error)) << error;
    EXPECT_NE(m_host.id(), hostBefore);
    EXPECT_TRUE(gui::wait_for([&] { return Icons().size() == 1; })) << "the icon comes back";
    const auto after = std::filesystem::path(ORVIX_TEST_OUTPUT_DIR) / "tray_after_restart.png";
    EXPECT_TRUE(gui::screenshot(m_x.display(), after));
    std::fprintf(stderr, "screenshot: %s\n", after.c_str());

    // The quit request to the window titled "OrvixApplication" ends the program.
    const platform::WindowHandle window = platform::find_window(u"OrvixApplication");
    ASSERT_NE(window, 0u);
    ASSERT_EQ(platform::post_message(window, WM_QUIT, 0, 0), S_OK);
    ASSERT_TRUE(m_app.wait(30s)) << "the program ends";
    EXPECT_EQ(m_app.exit_code(), 0);
    EXPECT_TRUE(gui::wait_for([&] { return Icons().empty(); }));
    EXPECT_NE(m_service.state_with("SHUTDOWN").find("SHUTDOWN"), std::string::npos);
}

TEST_F(TrayGuiTest, PortalWindowBringsTheBrowserEngineOnlyWhenItOpens) {
    webtest::WebSim sim;
    ASSERT_TRUE(sim.running());
    orvix_testing::EnvironmentOverrides env;
    // The provider's pages are on the control server's host.
    {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigKPClient client;
        ASSERT_EQ(client.Load(), 1);
        client.GetServerInfo().SetCtrlServer(sim.http("/api/"));
        ASSERT_EQ(client.Save(), 1);
    }
    // The engine's renderer sandbox does not run as root; no GPU on this display.
    if (::geteuid() == 0)
        env.set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    // In a sanitizer build: the browser engine's own findings are not the program's (see
    // app/html/tests/gui/html_gui_main.cpp).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.set("ASAN_OPTIONS",
            std::string(asan ? asan : "") + ":new_delete_type_mismatch=0:detect_leaks=0");
    ASSERT_EQ(StartApp(m_app), S_OK);
    ASSERT_TRUE(gui::wait_for([&] { return Icons().size() == 1; })) << "the icon embeds";
    // The idle tray carries nothing of the browser engine.
    EXPECT_FALSE(Mapped(m_app, "libQt6WebEngineCore"));
    EXPECT_FALSE(Mapped(m_app, "orvixhtml.so"));

    // The menu's information command opens the portal window with the provider's page.
    const platform::WindowHandle target = platform::find_window(u"OrvixApplication");
    ASSERT_NE(target, 0u);
    ASSERT_EQ(platform::post_message(target, 0x0111 /* WM_COMMAND */, 32795, 0), S_OK);
    EXPECT_TRUE(gui::wait_for([&] { return HasWindowNamed("ようこそ"); }, 60s))
        << "the welcome window shows";
    EXPECT_TRUE(gui::wait_for([&] {
        for (const auto& line : sim.requests()) {
            if (line.find("GET /orvix/app/index.html") != std::string::npos)
                return true;
        }
        return false;
    })) << "it asked the provider for the portal page";
    EXPECT_TRUE(Mapped(m_app, "libQt6WebEngineCore"));
    EXPECT_TRUE(Mapped(m_app, "orvixhtml.so"));
    // A moment for the engine to paint, for the picture.
    std::this_thread::sleep_for(1500ms);
    const auto shot = std::filesystem::path(ORVIX_TEST_OUTPUT_DIR) / "tray_portal.png";
    EXPECT_TRUE(gui::screenshot(m_x.display(), shot));
    std::fprintf(stderr, "screenshot: %s\n", shot.c_str());

    // A second command shows the same window again.
    ASSERT_EQ(platform::post_message(target, 0x0111, 32795, 0), S_OK);
    EXPECT_TRUE(gui::wait_for([&] {
        int pages = 0;
        for (const auto& line : sim.requests())
            pages += line.find("GET /orvix/app/index.html") != std::string::npos;
        return pages == 2;
    })) << "navigated afresh";
    std::size_t windows = 0;
    for (const auto& window : gui::window_tree(m_x.display()))
        windows += window.name == "ようこそ" && window.instance == "orvixapp";
    EXPECT_EQ(windows, 1u);

    // The program ends cleanly with the engine loaded.
    ASSERT_EQ(platform::post_message(target, WM_QUIT, 0, 0), S_OK);
    ASSERT_TRUE(m_app.wait(60s)) << "the program ends";
    EXPECT_EQ(m_app.exit_code(), 0);
}

// As the system account the browser engine would end the whole process rather than start
// without its sandbox: unless that was switched off on purpose, the tray keeps running without
// the dialogs and opens the portal page in the user's browser instead.
TEST_F(TrayGuiTest, AsTheSystemAccountTheEngineIsNotStartedWithoutItsSandbox) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the system account (root)";
    webtest::WebSim sim;
    ASSERT_TRUE(sim.running());
    orvix_testing::EnvironmentOverrides env{"QTWEBENGINE_DISABLE_SANDBOX"};
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigKPClient client;
        ASSERT_EQ(client.Load(), 1);
        client.GetServerInfo().SetCtrlServer(sim.http("/api/"));
        ASSERT_EQ(client.Save(), 1);
    }
    env.set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const auto opened = m_dir / "opened.txt";
    const auto opener = m_dir / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    env.set("ORVIX_OPEN_COMMAND", opener.string());
    ASSERT_EQ(StartApp(m_app), S_OK);
    ASSERT_TRUE(gui::wait_for([&] { return Icons().size() == 1; })) << "the icon embeds";

    const platform::WindowHandle target = platform::find_window(u"OrvixApplication");
    ASSERT_NE(target, 0u);
    ASSERT_EQ(platform::post_message(target, 0x0111 /* WM_COMMAND */, 32795, 0), S_OK);
    const std::string portal = platform::utf16_to_utf8(sim.http("/orvix/app/index.html"));
    EXPECT_TRUE(gui::wait_for([&] {
        std::ifstream in(opened);
        std::string line;
        return std::getline(in, line) && line == portal;
    })) << "the portal page opens in the user's browser";
    EXPECT_FALSE(Mapped(m_app, "libQt6WebEngineCore"));
    EXPECT_FALSE(Mapped(m_app, "orvixhtml.so"));
    EXPECT_FALSE(m_app.wait(std::chrono::milliseconds(0))) << "the tray keeps running";

    ASSERT_EQ(platform::post_message(target, WM_QUIT, 0, 0), S_OK);
    ASSERT_TRUE(m_app.wait(60s)) << "the program ends";
    EXPECT_EQ(m_app.exit_code(), 0);
}
