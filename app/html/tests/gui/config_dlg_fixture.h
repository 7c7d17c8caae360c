#pragma once
// The settings dialog as the tray window opens it: the real tray window logic on the scripted
// desktop hands the library's objects to the dialog, which runs on the real engine with the
// resource library's pages. OrvixService and orvix-websim run as real processes; the control
// servers of the client file point at orvix-websim.
#include "../../../tests/tray/tray_fixture.h"
#include "app/html/config_dlg.h"
#include "app/html/html_info_dlg.h"
#include "app/web/web_api_client.h"
#include "common/config/config_kp_client.h"
#include "html_gui_fixture.h"
#include "orvix_testing/web_sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

using namespace htmltest;

// One page-function call as the page recorded it.
struct PageCall {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const PageCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const PageCall& call) {
    out << call.name << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << '"' << call.args[i] << '"';
    return out << ")";
}

class ConfigDlgTest : public TrayTest {
  protected:
    static void SetUpTestSuite() { sim_ = std::make_unique<webtest::WebSim>(); }
    static void TearDownTestSuite() { sim_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TrayTest::SetUp());
        ASSERT_TRUE(sim_->running());
        sim_->set_answers("");
        m_env.set("ORVIX_UI_LANGUAGE", "1041");
        // The shell's opener records what it is asked to open.
        m_opener.Install(m_dir, m_env);
        // The all-users start-up folder of this test.
        m_env.set("ORVIX_COMMON_STARTUP", (m_dir / "startup").string());
        m_shell.onSettings = [this](IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
            OpenSettings(client, system, log);
        };
        m_shell.onWizard = [this](IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
            RunWizard(client, system, log);
        };
    }
    void TearDown() override {
        m_dlg.reset();
        m_shell.settingsWindow = 0;
        TrayTest::TearDown();
    }

    // The control servers of the client file (before the window starts).
    void SetControlServers(const Text& v4, const Text& v6) {
        ASSERT_TRUE(orvix_testing::write_client_file(m_dir, m_toService, m_toClient, true,
                                                     [&](CConfigKPClient& client) {
                                                         client.GetServerInfo().SetCtrlServer(v4);
                                                         client.GetServerInfo().SetCtrlServerV6(v6);
                                                     }));
    }
    Text ApiUrl() const { return sim_->http("/api/"); }
    Text ApiUrlV6() const { return sim_->http("/api6/"); }
    // A server that never answers in time: a late result.
    Text SlowUrl(int ms) const { return sim_->http("/_/slow-" + std::to_string(ms) + "/api/"); }
    static Text DeadUrl() {
        return platform::to_text("http://127.0.0.1:" + std::to_string(webtest::unused_port()) +
                                 "/api/");
    }

    // The window with the account "user@example.jp" / "secret1" and both control servers on the
    // web server; the service runs.
    void StartWithAccount(const std::string& scenario = "[*]\ndelay = 5\n") {
        WriteProfiles({{u"office", u"user@example.jp", u"secret1"}});
        SetControlServers(ApiUrl(), ApiUrlV6());
        StartService(scenario);
        ASSERT_TRUE(CreateWindow());
    }

    // The tray's Settings command; the dialog's page loaded with the dialog's values.
    CConfigDlg& OpenFromTray() {
        Command(ID_MENU_SETTING);
        EXPECT_TRUE(m_dlg) << "the tray opened the settings dialog";
        if (!m_dlg)
            throw std::runtime_error("no settings dialog");
        EXPECT_TRUE(WaitForValues(*m_dlg));
        return *m_dlg;
    }

    // The page loaded and the dialog's first write arrived ("lang" is only ever written).
    static bool WaitForValues(CDHtmlDialog& dlg) {
        return WaitForDocument(dlg) && WaitUntil([&] {
                   return Js(dlg, "document.getElementById('lang').value").toString() == "ja";
               });
    }

    static QString Value(CDHtmlDialog& dlg, const QString& id) {
        return Js(dlg, QStringLiteral("document.getElementById('%1').value").arg(id)).toString();
    }
    static bool Checked(CDHtmlDialog& dlg, const QString& id) {
        return Js(dlg, QStringLiteral("document.getElementById('%1').checked").arg(id)).toBool();
    }
    // Clicks a check box or radio button and waits until the page took the click: the page
    // judges its form on the change, before the next button reads it.
    static bool Toggle(CDHtmlDialog& dlg, const QString& id, bool checked) {
        return ClickElement(dlg, id) && WaitUntil([&] { return Checked(dlg, id) == checked; });
    }
    // Shows a sub-page of the settings page as its tab does.
    static bool ShowSubPage(CDHtmlDialog& dlg, const QString& page) {
        if (!ClickElement(dlg, "tab_" + page))
            return false;
        return WaitUntil([&] { return Value(dlg, "current_page") == page; });
    }

    // The page-function calls the page recorded, oldest first.
    static std::vector<PageCall> Calls(CDHtmlDialog& dlg) {
        const QString json = Js(dlg, "JSON.stringify(window.__orvixCalls || [])").toString();
        std::vector<PageCall> calls;
        for (const QJsonValue& item : QJsonDocument::fromJson(json.toUtf8()).array()) {
            PageCall call{item.toObject().value("name").toString().toStdString(), {}};
            for (const QJsonValue& arg : item.toObject().value("args").toArray())
                call.args.push_back(arg.toString().toStdString());
            calls.push_back(std::move(call));
        }
        return calls;
    }
    static void ClearCalls(CDHtmlDialog& dlg) { Js(dlg, "window.__orvixCalls = []; 0"); }
    static bool WaitForCall(CDHtmlDialog& dlg, const PageCall& call) {
        return WaitUntil([&] {
            const auto calls = Calls(dlg);
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }

    std::vector<Text> BoxTexts() const {
        std::vector<Text> texts;
        for (const auto& box : m_messages.boxes)
            texts.push_back(box.text);
        return texts;
    }
    bool WaitForBoxes(std::size_t count) {
        return WaitUntil([&] { return m_messages.boxes.size() >= count; });
    }

    // Web API requests of `operation` the server received (targets).
    std::vector<std::string> Requests(const std::string& operation) const {
        std::vector<std::string> out;
        for (const auto& line : sim_->requests()) {
            if (line.find("/" + operation + ".do?") != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    // The stored files, as the service wrote them.
    CConfigConnectionConInfo StoredConnection() {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigConnectionList list;
        EXPECT_EQ(list.Load(), 1);
        CConfigConnectionConInfo* record = list.GetConnectionItem(0);
        EXPECT_TRUE(record);
        return record ? *record : CConfigConnectionConInfo();
    }
    CConfigUserProxyInfo StoredProxy() {
        CConfigFile::SetConfigFolder(platform::from_path(m_dir));
        CConfigUser user;
        EXPECT_EQ(user.Load(), 1);
        return user.GetProxyInfo();
    }

    std::vector<std::string> Opened() const { return m_opener.Opened(); }

    // What the tray's hooks do: the real dialog with the objects the tray hands over.
    void OpenSettings(IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
        if (m_dlg) {
            m_dlg->InitPageData();
            m_dlg->show();
            return;
        }
        auto dlg = std::make_unique<CConfigDlg>(client, CConfigDlg::kModeSettings, system, log,
                                                m_window->GetSafeHwnd());
        dlg->SetMessages(&m_messages);
        dlg->SetProgramPath(u"/opt/orvix/orvixapp");
        if (!dlg->Create())
            return;
        m_dlg = std::move(dlg);
        m_shell.settingsWindow = m_dlg->GetSafeHwnd();
    }
    void RunWizard(IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
        CConfigDlg wizard(client, CConfigDlg::kModeSignUp, system, log, m_window->GetSafeHwnd());
        wizard.SetMessages(&m_messages);
        m_wizard = &wizard;
        m_shell.settingsWindow = wizard.GetSafeHwnd();
        if (m_wizardScript)
            QTimer::singleShot(0, [this] {
                m_wizardScript(*m_wizard);
                // Whatever the script did, the modal run ends.
                if (m_wizard && m_wizard->isVisible())
                    m_wizard->done(IDCANCEL);
            });
        m_wizardResult = wizard.DoModal();
        m_shell.settingsWindow = m_dlg ? m_dlg->GetSafeHwnd() : 0;
        m_wizard = nullptr;
    }

    static inline std::unique_ptr<webtest::WebSim> sim_;
    orvix_testing::EnvironmentOverrides m_env;
    RecordingOpener m_opener;
    ScriptedMessages m_messages;
    std::unique_ptr<CConfigDlg> m_dlg;
    CConfigDlg* m_wizard = nullptr;
    std::function<void(CConfigDlg&)> m_wizardScript; // runs inside the wizard's modal loop
    int m_wizardResult = 0;
};
