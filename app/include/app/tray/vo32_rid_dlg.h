#pragma once
// CVo32RidDlg: the tray client's main window. It has no pixels of its own: its face is one
// notification-area icon (through ITrayShell) and its message target is a titled window target
// ("OrvixApplication") that receives the library's event notification, its own posted commands
// and the quit request of the uninstall helper. It owns the service client library's objects for
// the life of the process.
#include "app/tray/tray_shell.h"
#include "app/tray/tray_worker.h"
#include "interfaces/orvixsc_codes.h"
#include "interfaces/orvixsc_interfaces.h"
#include "platform/com.h"
#include "platform/window.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class CLogOutput;

// Commands of the tray menu.
enum : std::uint32_t {
    ID_MENU_CONNECT = 32773,
    ID_MENU_SETTING = 32777,
    ID_MENU_DISCONNECT = 32784,
    ID_MENU_VERSION = 32786,
    ID_MENU_ENVCHECK = 32787,
    ID_MENU_SAVELOG = 32789,
    ID_MENU_SUPPORT = 32790,
    ID_MENU_INFORMATION = 32795,
    ID_APP_EXIT = 32797,
};

// Timers of the tray window.
enum : std::uint32_t {
    TIMER_SERVICE_CHECK = 110, // 10 s while the service is out of reach
    TIMER_ANIMATION = 111,     // 200 ms while a connection is being made or taken down
    TIMER_UPDATE = 112,        // once a day
    TIMER_ADD_ICON = 113,      // 1 s while the notification area does not take the icon
};

// Resource ids the tray window uses.
enum : std::uint32_t {
    IDR_MAINFRAME = 128,
    IDR_TRAY_MENU = 129,
    IDI_IDLE = 134,
    IDI_CONNECTED = 135,
    IDI_ANIMATION_FIRST = 149,
    kMaxAnimationFrames = 16,
    IDS_WAIT_SERVICE = 103,
    IDS_NO_CONNECTION = 105,
    IDS_DEVICE_DISABLED = 109,
    IDS_AUTH_FAILED = 110,
    IDS_CANCEL_KEEPCONNECT = 111,
    IDS_START_FAILED = 116,
    IDS_SUPPORT_FAILED = 123,
    IDS_SERVICE_START_FAILED = 131,
    IDS_SERVICE_BUSY = 132,
    IDS_NOT_CONNECTED = 133,
    IDS_SETTINGS_REFUSED = 173,
    IDS_ACCOUNT_CONFIRMED = 1003,
};

inline constexpr std::uint32_t kTrayIconId = 100;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SHOW_INFORMATION = WM_USER + 1;
inline constexpr std::uint32_t WM_SERVER_PROBE_FAILED = WM_USER + 2;
// From an account check that confirmed the account; wParam: the check's number.
inline constexpr std::uint32_t WM_ACCOUNT_CONFIRMED = WM_USER + 3;
inline constexpr const char16_t* kAppWindowTitle = u"OrvixApplication";
// Information id of "network error": the icon and tooltip stay as they are.
inline constexpr std::uint32_t kNetworkErrorMsgId = 1011;

// The account check after a connected event: this many checks this far apart.
inline constexpr int kAccountCheckTries = 5;
inline constexpr platform::Milliseconds kAccountCheckInterval{60'000};
// The support tool in the program folder.
#ifdef _WIN32
inline constexpr const char* kSupportToolName = "rqsupport.exe";
#else
inline constexpr const char* kSupportToolName = "rqsupport";
#endif

// Field sizes of the icon's texts (characters, the terminator included).
inline constexpr std::size_t kTrayTooltipChars = 128;
inline constexpr std::size_t kTrayBalloonTitleChars = 64;
inline constexpr std::size_t kTrayBalloonTextChars = 256;
// A text for a field of `limit` characters: whole when it fits, else cut to leave room for "...".
platform::Text FitTrayText(platform::TextView text, std::size_t limit);

class CVo32RidDlg {
  public:
    struct Options {
        CLogOutput* log = nullptr;
        std::filesystem::path moduleDir; // handed to the library; the tools live here
        // The service launcher; empty: <moduleDir>/SvcStarter.
        std::filesystem::path serviceLauncher;
        // The first part of the service program's file name as the process list shows it, lower
        // case; while such a process runs the launcher is not started.
        std::u16string serviceProgram = u"orvixservice";
        int maxConnections = 1;
        // Pauses of the service start wait.
        int serviceWaitTries = 300;
        platform::Milliseconds serviceWaitPause{100};
        // The daily update check; true when an installer was started (the application ends).
        std::function<bool()> updateCheck;
        // Command 32797 (Exit), handled by the application object.
        std::function<void()> appExit;
        // The account check's wait between two checks, called on its thread. It must be a
        // Boost.Thread interruption point: the window's end interrupts it. Empty: the real clock.
        std::function<void(platform::Milliseconds)> accountCheckSleep;
    };

    CVo32RidDlg(ITrayShell& shell, Options options);
    ~CVo32RidDlg();
    CVo32RidDlg(const CVo32RidDlg&) = delete;
    CVo32RidDlg& operator=(const CVo32RidDlg&) = delete;

    // Creates the window and runs its initialisation. False when it failed (the user was told)
    // and the application is to end; the window is then destroyed already.
    bool Create();
    // Destroy handling; does nothing the second time.
    void DestroyWindow();
    bool IsCreated() const { return m_bCreated; }
    platform::WindowHandle GetSafeHwnd() const { return m_wnd.handle(); }

    // Entry points of the shell.
    void OnTaskBarIcon(std::uint32_t iconId, std::uint32_t mouseMessage);
    void OnTimer(std::uint32_t id);

    bool IsMessageBoxShowing() const { return m_bMessageBoxShowing; }

  private:
    // The first connection's account and V6 flag, as Kp32GetConnectionsCount reads them.
    struct AccountInfo {
        platform::Text user, password;
        bool v6 = false;
    };
    // What an account check thread works with, copied when it starts.
    struct AccountCheckSetup {
        platform::ComPtr<IKp32ClientSC> client;
        platform::Text serverUrl;
        platform::WindowHandle window = 0;
        std::uintptr_t number = 0;
        std::function<void(platform::Milliseconds)> sleep;
    };
    struct ServerProbeSetup {
        platform::Text url;
        platform::Text key;
        platform::WindowHandle window = 0;
    };

    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
    void OnCommand(std::uint32_t id);

    platform::HRESULT Za32VuInit();
    void ReleaseLibrary();
    platform::HRESULT Kp32ConnectService();
    void StartServiceLauncher();
    platform::HRESULT Kp32IndexConnect(std::uint32_t index, bool connect);
    platform::HRESULT Kp32GetConnectionsCount(int& count);
    // The same for any thread, on the objects and with the log given.
    static platform::HRESULT Kp32IndexConnect(IKp32ClientSC* client, GuardedLog& log,
                                              std::uint32_t index, bool connect);
    static platform::HRESULT Kp32GetConnectionsCount(IKp32ClientSC* client, GuardedLog& log,
                                                     AccountInfo& account, int& count);
    // The first connection's status (a failure result when it cannot be read, 1 when there is
    // no connection).
    static platform::HRESULT FirstConnectionStatus(IKp32ClientSC* client);
    // CtrlServerV6 when `v6`, else CtrlServer (empty when it cannot be read).
    platform::Text ControlServer(bool v6);
    void Kp32CheckConnectionStatus();
    void LoadIcons();
    bool AddTrayIcon(const platform::Text& tooltip);
    void RetryAddIcon();
    std::uint32_t NotifyTrayIcon(TrayIconOp op, std::uint32_t icon, const platform::Text& tooltip,
                                 const platform::Text* balloonTitle = nullptr,
                                 const platform::Text* balloonText = nullptr,
                                 bool setTooltip = false);

    void OnScalibMsg(std::intptr_t lParam);
    void OnConnectedEvent(IZa32VUConnection* connection, platform::BSTR address);
    void OnDisconnectedEvent(IZa32VUConnection* connection, platform::BSTR reason);
    void Kp32CheckDisconnected(const platform::Text& name, platform::TextView reason,
                               IZa32VUConnection* connection);
    void OnInformationEvent(IZa32VUConnection* connection, platform::BSTR text);
    void OnQuestionEvent(IZa32VUConnection* connection, platform::BSTR question);
    void OnShowInformationPage(std::uintptr_t wParam);
    void StartAccountCheck();
    static void AccountCheckThread(const AccountCheckSetup& setup, TrayWorker::Context& context);
    void OnAccountConfirmed(std::uintptr_t number);
    void StartServerProbe();
    static void ServerProbeThread(const ServerProbeSetup& setup, TrayWorker::Context& context);
    // Asks every worker thread to end and waits for them (together at most
    // TrayWorker::kJoinTimeout).
    void StopWorkers();
    bool AskConnectionBox(platform::TextView text, platform::TextView caption, MessageBoxIcon icon);

    void MakeMenuContext();
    void OnSetting();
    void RunAccountWizard(const char16_t* where);
    void OnSaveLog();
    void OnSupport();
    void OnEnvCheck();
    void OnVersion();

    void StartAnimation();
    void StopAnimation();
    void StartServiceCheckTimer();
    void StopServiceCheckTimer();
    // Fails the start-up: box `stringId`, then the window goes and the application ends.
    void FailStart(std::uint32_t stringId);

    ITrayShell& m_shell;
    Options m_opt;
    CLogOutput* m_pLog;
    GuardedLog m_log; // m_pLog for the helpers shared with the worker threads
    platform::Window m_wnd;
    std::uint32_t m_nScaLibraryMessage = 0;
    bool m_bCreated = false;
    bool m_bDestroyed = false;

    platform::ComPtr<IKp32ClientSC> m_pClient;
    platform::ComPtr<IZa32VUSystem> m_pSystem;
    platform::ComPtr<IZa32VUUpdater> m_pUpdater;
    platform::ComPtr<IZa32VUEvent> m_pEvent;

    platform::Text m_strIPAddress;
    std::recursive_mutex m_csService; // reconnection attempts (a critical section: re-entrant)
    std::uint32_t m_nServiceTimer = 0;
    std::uint32_t m_nAnimationTimer = 0;
    std::uint32_t m_nAnimationFrame = 0;
    std::vector<std::uint32_t> m_animationFrames;
    bool m_bIconAdded = false;
    platform::Text m_strPendingTooltip; // the tooltip of an icon still waiting to be added

    platform::Text m_strUser, m_strPassword;
    bool m_bV6Conn = false;

    bool m_bMessageBoxShowing = false;
    bool m_bVersionOpen = false;
    bool m_bSaveLogOpen = false;
    int m_nConnectWaits = 0; // Kp32ConnectService waits running (the desktop is served meanwhile)
    bool m_bExitPending = false;

    // Account checks: the newest one runs, earlier ones are on their way out.
    std::vector<std::unique_ptr<TrayWorker>> m_accountChecks;
    std::uintptr_t m_nAccountCheck = 0; // number of the newest
    std::unique_ptr<TrayWorker> m_pServerProbe;
};
