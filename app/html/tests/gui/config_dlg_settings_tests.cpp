// The settings dialog in settings mode, opened by the tray's Settings command: what the page
// shows of the stored settings, what each sub-page's Save stores (read back from the files the
// service wrote) and says, and the dialog's life as one window.
#include "config_dlg_fixture.h"

#include "platform/shell_link.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr const char* kStoredUser = "stored SETCONFUSER";
constexpr const char* kStoredConn = "stored SETCONFCONN office";

} // namespace

TEST_F(ConfigDlgTest, SettingsPageShowsWhatIsStored) {
    // Proxy never given a port, a connection choice the page does not know, the shortcut off.
    WriteProfiles({{u"office", u"user@example.jp", u"secret1", true}});
    {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigUser user;
        ASSERT_EQ(user.Load(), 1);
        auto& proxy = user.GetProxyInfo();
        proxy.SetConnSelect(2);
        proxy.SetProxyHost(u"proxy.example");
        proxy.SetProxyPort(0);
        proxy.SetProxyAuth(1);
        proxy.SetProxyUser(u"pu");
        proxy.SetProxyPassword(u"pp");
        ASSERT_EQ(user.Save(), 1);
    }
    SetControlServers(ApiUrl(), ApiUrlV6());
    sim_->set_answers("getProperties 200\\r\\n{\"status\":\"online\",\"filteringlevel\":2}\n");
    StartService();
    ASSERT_TRUE(CreateWindow());

    CConfigDlg& dlg = OpenFromTray();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf16(S(CConfigDlg::IDS_TITLE_SETTINGS).c_str()));
    EXPECT_EQ(dlg.size(), QSize(CConfigDlg::kClientWidth, CConfigDlg::kClientHeight));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(dlg.pos(), QPoint((screen.width() - CConfigDlg::kClientWidth) / 2,
                                (screen.height() - CConfigDlg::kClientHeight) / 2))
        << "centred";
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(CConfigDlg::g_pConfigDlg, &dlg);

    EXPECT_EQ(Value(dlg, "proxy_port"), "8080") << "a port never set shows as 8080";
    EXPECT_EQ(Value(dlg, "proxy_host"), "proxy.example");
    EXPECT_EQ(Js(dlg, "document.getElementById('conn_type').selectedIndex").toInt(), 0);
    EXPECT_TRUE(Checked(dlg, "proxy_authrequired"));
    EXPECT_EQ(Value(dlg, "proxy_user"), "pu");
    EXPECT_EQ(Value(dlg, "proxy_pass"), "pp");
    EXPECT_TRUE(Checked(dlg, "permanent"));
    EXPECT_FALSE(Checked(dlg, "startup")) << "no shortcut on disk";
    EXPECT_EQ(Value(dlg, "email"), "user@example.jp");
    EXPECT_EQ(Value(dlg, "password"), "secret1");
    EXPECT_EQ(Value(dlg, "connected"), "disconnected");
    EXPECT_EQ(Value(dlg, "vtype"), "0");
    EXPECT_EQ(Value(dlg, "properties"), "{\"status\":\"online\",\"filteringlevel\":2}");
    EXPECT_EQ(dlg.GetWebApiClient()->GetServerUrl(), ApiUrl());
    EXPECT_TRUE(m_messages.boxes.empty());
    SaveScreenshot("settings_dialog");

    // Closing only hides it; the next Settings command reads everything afresh (the shortcut
    // that appeared meanwhile ticks the box) and shows the same window.
    ASSERT_TRUE(ClickElement(dlg, "btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(CConfigDlg::g_pConfigDlg, &dlg);
    platform::ShellLink link;
    link.target = u"/opt/orvix/orvixapp";
    ASSERT_EQ(
        platform::create_shell_link(platform::known_folder(platform::KnownFolder::CommonStartup),
                                    S(CConfigDlg::IDS_APP_TITLE), link),
        S_OK);
    CConfigDlg& again = OpenFromTray();
    EXPECT_EQ(&again, &dlg);
    EXPECT_TRUE(again.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return Checked(again, "startup"); }));
    EXPECT_EQ(
        platform::remove_shell_link(platform::known_folder(platform::KnownFolder::CommonStartup),
                                    S(CConfigDlg::IDS_APP_TITLE)),
        S_OK);
}

TEST_F(ConfigDlgTest, PropertiesAreOfflineWhenNoAccountDataCanBeFetched) {
    struct Case {
        const char* what;
        Text password;      // of the stored account
        bool deadServer;    // the control server does not answer
        std::string answer; // getProperties' fixed reply
        const char* shown;  // "properties" on the page
    };
    const Case cases[] = {
        {"no password stored", u"", false, "", "{status:'offline'}"},
        {"server unreachable", u"secret1", true, "", "{status:'offline'}"},
        {"account refused: left as it was", u"secret1", false, "403", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProfiles({{u"office", u"user@example.jp", c.password}});
        SetControlServers(c.deadServer ? DeadUrl() : ApiUrl(), ApiUrlV6());
        sim_->set_answers(c.answer.empty() ? "" : "getProperties " + c.answer + "\n");
        StartService();
        // Without a complete account the tray runs the wizard at its start and refuses the
        // settings: the settings dialog is made there, with the objects the tray hands over.
        m_shell.onWizard = [this](IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
            OpenSettings(client, system, log);
        };
        ASSERT_TRUE(CreateWindow());
        if (!m_dlg)
            Command(ID_MENU_SETTING);
        ASSERT_TRUE(m_dlg);
        ASSERT_TRUE(WaitForValues(*m_dlg));
        EXPECT_EQ(Value(*m_dlg, "properties").toStdString(), c.shown);
        m_dlg.reset();
        m_window.reset();
        m_service.stop();
    }
}

TEST_F(ConfigDlgTest, OptionSaveStoresTheConvertedValues) {
    StartWithAccount();
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ShowSubPage(dlg, "option"));
    const Text shortcutName = S(CConfigDlg::IDS_APP_TITLE);
    const auto startup = platform::known_folder(platform::KnownFolder::CommonStartup);

    struct Case {
        const char* port;     // typed
        std::uint16_t stored; // what user.dat holds afterwards
        bool tickStartup;     // click the start-up box before saving
        bool shortcutAfter;   // the shortcut exists afterwards
    };
    const Case cases[] = {
        {"3128", 3128, true, true},
        {"70000", 4464, false, true},
        {"abc", 0, true, false},
        {"", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_EQ(control("clear"), "OK");
        m_messages.boxes.clear();
        // Without the proxy the page takes any port text (its field is off): set as it stands.
        Js(dlg,
           QStringLiteral("document.getElementById('proxy_port').value = '%1'; 0").arg(c.port));
        if (c.tickStartup) {
            ASSERT_TRUE(Toggle(dlg, "startup", c.shortcutAfter));
        }
        ASSERT_TRUE(ClickElement(dlg, "btnSave"));
        ASSERT_TRUE(WaitForBoxes(1));
        EXPECT_EQ(BoxTexts(), std::vector<Text>{S(CConfigDlg::IDS_SAVED)});
        ASSERT_NE(state_with(kStoredUser).find(kStoredUser), std::string::npos);
        ASSERT_NE(state_with(kStoredConn).find(kStoredConn), std::string::npos);
        EXPECT_EQ(StoredProxy().GetProxyPort(), c.stored);
        EXPECT_EQ(StoredProxy().GetConnSelect(), 0);
        EXPECT_EQ(StoredConnection().GetServerCertCheck(), 0) << "never checked after a save";
        EXPECT_EQ(platform::shell_link_exists(startup, shortcutName), c.shortcutAfter);
    }
    // The shortcut points at the program, started in its folder.
    // (Removed again by the last cases: nothing is left behind.)
    EXPECT_FALSE(platform::shell_link_exists(startup, shortcutName));
}

TEST_F(ConfigDlgTest, KeepConnectedSwitchedOffWhileConnectedAsksFirst) {
    struct Case {
        const char* what;
        int answer;
        bool disconnects;
    };
    for (const Case& c :
         {Case{"no: stays up", IDNO, false}, Case{"yes: disconnects", IDYES, true}}) {
        SCOPED_TRACE(c.what);
        StartWithAccount();
        Command(ID_MENU_CONNECT);
        ASSERT_TRUE(WaitIcon(IDI_CONNECTED));
        CConfigDlg& dlg = OpenFromTray();
        EXPECT_EQ(Value(dlg, "connected"), "connected");
        ASSERT_TRUE(ShowSubPage(dlg, "option"));
        ASSERT_TRUE(Checked(dlg, "permanent"));
        ASSERT_TRUE(Toggle(dlg, "permanent", false));
        ASSERT_EQ(control("clear"), "OK");
        m_messages.answer = c.answer;
        ASSERT_TRUE(ClickElement(dlg, "btnSave"));
        ASSERT_TRUE(WaitForBoxes(c.disconnects ? 2 : 4));
        ASSERT_NE(state_with(kStoredConn).find(kStoredConn), std::string::npos);
        EXPECT_EQ(StoredConnection().GetKeepconnect(), 0) << "stored off in every case";
        EXPECT_EQ(m_messages.boxes[0].text, S(CConfigDlg::IDS_KEEPCONNECT_DISCONNECT));
        EXPECT_EQ(m_messages.boxes[0].buttons, DialogBoxButtons::YesNo);
        if (c.disconnects) {
            EXPECT_EQ(m_messages.boxes[1].text, S(CConfigDlg::IDS_SAVED));
            const std::string state = state_with("command DISCONNECT\\r\\noffice");
            EXPECT_NE(state.find("command DISCONNECT\\r\\noffice"), std::string::npos);
            EXPECT_TRUE(WaitIcon(IDI_IDLE));
        } else {
            EXPECT_EQ(BoxTexts(), (std::vector<Text>{S(CConfigDlg::IDS_KEEPCONNECT_DISCONNECT),
                                                     S(CConfigDlg::IDS_AFTER_DISCONNECT),
                                                     S(CConfigDlg::IDS_SAVED),
                                                     S(CConfigDlg::IDS_NEXT_CONNECTION)}));
            EXPECT_EQ(control("state").find("command DISCONNECT"), std::string::npos);
            EXPECT_EQ(m_shell.icon, IDI_CONNECTED) << "the tunnel stays up";
        }
        m_dlg.reset();
        m_window.reset();
        m_service.stop();
        m_messages = ScriptedMessages();
    }
}

TEST_F(ConfigDlgTest, PasswordPageChangesThePasswordOnlyWithTheRightCurrentOne) {
    StartWithAccount();
    sim_->set_answers("changePassword 200\n");
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ShowSubPage(dlg, "pass"));
    ClearCalls(dlg);

    // A wrong current password: told, nothing asked, nothing stored.
    ASSERT_TRUE(TypeInto(dlg, "curpass", "wrong12"));
    ASSERT_TRUE(TypeInto(dlg, "newpass", "better99"));
    ASSERT_TRUE(TypeInto(dlg, "newpass_confirm", "better99"));
    ASSERT_EQ(control("clear"), "OK");
    ASSERT_TRUE(ClickElement(dlg, "btnSave"));
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_EQ(BoxTexts(), std::vector<Text>{S(CConfigDlg::IDS_WRONG_PASSWORD)});
    EXPECT_TRUE(Requests("changePassword").empty());
    EXPECT_EQ(state_with("SETCONFCONN").find("SETCONFCONN"), std::string::npos);

    // The right one: the provider is asked, the page refreshed with the user ID, then stored.
    m_messages.boxes.clear();
    ASSERT_TRUE(TypeInto(dlg, "curpass", "secret1"));
    ASSERT_TRUE(TypeInto(dlg, "newpass", "better99"));
    ASSERT_TRUE(TypeInto(dlg, "newpass_confirm", "better99"));
    ASSERT_TRUE(ClickElement(dlg, "btnSave"));
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_EQ(BoxTexts(), std::vector<Text>{S(CConfigDlg::IDS_SAVED)});
    ASSERT_EQ(Requests("changePassword").size(), 1u);
    EXPECT_NE(Requests("changePassword")[0].find(
                  "email=user@example.jp&password=secret1&newpassword=better99"),
              std::string::npos);
    EXPECT_EQ(Calls(dlg), (std::vector<PageCall>{{"refreshForm", {"user@example.jp"}}}));
    ASSERT_NE(state_with(kStoredConn).find(kStoredConn), std::string::npos);
    EXPECT_EQ(U8(StoredConnection().GetPassword()), "better99");
    EXPECT_EQ(U8(dlg.GetSavedPassword()), "better99");
}

TEST_F(ConfigDlgTest, FilterSaveTellsTheOutcome) {
    struct Case {
        const char* what;
        bool deadServer;
        const char* answer;
        std::vector<PageCall> calls;
        int boxes148;
    };
    const Case cases[] = {
        {"accepted", false, "setFilteringLevel 200\n", {}, 1},
        {"refused by the provider: saved all the same", false, "setFilteringLevel 403\n", {}, 1},
        {"server unreachable", true, "", {{"goOffline", {"on"}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProfiles({{u"office", u"user@example.jp", u"secret1"}});
        SetControlServers(c.deadServer ? DeadUrl() : ApiUrl(), ApiUrlV6());
        StartService();
        ASSERT_TRUE(CreateWindow());
        sim_->set_answers(c.answer);
        CConfigDlg& dlg = OpenFromTray();
        ASSERT_TRUE(ShowSubPage(dlg, "filter"));
        ClearCalls(dlg);
        m_messages.boxes.clear();
        ASSERT_TRUE(ClickElement(dlg, "btnSave"));
        ASSERT_TRUE(WaitUntil([&] { return !m_messages.boxes.empty() || !Calls(dlg).empty(); }));
        EXPECT_EQ(Calls(dlg), c.calls);
        const auto boxes = BoxTexts();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), S(CConfigDlg::IDS_SAVED)), c.boxes148);
        m_dlg.reset();
        m_window.reset();
        m_service.stop();
    }
}

TEST_F(ConfigDlgTest, ConnectionPageStoresAChangedPasswordOnlyWhenTheProviderTakesIt) {
    StartWithAccount();
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ShowSubPage(dlg, "conn"));

    // A changed e-mail address alone is not stored: the connection is saved as it was.
    ASSERT_TRUE(TypeInto(dlg, "email", "other@example.jp"));
    ASSERT_EQ(control("clear"), "OK");
    ASSERT_TRUE(ClickElement(dlg, "btnSave"));
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_EQ(BoxTexts(), std::vector<Text>{S(CConfigDlg::IDS_SAVED)});
    ASSERT_NE(state_with(kStoredConn).find(kStoredConn), std::string::npos);
    EXPECT_EQ(U8(StoredConnection().GetUser()), "user@example.jp");
    EXPECT_TRUE(Requests("createAccount").empty());

    // A changed password asks the provider with the typed address and password.
    struct Case {
        const char* answer;
        std::uint32_t box;
        const char* storedUser;
    };
    for (const Case& c : {Case{"createAccount 305\n", CConfigDlg::IDS_WRONG_PASSWORD, nullptr},
                          Case{"createAccount 999\n", CConfigDlg::IDS_REFUSED, nullptr},
                          Case{"createAccount 200\n", CConfigDlg::IDS_SAVED, "other@example.jp"}}) {
        SCOPED_TRACE(c.answer);
        sim_->set_answers(c.answer);
        m_messages.boxes.clear();
        ASSERT_EQ(control("clear"), "OK");
        ASSERT_TRUE(TypeInto(dlg, "password", "changed9"));
        ASSERT_TRUE(TypeInto(dlg, "password_confirm", "changed9"));
        ASSERT_TRUE(ClickElement(dlg, "btnSave"));
        ASSERT_TRUE(WaitForBoxes(1));
        EXPECT_EQ(m_messages.boxes[0].text, S(c.box));
        EXPECT_NE(Requests("createAccount").back().find("email=other@example.jp&password=changed9"),
                  std::string::npos);
        if (c.storedUser) {
            ASSERT_NE(state_with(kStoredConn).find(kStoredConn), std::string::npos);
            EXPECT_EQ(U8(StoredConnection().GetUser()), c.storedUser);
            EXPECT_EQ(U8(StoredConnection().GetPassword()), "changed9");
        } else {
            EXPECT_EQ(state_with("SETCONFCONN").find("SETCONFCONN"), std::string::npos);
        }
    }
}

TEST_F(ConfigDlgTest, WithoutAServiceStateSaveStoresNothing) {
    StartWithAccount();
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ShowSubPage(dlg, "option"));
    m_service.stop();
    ASSERT_TRUE(m_shell.PumpUntil([&] { return m_shell.TimerRunning(TIMER_SERVICE_CHECK); }))
        << "the tray saw the service go";
    Js(dlg, "document.getElementById('proxy_port').value = '3128'; 0");
    ASSERT_TRUE(ClickElement(dlg, "btnSave"));
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_EQ(BoxTexts(), std::vector<Text>{S(CConfigDlg::LOG_SAVE_FAILED)});
    EXPECT_EQ(m_messages.boxes[0].icon, DialogBoxIcon::Information);
    QTest::qWait(200);
    EXPECT_EQ(m_messages.boxes.size(), 1u) << "no 148 after it";
}

TEST_F(ConfigDlgTest, OneSettingsDialogAtATime) {
    StartWithAccount();
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ClickElement(dlg, "btnClose"));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    // Another dialog (the wizard) while this one exists: this one comes to the top, the other
    // ends at once.
    {
        CConfigDlg second(nullptr, CConfigDlg::kModeSignUp, nullptr, nullptr);
        second.SetMessages(&m_messages);
        EXPECT_EQ(second.DoModal(), IDCANCEL);
        EXPECT_FALSE(second.isVisible());
        EXPECT_FALSE(second.IsDocumentLoaded());
    }
    EXPECT_TRUE(dlg.isVisible()) << "brought to the top";
    EXPECT_EQ(CConfigDlg::g_pConfigDlg, &dlg) << "the second one's end leaves the first";
    EXPECT_TRUE(m_messages.boxes.empty());
    m_dlg.reset();
    EXPECT_EQ(CConfigDlg::g_pConfigDlg, nullptr);
}

TEST_F(ConfigDlgTest, WebButtonAndSecurityLink) {
    StartWithAccount();
    CConfigDlg& dlg = OpenFromTray();
    ASSERT_TRUE(ClickElement(dlg, "btnWeb"));
    ASSERT_TRUE(WaitUntil([&] { return Opened().size() == 1; }));
    EXPECT_EQ(
        Opened()[0],
        Js(dlg, "document.getElementById('btnWeb').getAttribute('url')").toString().toStdString());

    // The security window: modal over the dialog, ended by its close button.
    bool busy = false, closed = false, modal = false;
    QString title;
    Text pageUrl;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CHtmlInfoDlg* security = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* info = dynamic_cast<CHtmlInfoDlg*>(widget); info && info->isVisible())
                security = info;
        }
        if (busy || closed || !security || !security->IsDocumentLoaded())
            return;
        modal = security->isModal();
        pageUrl = security->GetPageUrl();
        busy = true;
        title = security->windowTitle();
        closed = ClickElement(*security, "btnClose");
        busy = false;
    });
    poll.start(50);
    ASSERT_TRUE(ClickElement(dlg, "linkSecurity"));
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    EXPECT_TRUE(modal);
    // The portal of the dialog's control server (the stand-in's plain HTTP port).
    EXPECT_EQ(U8(pageUrl), U8(sim_->http("/orvix/app/index.html")));
    EXPECT_EQ(title, QString::fromUtf16(S(CHtmlInfoDlg::IDS_SECURITY_TITLE).c_str()));
    EXPECT_TRUE(dlg.isVisible());
}
