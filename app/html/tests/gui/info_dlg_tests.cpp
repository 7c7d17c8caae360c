// The portal window on the real engine against the substitute provider's portal page: the
// welcome window (modeless, hidden on close, the box stored only when it changed) and the
// security window (modal), links opened through the platform's shell, "btn_config" reaching the
// tray window's Settings command.
#include "fake_system.h"
#include "html_gui_fixture.h"

#include "app/html/html_info_dlg.h"
#include "orvix_testing/temp_tree.h"
#include "orvix_testing/web_sim.h"
#include "platform/module.h"

#include <QTimer>
#include <QWebEnginePage>

using namespace htmltest;
using platform::Text;

namespace {

// A stand-in for the tray window: a message target that keeps the commands it gets.
class TrayTarget {
  public:
    TrayTarget()
        : m_window(platform::Window::create([this](platform::WindowHandle, std::uint32_t message,
                                                   std::uintptr_t wParam, std::intptr_t) {
              if (message == kWmCommand)
                  commands.push_back(static_cast<std::uint32_t>(wParam & 0xFFFF));
              return std::intptr_t{0};
          })) {}
    platform::WindowHandle handle() const { return m_window.handle(); }
    std::vector<std::uint32_t> commands;

  private:
    platform::Window m_window;
};

class PortalTest : public webtest::WebSimSuite {
  protected:
    void SetUp() override {
        WebSimSuite::SetUp();
        m_library = platform::ResourceModule::load(std::filesystem::path(ORVIX_PROGRAM_FOLDER) /
                                                   "1041" / "orvixres.so");
        ASSERT_TRUE(m_library);
        platform::set_resource_module(m_library);
        // The shell's opener records what it is asked to open.
        m_opener.Install(m_dir.path(), m_env);
        m_env.set("ORVIX_UI_LANGUAGE", "1041");
    }
    void TearDown() override { platform::set_resource_module(nullptr); }

    std::unique_ptr<CHtmlInfoDlg> MakeWelcome() {
        auto dlg = std::make_unique<CHtmlInfoDlg>(m_tray.handle(), CHtmlInfoDlg::kWelcomePage);
        dlg->SetSystem(&m_system);
        dlg->SetPageUrl(PortalUrl());
        dlg->SetMessages(&m_messages);
        return dlg;
    }
    Text PortalUrl() const { return sim_->http("/orvix/app/index.html"); }
    std::vector<std::string> Opened() const { return m_opener.Opened(); }
    bool Ticked(CDHtmlDialog& dlg) {
        return Js(dlg, "document.getElementById('dontshowwelcome').checked").toBool();
    }

    orvix_testing::TempDir m_dir{"portal"};
    orvix_testing::EnvironmentOverrides m_env;
    RecordingOpener m_opener;
    std::shared_ptr<platform::ResourceModule> m_library;
    FakeSystem m_system;
    TrayTarget m_tray;
    ScriptedMessages m_messages;
};

TEST_F(PortalTest, WelcomeWindowShowsThePortalWithTheTraysValues) {
    auto dlg = MakeWelcome();
    dlg->m_strIpAddress = u"2001:db8::1";
    ASSERT_TRUE(dlg->Create());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("ようこそ"));
    EXPECT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(dlg->size(), QSize(CHtmlInfoDlg::kClientWidth, CHtmlInfoDlg::kClientHeight));
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(WaitForDocument(*dlg));
    EXPECT_EQ(T(dlg->Page()->url().toString()), PortalUrl());
    ASSERT_TRUE(WaitUntil([&] {
        return Js(*dlg, "document.getElementById('ipadrs').value").toString() == "2001:db8::1";
    }));
    EXPECT_EQ(Js(*dlg, "document.getElementById('lang').value").toString(), "ja");
    EXPECT_FALSE(Ticked(*dlg));
    SaveScreenshot("portal_welcome");
}

TEST_F(PortalTest, ClosingStoresTheBoxOnlyWhenItChanged) {
    auto dlg = MakeWelcome();
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(WaitForDocument(*dlg));
    ASSERT_TRUE(ClickElement(*dlg, "dontshowwelcome"));
    ASSERT_TRUE(WaitUntil([&] { return Ticked(*dlg); }));
    ASSERT_TRUE(ClickElement(*dlg, "btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return m_system.saves == 1; }));
    EXPECT_FALSE(dlg->isVisible()) << "the welcome window only hides";
    EXPECT_EQ(m_system.dontShowWelcome, 1u);
    EXPECT_EQ(m_system.puts, 1);

    // shown again with the stored value; closed without a change: nothing stored
    dlg->m_nDontShowWelcome = 1;
    dlg->show();
    dlg->Navigate(PortalUrl());
    ASSERT_TRUE(WaitForDocument(*dlg));
    ASSERT_TRUE(WaitUntil([&] { return Ticked(*dlg); }));
    dlg->close(); // the close box
    ASSERT_TRUE(WaitUntil([&] { return !dlg->isVisible(); }));
    QTest::qWait(300);
    EXPECT_EQ(m_system.saves, 1);
    EXPECT_EQ(m_system.puts, 1);

    // untick and leave with Escape: stored as 0
    dlg->show();
    ASSERT_TRUE(WaitUntil([&] { return dlg->isVisible(); }));
    ASSERT_TRUE(ClickElement(*dlg, "dontshowwelcome"));
    ASSERT_TRUE(WaitUntil([&] { return !Ticked(*dlg); }));
    // Escape with the focus inside the page, the window active as the user's
    dlg->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return dlg->isActiveWindow(); }));
    QTest::keyClick(dlg->View()->focusProxy(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return m_system.saves == 2; }));
    EXPECT_EQ(m_system.dontShowWelcome, 0u);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(PortalTest, WithoutASystemObjectNothingIsStored) {
    auto dlg = MakeWelcome();
    dlg->SetSystem(nullptr);
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(WaitForDocument(*dlg));
    ASSERT_TRUE(ClickElement(*dlg, "dontshowwelcome"));
    ASSERT_TRUE(WaitUntil([&] { return Ticked(*dlg); }));
    ASSERT_TRUE(ClickElement(*dlg, "btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return !dlg->isVisible(); }));
    EXPECT_EQ(dlg->m_nDontShowWelcome, 1);
    EXPECT_EQ(m_system.puts, 0);
    EXPECT_EQ(m_system.saves, 0);
}

TEST_F(PortalTest, LinksOpenInTheUsersBrowserThroughTheShell) {
    auto dlg = MakeWelcome();
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(WaitForDocument(*dlg));
    const std::string origin = platform::utf16_to_utf8(sim_->http(""));
    ASSERT_TRUE(ClickElement(*dlg, "btn_technology"));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 1; }));
    EXPECT_EQ(Opened()[0], origin + "/orvix/app/technology.html");
    ASSERT_TRUE(ClickElement(*dlg, "search"));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 2; }));
    EXPECT_EQ(Opened()[1], origin + "/orvix/app/search.html");

    // an element without "url", or with an empty one, opens nothing
    Js(*dlg, "document.getElementById('btn_news').removeAttribute('url');"
             "document.getElementById('btn_help').setAttribute('url', '')");
    ASSERT_TRUE(ClickElement(*dlg, "btn_news"));
    ASSERT_TRUE(ClickElement(*dlg, "btn_help"));
    ASSERT_TRUE(ClickElement(*dlg, "btn_about"));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 3; }));
    EXPECT_EQ(Opened()[2], origin + "/orvix/app/about.html");
    EXPECT_TRUE(dlg->isVisible()) << "the window stays";
}

TEST_F(PortalTest, ConfigButtonReachesTheTrayWindowsSettingsCommand) {
    auto dlg = MakeWelcome();
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(WaitForDocument(*dlg));
    ASSERT_TRUE(ClickElement(*dlg, "btn_config"));
    ASSERT_TRUE(WaitUntil([&] { return !m_tray.commands.empty(); }));
    EXPECT_EQ(m_tray.commands, std::vector<std::uint32_t>{32777});
    EXPECT_TRUE(dlg->isVisible()) << "the portal window stays open";
    EXPECT_EQ(m_system.saves, 0);
}

TEST_F(PortalTest, SecurityWindowIsModalEndsOnCloseAndPassesCommandsOnToTheTray) {
    // The settings dialog stands between: its own unhandled commands go to the tray window.
    CDHtmlDialog settings(m_tray.handle());
    ASSERT_TRUE(settings.Create());
    CHtmlInfoDlg security(settings.GetSafeHwnd(), CHtmlInfoDlg::kSecurityPage, &settings);
    security.SetPageUrl(PortalUrl());
    security.SetMessages(&m_messages);
    bool clickedConfig = false, closed = false;
    std::string failure;
    QTimer::singleShot(0, [&] {
        if (!WaitForDocument(security)) {
            failure = "no document";
            security.done(-1);
            return;
        }
        EXPECT_TRUE(security.isModal());
        EXPECT_EQ(security.windowTitle(), QStringLiteral("セキュリティ情報"));
        SaveScreenshot("portal_security");
        clickedConfig = ClickElement(security, "btn_config");
        if (!WaitUntil([&] { return !m_tray.commands.empty(); }))
            failure = "no command reached the tray";
        closed = ClickElement(security, "btnClose");
    });
    EXPECT_EQ(security.DoModal(), IDCANCEL);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(clickedConfig);
    EXPECT_TRUE(closed);
    EXPECT_EQ(m_tray.commands, std::vector<std::uint32_t>{32777});
    EXPECT_FALSE(security.isVisible());
}

TEST_F(PortalTest, EnterDoesNothingInThePortalWindow) {
    auto dlg = MakeWelcome();
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(WaitForDocument(*dlg));
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(m_system.saves, 0);
}

} // namespace
