#pragma once
// CConfigDlg: the one dialog through which the user signs up for an account and changes the
// client's settings. Two modes, fixed when it is made:
//   - sign-up (1): shown modally by the tray window while no account is stored; the sign-up page
//     (resource page 1102) leads through the account wizard;
//   - settings (0): made once as a modeless window by the tray window's Settings command, hidden
//     instead of destroyed when closed; the settings page (resource page 1101) with its
//     sub-pages, whose Save button stores the sub-page named by "current_page".
// The page holds layout and client-side checks; everything that talks to the service objects or
// to the provider's web API happens here, on the GUI thread. The one worker is the control-server
// check of the direction switch: it reports with WM_CONFIG_NOTIFY and never touches the dialog.
#include "app/html/dhtml_dialog.h"
#include "app/html/html_dialogs.h"
#include "app/html/page_script.h"
#include "interfaces/orvixsc_interfaces.h"
#include "platform/com.h"
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class CLogOutput;
class CWebApiClient;

// The control-server checks of one dialog. Each runs on a thread of its own that holds only
// copies (the URL, the dialog's message target) and a cancel flag shared with this object; a
// result that comes after the dialog's target is gone is dropped by the platform (the send to a
// target that does not exist fails). This object ends them: cancelled, then joined within a
// time limit, or left to end on their own.
class CConfigCheckThreads {
  public:
    CConfigCheckThreads() = default;
    ~CConfigCheckThreads();
    CConfigCheckThreads(const CConfigCheckThreads&) = delete;
    CConfigCheckThreads& operator=(const CConfigCheckThreads&) = delete;

    // Starts `body` with the shared cancel flag; false when no thread could be started.
    bool StartCheck(std::function<void(const std::atomic<bool>& cancel)> body);
    // Asks every running check to end (their probes stop within about a second).
    void CancelChecks();
    // Checks started and not yet ended.
    std::size_t RunningChecks() const;

    // How long the end of the owner waits for its checks before leaving them to end alone.
    static constexpr std::chrono::milliseconds kJoinTimeout{10'000};

  private:
    std::shared_ptr<std::atomic<bool>> m_pCancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<platform::Thread> m_threads;
};

// The base order matters: the dialog part (with its message target) goes first, so a check that
// reports while the dialog is being destroyed finds no target, and only then are the checks
// joined.
class CConfigDlg : private CConfigCheckThreads, public CDHtmlDialog {
  public:
    enum : int { IDD = 168 };
    enum : int { kModeSettings = 0, kModeSignUp = 1 };
    enum : std::uint32_t { kSettingsPage = 1101, kSignUpPage = 1102 };
    // Texts of the resource source.
    enum : std::uint32_t {
        IDS_KEEPCONNECT_DISCONNECT = 118,
        IDS_TIMEOUT = 121,
        IDS_DISCONNECT_FAILED = 122,
        IDS_AFTER_DISCONNECT = 129,
        IDS_NEXT_CONNECTION = 130,
        IDS_NOT_REGISTERED = 141,
        IDS_SERVER_ERROR = 145,
        IDS_WRONG_PASSWORD = 147,
        IDS_SAVED = 148,
        IDS_NO_CTRLSERVER = 149,
        IDS_MAIL_FAILED = 150,
        IDS_HTTP_ERROR = 151,
        IDS_TITLE_SIGNUP = 152,
        IDS_TITLE_SETTINGS = 153,
        IDS_MAIL_SENT = 154,
        IDS_USE_REGISTERED = 187,
        IDS_NOT_ACCEPTED = 193,
        IDS_REFUSED = 194,
        IDS_APP_TITLE = 57344,
    };
    // Log message ids.
    enum : int { LOG_NO_CONNECTION = 5064, LOG_SAVE_FAILED = 5067, LOG_SAVED_USER = 5077 };
    enum : int { LOG_KEEPCONNECT_ON = 5079, LOG_KEEPCONNECT_OFF = 5080 };
    // The tray window's commands.
    enum : std::uint32_t { ID_MENU_CONNECT = 32773, ID_MENU_DISCONNECT = 32784 };
    // The client area the pages are laid out for.
    static constexpr int kClientWidth = 510;
    static constexpr int kClientHeight = 440;
    // "properties" when no account data can be fetched.
    static constexpr const char16_t* kOfflineProperties = u"{status:'offline'}";

    // `client` and `system`: the service client library's objects (references are taken);
    // `log`: the application's log writer (may be null); `parent`: the tray window, the target
    // the dialog's commands and its unhandled ones go to; `owner`: the window this one stays
    // above.
    CConfigDlg(IKp32ClientSC* client, int nMode, IZa32VUSystem* system, CLogOutput* log,
               platform::WindowHandle parent = 0, QWidget* owner = nullptr);
    ~CConfigDlg() override;

    // (Re)reads everything from the service objects and navigates to the page of the mode.
    void InitPageData();
    // Fills the settings bindings from the connection and the system object.
    void LoadConfiguration(IZa32VUConnection* connection, IZa32VUSystem* system);
    // Fills "properties" from the web API.
    void RefreshProperties();

    int GetMode() const { return m_nMode; }
    bool IsSwitchPending() const { return m_bSwitchPending != 0; }
    const platform::Text& GetSavedUser() const { return m_strSavedUser; }
    const platform::Text& GetSavedPassword() const { return m_strSavedPassword; }
    CWebApiClient* GetWebApiClient() const { return m_pWebApi.get(); }
    CPageScript& Script() { return m_script; }
    using CConfigCheckThreads::RunningChecks;
    // The running program's path the start-up shortcut points at (the program itself unless
    // set).
    void SetProgramPath(platform::TextView path) { m_strProgramPath = platform::Text(path); }

    // The dialog whose window currently exists (null when none).
    static CConfigDlg* g_pConfigDlg;

    // Bound fields, in exchange order.
    platform::Text m_strCurrentPage;     // "current_page"
    platform::Text m_strProperties;      // "properties"
    platform::Text m_strConnected;       // "connected"
    int m_nPermanent = 0;                // "permanent"
    int m_nStartup = 0;                  // "startup"
    int m_nConnType = 0;                 // "conn_type"
    platform::Text m_strProxyHost;       // "proxy_host"
    platform::Text m_strProxyPort;       // "proxy_port"
    int m_nProxyAuthRequired = 0;        // "proxy_authrequired"
    platform::Text m_strProxyUser;       // "proxy_user"
    platform::Text m_strProxyPass;       // "proxy_pass"
    int m_nFilteringLevel = 0;           // "filteringlevel"
    platform::Text m_strCurPass;         // "curpass"
    platform::Text m_strNewPass;         // "newpass"
    int m_nVType = 0;                    // "vtype"
    int m_nVTypeToBe = 0;                // "vtype_tobe"
    platform::Text m_strLang;            // "lang"
    platform::Text m_strEmail;           // "email"
    platform::Text m_strPassword;        // "password"
    platform::Text m_strPasswordConfirm; // "password_confirm"
    int m_nFormValid = 0;                // "form_valid"
    platform::Text m_strDispMode;        // "dispmode"

  protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange& dx) override;
    std::vector<DHtmlEventMapEntry> GetDHtmlEventMap() override;
    void OnNavigateComplete(platform::TextView url) override;
    std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) override;
    void OnDestroy();

    // Settings pages.
    platform::HRESULT OnBtnSave(const CHtmlElement& element);
    platform::HRESULT OnBtnClose(const CHtmlElement& element);
    platform::HRESULT OnLinkSecurity(const CHtmlElement& element);
    platform::HRESULT OnBtnWeb(const CHtmlElement& element);
    void SaveConnPage();
    void SavePassPage();
    void SaveOptionPage();
    // Saves the connection and the system settings, logging as `where`; true when the connection
    // was saved.
    bool StoreConnection(const char16_t* where);

    // Account wizard.
    platform::HRESULT OnBtnReqConfirm(const CHtmlElement& element);
    platform::HRESULT OnBtnCreateAccount(const CHtmlElement& element);
    platform::HRESULT OnBtnNewAccount(const CHtmlElement& element);
    platform::HRESULT OnBtnConfirmPass(const CHtmlElement& element);
    platform::HRESULT OnBtnResendAuth(const CHtmlElement& element);
    bool CreateAccount();
    void SendAccountMail(bool resend);

    // Direction switch.
    platform::HRESULT OnBtnSelDirection(const CHtmlElement& element);
    platform::HRESULT OnBtnSwitchDirection(const CHtmlElement& element);
    platform::HRESULT OnBtnSwitchDirection2(const CHtmlElement& element);
    platform::HRESULT OnBtnSwitchFinished(const CHtmlElement& element);
    void StartControlServerCheck();
    static void CheckControlServerThread(const platform::Text& url, platform::WindowHandle dialog,
                                         const std::atomic<bool>& cancel);
    void OnConfigNotify(std::uintptr_t code, std::intptr_t value);
    // Sends a command to the parent window and waits until it was handled.
    void SendCommandToParent(std::uint32_t id);
    // Sets the IPv6 choice on the connection and the web API client's server URL to match.
    void ApplyDirection(bool v6);

    // The first connection's status (SCSTATUS_NONE when there is no connection).
    platform::HRESULT CurrentStatus();
    // A page function with string arguments; a failure was reported in a box.
    void CallPage(platform::TextView function, const std::vector<platform::Text>& args);
    int Box(platform::TextView text, DialogBoxButtons buttons, DialogBoxIcon icon);
    int BoxId(std::uint32_t id, DialogBoxButtons buttons, DialogBoxIcon icon);
    void TraceFatal(const char16_t* format, platform::HRESULT hr);

  private:
    // The page script's boxes go through the dialog's current message boxes.
    class ScriptMessages : public IDialogMessages {
      public:
        explicit ScriptMessages(CDHtmlDialog& dialog) : m_dialog(dialog) {}
        int MessageBox(platform::TextView text, platform::TextView caption,
                       DialogBoxButtons buttons, DialogBoxIcon icon) override {
            return m_dialog.Messages().MessageBox(text, caption, buttons, icon);
        }

      private:
        CDHtmlDialog& m_dialog;
    };

    int m_nMode;
    platform::ComPtr<IKp32ClientSC> m_pClient;
    platform::ComPtr<IZa32VUSystem> m_pSCSys;
    platform::ComPtr<IZa32VUConnection> m_pCurConnection;
    CLogOutput* m_pLog;
    std::unique_ptr<CWebApiClient> m_pWebApi;
    ScriptMessages m_scriptMessages;
    CPageScript m_script;
    platform::Text m_strSavedUser;
    platform::Text m_strSavedPassword;
    platform::Text m_strCtrlServer;
    platform::Text m_strCtrlServerV6;
    // The control server of the IPv6 or the IPv4 direction.
    const platform::Text& CtrlServer(bool v6) const {
        return v6 ? m_strCtrlServerV6 : m_strCtrlServer;
    }
    int m_nStartupAtLoad = 0;
    int m_nPermanentAtLoad = 0;
    int m_bSwitchPending = 0;
    platform::Text m_strProgramPath;
    bool m_bDestroyed = false;
};
