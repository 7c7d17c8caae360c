// The tray's commands and its worker threads (the account check after a connection, the
// control-server probe at start-up) against the real library, OrvixService, orvix-websim and
// rqsupport, all of them real processes.
#include "common/config/config_kp_client.h"
#include "orvix_testing/web_sim.h"
#include "platform/version_info.h"
#include "tray_fixture.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

// The account check's clock, moved by the test. A sleep of the check's thread ends once the test
// has moved the clock past its end; it is an interruption point like a sleep on the real clock.
class TestClock {
  public:
    void Sleep(platform::Milliseconds duration) {
        boost::unique_lock<boost::mutex> lock(m_lock);
        m_asked.push_back(duration);
        const auto until = m_now + duration;
        try {
            while (m_now < until)
                m_changed.wait(lock);
        } catch (const boost::thread_interrupted&) {
            ++m_interrupted;
            throw;
        }
    }
    void Advance(platform::Milliseconds duration) {
        boost::lock_guard<boost::mutex> lock(m_lock);
        m_now += duration;
        m_changed.notify_all();
    }
    // The sleeps begun so far, with the duration each asked for.
    std::vector<platform::Milliseconds> Asked() {
        boost::lock_guard<boost::mutex> lock(m_lock);
        return m_asked;
    }
    int Interrupted() {
        boost::lock_guard<boost::mutex> lock(m_lock);
        return m_interrupted;
    }
    // Back to the start, for a window whose checks have all ended.
    void Reset() {
        boost::lock_guard<boost::mutex> lock(m_lock);
        m_now = {};
        m_asked.clear();
        m_interrupted = 0;
    }

  private:
    boost::mutex m_lock;
    boost::condition_variable m_changed;
    platform::Milliseconds m_now{0};
    std::vector<platform::Milliseconds> m_asked;
    int m_interrupted = 0;
};

constexpr char kUser[] = "user@example.jp";
constexpr char kPassword[] = "Pa55-word.x";
constexpr char kAddress[] = "2001:db8::42";

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class TrayCommandsTest : public TrayTest {
  protected:
    static void SetUpTestSuite() { s_web = std::make_unique<webtest::WebSim>(); }
    static void TearDownTestSuite() { s_web.reset(); }

    void SetUp() override {
        TrayTest::SetUp();
        ASSERT_TRUE(s_web->running());
        s_web->set_answers("");
        std::filesystem::remove(s_web->accounts());
        ForgetRequests();
    }

    // The server's requests from here on (it serves the whole suite).
    void ForgetRequests() { m_nRequestsBefore = s_web->requests().size(); }
    std::vector<std::string> Requests() const {
        auto all = s_web->requests();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(m_nRequestsBefore, all.size())));
        return all;
    }

    // The first profile "office" with the account kUser / `password`; its tunnel comes up with
    // kAddress.
    void WriteOffice(const std::string& password = kPassword, bool v6 = false) {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigConnectionList list;
        CConfigConnectionConInfo* record = list.AddConnectionItem();
        ASSERT_TRUE(record);
        record->SetName(u"office");
        record->SetUser(platform::to_text(kUser));
        record->SetPassword(platform::to_text(password));
        record->SetKeepconnect(0);
        record->SetV6Conn(v6 ? 1 : 0);
        ASSERT_EQ(list.Save(), 1);
        StartService(std::string("[*]\ndelay = 5\n[office]\naddress = ") + kAddress + "\n");
    }

    // The provider's account store holds kUser with `password`.
    void StoreAccount(const std::string& password = kPassword) {
        std::ofstream(s_web->accounts())
            << R"({"accounts":[{"email":")" << kUser << R"(","password":")" << password
            << R"(","filteringlevel":1,"confirmed":true}]})";
    }

    // The control servers and the environment-check address of orvixclient.dat.
    void SetServers(const Text& ctrl, const Text& ctrlV6 = {},
                    std::optional<Text> envCheck = std::nullopt) {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigKPClient client;
        ASSERT_EQ(client.Load(), 1);
        client.GetServerInfo().SetCtrlServer(ctrl);
        client.GetServerInfo().SetCtrlServerV6(ctrlV6);
        if (envCheck)
            client.GetServerInfo().SetEnvCheckTool(*envCheck);
        ASSERT_EQ(client.Save(), 1);
    }

    void SetDontShowWelcome(int value) {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigUser user;
        ASSERT_EQ(user.Load(), 1);
        user.GetSCInfo().SetDontShowWelcome(value);
        ASSERT_EQ(user.Save(), 1);
    }

    CVo32RidDlg::Options ClockOptions() {
        auto options = WindowOptions();
        options.accountCheckSleep = [this](platform::Milliseconds d) { m_clock.Sleep(d); };
        return options;
    }

    // The provider at `server` holds another password than the profile "office": no account
    // check confirms it. Call it with ASSERT_NO_FATAL_FAILURE.
    void WriteOfficeWithUnconfirmedAccount(const Text& server) {
        StoreAccount("other-password");
        SetServers(server);
        WriteOffice();
    }

    // Opens the tray window and brings "office" up. Call it with ASSERT_NO_FATAL_FAILURE.
    void OpenAndConnect(const CVo32RidDlg::Options& options) {
        ASSERT_TRUE(CreateWindow(options));
        Command(ID_MENU_CONNECT);
        ASSERT_TRUE(WaitIcon(IDI_CONNECTED));
    }

    // Dispatches window messages until `done()` holds, also when what it waits for happens on
    // another thread without a message.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (m_shell.PumpUntil(done, platform::Milliseconds(20)))
                return true;
        }
        return done();
    }

    // getProperties requests the provider's server received.
    std::vector<std::string> AccountRequests() const {
        std::vector<std::string> out;
        for (const auto& line : Requests()) {
            if (Contains(line, "/getProperties.do?"))
                out.push_back(line);
        }
        return out;
    }

    // Whether the service received `command`: waiting for it to come, or as things stand.
    bool ServiceGot(const std::string& command) const {
        return Contains(m_service.state_with("command " + command), "command " + command);
    }
    bool ServiceGotNow(const std::string& command) const {
        return Contains(m_service.control("state"), "command " + command);
    }

    std::size_t Sleeps() { return m_clock.Asked().size(); }

    Text ConfirmedText() const {
        return *platform::format(S(IDS_ACCOUNT_CONFIRMED), platform::to_text(kAddress));
    }

    static inline std::unique_ptr<webtest::WebSim> s_web;
    TestClock m_clock;
    std::size_t m_nRequestsBefore = 0;
};

// One connected event: one check. Confirmed: the balloon and tooltip, and the check ends;
// otherwise the check waits for its next round.
TEST_F(TrayCommandsTest, AccountCheckConfirmsTheAccountOrWaits) {
    struct Case {
        const char* what;
        const char* stored;  // the password the provider holds (null: no account)
        const char* answers; // fixed replies of the provider
        bool reachable;
        bool v6;
        bool confirmed;
    };
    const Case cases[] = {
        {"account confirmed", kPassword, "", true, false, true},
        {"confirmed through the IPv6 control server", kPassword, "", true, true, true},
        {"wrong password", "other-password", "", true, false, false},
        {"unknown account", nullptr, "", true, false, false},
        {"200 without JSON", kPassword, "getProperties 200\\r\\nnot json\n", true, false, false},
        {"server unreachable", kPassword, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_shell = ScriptedShell();
        std::filesystem::remove(s_web->accounts());
        if (c.stored)
            StoreAccount(c.stored);
        s_web->set_answers(c.answers);
        const Text dead = platform::to_text(
            "http://127.0.0.1:" + std::to_string(webtest::unused_port()) + "/api/");
        SetServers(c.reachable ? s_web->http("/v4/") : dead, s_web->http("/v6/"));
        WriteOffice(kPassword, c.v6);
        ForgetRequests();
        m_clock.Reset();
        ASSERT_TRUE(CreateWindow(ClockOptions()));
        Command(ID_MENU_CONNECT);
        ASSERT_TRUE(WaitIcon(IDI_CONNECTED));
        ASSERT_TRUE(WaitFor([&] { return m_shell.tooltip == ConfirmedText() || Sleeps() > 0; }));
        const auto requests = AccountRequests();
        if (c.reachable) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(Contains(requests.back(),
                                 c.v6 ? " /v6/getProperties.do?" : " /v4/getProperties.do?"))
                << requests.back();
            // The password goes out encoded, the user ID as it is.
            EXPECT_TRUE(Contains(requests.back(), "email=user@example.jp&password=Pa55%2Dword.x"))
                << requests.back();
        }
        if (c.confirmed) {
            ASSERT_FALSE(m_shell.balloons.empty());
            EXPECT_EQ(m_shell.balloons.back(), std::make_pair(Text(), ConfirmedText()));
            EXPECT_EQ(m_shell.tooltip, ConfirmedText());
            EXPECT_EQ(Sleeps(), 0u) << "the check ended";
        } else {
            EXPECT_EQ(Sleeps(), 1u);
            EXPECT_EQ(m_clock.Asked().back(), kAccountCheckInterval);
            for (const auto& [title, text] : m_shell.balloons)
                EXPECT_NE(text, ConfirmedText());
        }
        EXPECT_FALSE(ServiceGotNow("DISCONNECT"));
        m_window.reset();
        m_service.stop();
    }
}

TEST_F(TrayCommandsTest, FiveFailedChecksSixtySecondsApartDisconnect) {
    ASSERT_NO_FATAL_FAILURE(WriteOfficeWithUnconfirmedAccount(s_web->http("/api/")));
    ASSERT_NO_FATAL_FAILURE(OpenAndConnect(ClockOptions()));
    for (std::size_t check = 1; check <= kAccountCheckTries; ++check) {
        SCOPED_TRACE("check " + std::to_string(check));
        ASSERT_TRUE(WaitFor([&] { return Sleeps() == check; }));
        EXPECT_EQ(AccountRequests().size(), check);
        EXPECT_EQ(m_clock.Asked().back(), kAccountCheckInterval);
        EXPECT_EQ(m_shell.icon, IDI_CONNECTED);
        m_clock.Advance(kAccountCheckInterval);
    }
    // The sixty seconds after the fifth check have passed: the tunnel is taken down.
    ASSERT_TRUE(WaitIcon(IDI_IDLE));
    EXPECT_TRUE(ServiceGot("DISCONNECT"));
    EXPECT_EQ(AccountRequests().size(), std::size_t(kAccountCheckTries));
    EXPECT_EQ(Sleeps(), std::size_t(kAccountCheckTries));
    EXPECT_TRUE(LogHas("account not confirmed: disconnect after checks 5")) << log_text();
}

// The tunnel goes down between two checks, or after the last one: the check ends without a
// disconnection. When it comes up again, the connected event's own check takes over.
TEST_F(TrayCommandsTest, LosingTheConnectionEndsTheCheckWithoutDisconnecting) {
    for (const std::size_t lostAfter : {std::size_t(2), std::size_t(kAccountCheckTries)}) {
        SCOPED_TRACE("lost after check " + std::to_string(lostAfter));
        m_shell = ScriptedShell();
        m_clock.Reset();
        ForgetRequests();
        ASSERT_NO_FATAL_FAILURE(WriteOfficeWithUnconfirmedAccount(s_web->http("/api/")));
        const std::size_t logBefore = log_text().size();
        const auto newLog = [&] { return log_text().substr(logBefore); };
        ASSERT_NO_FATAL_FAILURE(OpenAndConnect(ClockOptions()));
        for (std::size_t check = 1; check <= lostAfter; ++check) {
            ASSERT_TRUE(WaitFor([&] { return Sleeps() == check; }));
            if (check < lostAfter)
                m_clock.Advance(kAccountCheckInterval);
        }

        ASSERT_TRUE(notify("DISCONNECTED\\r\\noffice\\r\\nLINK_DISC\\r\\n\\r\\n"));
        ASSERT_TRUE(WaitIcon(IDI_IDLE));
        m_clock.Advance(kAccountCheckInterval);
        const std::string ended = "not connected: end after checks " + std::to_string(lostAfter);
        ASSERT_TRUE(WaitFor([&] { return Contains(newLog(), ended); })) << newLog();
        EXPECT_EQ(AccountRequests().size(), lostAfter);
        EXPECT_EQ(Sleeps(), lostAfter);
        EXPECT_FALSE(Contains(newLog(), "disconnect after checks"));
        EXPECT_FALSE(ServiceGotNow("DISCONNECT"));

        // Up again, a check of its own.
        m_clock.Reset();
        Command(ID_MENU_CONNECT);
        ASSERT_TRUE(WaitIcon(IDI_CONNECTED));
        ASSERT_TRUE(WaitFor([&] { return Sleeps() == 1; }));
        EXPECT_EQ(AccountRequests().size(), lostAfter + 1);
        EXPECT_FALSE(ServiceGotNow("DISCONNECT"));
        m_window.reset();
        m_service.stop();
    }
}

// A second connected event while a check waits: the earlier check is stopped, the new one runs.
TEST_F(TrayCommandsTest, ANewConnectedEventReplacesTheWaitingCheck) {
    ASSERT_NO_FATAL_FAILURE(WriteOfficeWithUnconfirmedAccount(s_web->http("/api/")));
    ASSERT_NO_FATAL_FAILURE(OpenAndConnect(ClockOptions()));
    ASSERT_TRUE(WaitFor([&] { return Sleeps() == 1; }));

    ASSERT_TRUE(notify(std::string("CONNECTED\\r\\noffice\\r\\n") + kAddress + "\\r\\n\\r\\n"));
    ASSERT_TRUE(WaitFor([&] { return m_clock.Interrupted() == 1 && Sleeps() == 2; }));
    EXPECT_EQ(AccountRequests().size(), 2u);
    // Four more rounds of the new check, then the disconnection: one, from the new check.
    for (int round = 0; round < kAccountCheckTries - 1; ++round) {
        const std::size_t sleeps = Sleeps();
        m_clock.Advance(kAccountCheckInterval);
        ASSERT_TRUE(WaitFor([&] { return Sleeps() == sleeps + 1; }));
    }
    m_clock.Advance(kAccountCheckInterval);
    ASSERT_TRUE(WaitIcon(IDI_IDLE));
    EXPECT_EQ(AccountRequests().size(), 1u + kAccountCheckTries);
    const std::string log = log_text();
    std::size_t disconnects = 0;
    for (auto at = log.find("disconnect after checks"); at != std::string::npos;
         at = log.find("disconnect after checks", at + 1))
        ++disconnects;
    EXPECT_EQ(disconnects, 1u) << log;
}

// Worker threads end when the tray window goes, also in the middle of a wait or of a request to a
// server that never answers.
TEST_F(TrayCommandsTest, WorkersEndWhenTheWindowGoes) {
    struct Case {
        const char* what;
        bool testClock;
        bool silentServer; // the control server takes connections and never answers
    };
    const Case cases[] = {
        {"account check waiting on the test clock", true, false},
        {"account check waiting on the real clock", false, false},
        {"account check and probe in a request", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_shell = ScriptedShell();
        m_clock.Reset();
        ASSERT_NO_FATAL_FAILURE(WriteOfficeWithUnconfirmedAccount(
            c.silentServer ? s_web->silent("/api/") : s_web->http("/api/")));
        const std::string before = log_text();
        ASSERT_NO_FATAL_FAILURE(OpenAndConnect(c.testClock ? ClockOptions() : WindowOptions()));
        const auto newLog = [&] { return log_text().substr(before.size()); };
        if (c.silentServer) {
            ASSERT_TRUE(WaitFor([&] { return Contains(newLog(), "getProperties() check 1"); }));
        } else if (c.testClock) {
            ASSERT_TRUE(WaitFor([&] { return Sleeps() == 1; }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return Contains(newLog(), "getProperties() result 403"); }));
        }
        m_window.reset();
        const std::string log = newLog();
        EXPECT_FALSE(Contains(log, "did not end in time")) << log;
        if (c.testClock && !c.silentServer) {
            EXPECT_EQ(m_clock.Interrupted(), 1);
        }
        if (c.silentServer) {
            // Both requests were given up, and neither thread went on to anything else.
            EXPECT_TRUE(Contains(log, "getProperties() result 999")) << log;
            EXPECT_TRUE(Contains(log, "CtrlServer=1&CtrlServer_URL=")) << log;
            EXPECT_FALSE(Contains(log, "WM_USER+2")) << log;
            EXPECT_EQ(Sleeps(), 0u);
        }
        EXPECT_FALSE(Contains(log, "disconnect after checks"));
        EXPECT_FALSE(ServiceGotNow("DISCONNECT"));
        m_service.stop();
    }
}

TEST_F(TrayCommandsTest, ConnectedEventShowsThePortalUnlessSwitchedOff) {
    for (const int dontShow : {0, 1}) {
        SCOPED_TRACE("DontShowWelcome " + std::to_string(dontShow));
        m_shell = ScriptedShell();
        m_clock.Reset();
        SetDontShowWelcome(dontShow);
        ASSERT_NO_FATAL_FAILURE(WriteOfficeWithUnconfirmedAccount(s_web->http("/api/")));
        ASSERT_TRUE(CreateWindow(ClockOptions()));
        EXPECT_TRUE(m_shell.informationWindows.empty());
        Command(ID_MENU_CONNECT);
        ASSERT_TRUE(WaitIcon(IDI_CONNECTED));
        // The account is checked either way.
        ASSERT_TRUE(WaitFor([&] { return Sleeps() == 1; }));
        const Text portal = s_web->http("/orvix/app/index.html");
        if (dontShow == 0) {
            ASSERT_EQ(m_shell.informationWindows.size(), 1u);
            EXPECT_EQ(m_shell.informationWindows[0].url, portal);
            EXPECT_EQ(m_shell.informationWindows[0].ipAddress, platform::to_text(kAddress));
            EXPECT_EQ(m_shell.informationWindows[0].dontShowWelcome, 0);
        } else {
            EXPECT_TRUE(m_shell.informationWindows.empty());
        }
        // The command shows it all the same, and starts no check.
        const std::size_t shown = m_shell.informationWindows.size();
        Command(ID_MENU_INFORMATION);
        ASSERT_EQ(m_shell.informationWindows.size(), shown + 1);
        EXPECT_EQ(m_shell.informationWindows.back().url, portal);
        EXPECT_EQ(m_shell.informationWindows.back().ipAddress, platform::to_text(kAddress));
        EXPECT_EQ(m_shell.informationWindows.back().dontShowWelcome, dontShow);
        platform::process_pending_messages();
        EXPECT_EQ(AccountRequests().size(), 1u);
        EXPECT_EQ(m_clock.Interrupted(), 0);
        // The tray window closes the dialogs before it lets the library go.
        EXPECT_EQ(m_shell.dialogsClosed, 0);
        m_window->DestroyWindow();
        EXPECT_EQ(m_shell.dialogsClosed, 1);
        m_window.reset();
        m_service.stop();
        ForgetRequests();
    }
}

// Once at start-up, when a connection is registered: a probe that gets no answer posts
// WM_USER+2, which changes nothing.
TEST_F(TrayCommandsTest, ServerProbeAtStartUp) {
    struct Case {
        const char* what;
        bool profile;
        bool reachable;
    };
    const Case cases[] = {
        {"answering server", true, true},
        {"no answer", true, false},
        {"no connection registered: no probe", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_shell = ScriptedShell();
        ForgetRequests();
        const Text url =
            c.reachable
                ? s_web->http("/api/")
                : platform::to_text("http://127.0.0.1:" + std::to_string(webtest::unused_port()) +
                                    "/api/");
        SetServers(url);
        if (c.profile) {
            WriteOffice();
        } else {
            WriteProfiles({});
            StartService();
        }
        const std::string before = log_text();
        const auto newLog = [&] { return log_text().substr(before.size()); };
        ASSERT_TRUE(CreateWindow());
        const std::string result =
            "CtrlServer=" + std::string(c.reachable ? "0" : "1") + "&CtrlServer_URL=" + U8(url);
        if (!c.profile) {
            platform::process_pending_messages();
            EXPECT_FALSE(Contains(newLog(), "ServerProbeThread"));
            EXPECT_TRUE(Requests().empty());
        } else if (c.reachable) {
            ASSERT_TRUE(WaitFor([&] { return Contains(newLog(), result); })) << newLog();
            platform::process_pending_messages();
            EXPECT_FALSE(Contains(newLog(), "WM_USER+2"));
            const auto requests = Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(Contains(requests[0], "POST /api/ 0")) << requests[0];
        } else {
            ASSERT_TRUE(WaitFor([&] { return Contains(newLog(), "WM_USER+2"); })) << newLog();
            EXPECT_TRUE(Contains(newLog(), result));
        }
        // Nothing else came of it.
        EXPECT_TRUE(m_shell.boxes.empty());
        EXPECT_TRUE(m_shell.balloons.empty());
        EXPECT_TRUE(m_shell.informationWindows.empty());
        EXPECT_TRUE(m_shell.iconShown);
        EXPECT_EQ(m_shell.icon, IDI_IDLE);
        EXPECT_FALSE(m_shell.quitCode);
        EXPECT_NE(platform::find_window(kAppWindowTitle), 0u);
        m_window.reset();
        m_service.stop();
    }
}

// The support tool from the program folder, with the argument text the tray builds: it writes its
// report with every password masked. A missing tool is reported.
TEST_F(TrayCommandsTest, SupportInformationRunsTheSupportTool) {
    struct Case {
        const char* what;
        bool installed;
        bool chosen; // a file was chosen in the dialog
    };
    const Case cases[] = {
        {"tool installed", true, true},
        {"tool missing", false, true},
        {"dialog cancelled", true, false},
    };
    const char kProxyPassword[] = "Pr0xy-secret";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_shell = ScriptedShell();
        std::filesystem::remove(m_dir / kSupportToolName);
        if (c.installed)
            std::filesystem::create_symlink(std::filesystem::path(ORVIX_BIN_DIR) / "rqsupport",
                                            m_dir / kSupportToolName);
        if (!std::filesystem::exists(m_dir / "OrvixService"))
            std::filesystem::create_symlink(std::filesystem::path(ORVIX_BIN_DIR) / "OrvixService",
                                            m_dir / "OrvixService");
        {
            CConfigFile::SetConfigFolder(platform::from_path(m_dir));
            CConfigUser user;
            ASSERT_EQ(user.Load(), 1);
            user.GetProxyInfo().SetProxyUser(u"proxyuser");
            user.GetProxyInfo().SetProxyPassword(platform::to_text(kProxyPassword));
            ASSERT_EQ(user.Save(), 1);
        }
        WriteOffice();
        const auto report = m_dir / "report folder" / "support report.txt";
        std::filesystem::create_directories(report.parent_path());
        std::filesystem::remove(report);
        if (c.chosen)
            m_shell.saveAs = report;
        m_shell.runPrograms = true;
        const std::size_t logBefore = log_text().size();
        const auto newLog = [&] { return log_text().substr(logBefore); };
        ASSERT_TRUE(CreateWindow());
        Command(ID_MENU_SUPPORT);

        ASSERT_EQ(m_shell.saveDialogs.size(), 1u);
        EXPECT_EQ(m_shell.saveDialogs[0].suggested,
                  platform::known_folder(platform::KnownFolder::Desktop) / "support.txt");
        EXPECT_EQ(m_shell.saveDialogs[0].filter, u"Text Files(*.txt)|*.txt|*.*|*.*||");
        EXPECT_EQ(m_shell.saveDialogs[0].extension, u"txt");
        if (!c.chosen) {
            EXPECT_TRUE(m_shell.started.empty());
            EXPECT_TRUE(m_shell.boxes.empty());
            m_window.reset();
            m_service.stop();
            continue;
        }
        ASSERT_EQ(m_shell.started.size(), 1u);
        EXPECT_EQ(m_shell.started[0].program, m_dir / kSupportToolName);
        EXPECT_EQ(U8(m_shell.started[0].parameters),
                  " \"" + report.string() + "\" \"" + m_dir.string() + "\"");
        if (!c.installed) {
            ASSERT_EQ(m_shell.boxes.size(), 1u);
            EXPECT_EQ(m_shell.boxes[0].text, S(IDS_SUPPORT_FAILED));
            EXPECT_EQ(m_shell.boxes[0].icon, MessageBoxIcon::Exclamation);
            EXPECT_FALSE(Contains(newLog(), "SupportTool success"));
        } else {
            EXPECT_TRUE(m_shell.boxes.empty());
            EXPECT_TRUE(Contains(newLog(), "SCAPP:{CVo32RidDlg::OnSupport} SupportTool success"));
            ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(report); }));
            const std::string text = ReadAll(report);
            const auto version = platform::read_product_version(
                std::filesystem::path(ORVIX_BIN_DIR) / "OrvixService");
            ASSERT_TRUE(version);
            EXPECT_TRUE(Contains(text, "OrvixService  " + U8(*version))) << text;
            EXPECT_TRUE(Contains(text, "rqsupport  " + U8(*version))) << text;
            EXPECT_TRUE(Contains(text, "connections/connection/user/username = user@example.jp"))
                << text;
            EXPECT_TRUE(Contains(text, "connections/connection/user/password = ********")) << text;
            EXPECT_TRUE(Contains(text, "/proxy/proxyuser = proxyuser")) << text;
            EXPECT_TRUE(Contains(text, "/proxy/proxypassword = ********")) << text;
            EXPECT_FALSE(Contains(text, kPassword)) << text;
            EXPECT_FALSE(Contains(text, kProxyPassword)) << text;
            // The end of the log as it was when the tool ran.
            EXPECT_TRUE(Contains(text, "SCAPP:{CVo32RidDlg::Kp32ConnectService} success")) << text;
        }
        m_window.reset();
        m_service.stop();
    }
}

// The configured address, or the installation's default (an empty element of orvixclient.dat
// reads as the default, so the built-in address below stands only for a setting that cannot be
// read), in the user's browser; failures are not reported.
TEST_F(TrayCommandsTest, EnvironmentCheckOpensThePageInTheBrowser) {
    const Text longUrl = u"http://envcheck.example/envchecker/?" + Text(300, u'x');
    struct Case {
        const char* what;
        std::optional<Text> configured; // nothing: the installation's default
        Text opened;
        std::uint32_t openError = 0;
    };
    const Case cases[] = {
        {"the installation's default", std::nullopt,
         CConfigKPClientServerInfo::kDefaultEnvCheckTool},
        {"configured", u"http://envcheck.example/envchecker/?a=1",
         u"http://envcheck.example/envchecker/?a=1"},
        {"configured, too long", longUrl, longUrl.substr(0, 269)},
        {"the browser does not start", std::nullopt,
         CConfigKPClientServerInfo::kDefaultEnvCheckTool, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_shell = ScriptedShell();
        m_shell.openError = c.openError;
        ASSERT_TRUE(orvix_testing::write_client_file(m_dir, m_toService, m_toClient));
        SetServers(s_web->http("/api/"), {}, c.configured);
        WriteOffice();
        ASSERT_TRUE(CreateWindow());
        Command(ID_MENU_ENVCHECK);
        ASSERT_EQ(m_shell.urls.size(), 1u);
        EXPECT_EQ(U8(m_shell.urls[0]), U8(c.opened));
        EXPECT_TRUE(m_shell.boxes.empty()) << "failures are not reported";
        m_window.reset();
        m_service.stop();
    }
}

// The log file is copied whole to the file chosen; a file there is replaced, and a link there
// is replaced rather than written through.
TEST_F(TrayCommandsTest, SaveLogCopiesTheCurrentLog) {
    WriteOffice();
    ASSERT_TRUE(CreateWindow());
    const auto other = m_dir / "elsewhere.txt";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> prepare;
    };
    const Case cases[] = {
        {"new file", [](const std::filesystem::path&) {}},
        {"existing file",
         [](const std::filesystem::path& target) { std::ofstream(target) << "older"; }},
        {"link to another file",
         [&](const std::filesystem::path& target) {
             std::ofstream(other) << "not to be touched";
             std::filesystem::create_symlink(other, target);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = m_dir / "saved.log";
        std::filesystem::remove(target);
        c.prepare(target);
        m_shell.saveAs = target;
        m_shell.saveDialogs.clear();
        Command(ID_MENU_SAVELOG);
        ASSERT_EQ(m_shell.saveDialogs.size(), 1u);
        EXPECT_EQ(m_shell.saveDialogs[0].suggested,
                  platform::known_folder(platform::KnownFolder::Desktop) / "support.log");
        EXPECT_EQ(m_shell.saveDialogs[0].filter, u"logfile(*.log)|*.log|*.*|*.*||");
        EXPECT_EQ(m_shell.saveDialogs[0].extension, u"log");
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        const std::string saved = ReadAll(target);
        const std::string log =
            ReadAll(platform::to_path(orvix_testing::program_log().GetLogPathName()));
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(log.substr(0, saved.size()), saved);
    }
    EXPECT_EQ(ReadAll(other), "not to be touched");

    // Not taken again while its dialog shows.
    m_shell.saveDialogs.clear();
    m_shell.onSaveDialog = [&] { Command(ID_MENU_SAVELOG); };
    Command(ID_MENU_SAVELOG);
    EXPECT_EQ(m_shell.saveDialogs.size(), 1u);
}

} // namespace
