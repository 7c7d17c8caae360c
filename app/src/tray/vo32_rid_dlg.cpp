#include "app/tray/vo32_rid_dlg.h"

#include "app/html/html_dialogs.h"
#include "app/web/check_action.h"
#include "app/web/http_session.h"
#include "app/web/web_api_client.h"
#include "common/log/log_output.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/process.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

using platform::BSTR;
using platform::Bstr;
using platform::ComPtr;
using platform::HRESULT;
using platform::LONG_PTR;
using platform::Text;
using platform::TextView;
using platform::ULONG;
using platform::VARIANT_BOOL;

namespace {

constexpr HRESULT kServiceStopped = SC_E_SERVICE_STOPPED;
constexpr HRESULT kTimeout = platform::hresult_from_system(258);
constexpr std::uint32_t kErrorResourceNotFound = 1814; // ERROR_RESOURCE_NAME_NOT_FOUND
constexpr platform::Milliseconds kServiceCheckInterval{10'000};
constexpr platform::Milliseconds kAnimationInterval{200};
constexpr platform::Milliseconds kUpdateInterval{86'400'000};
constexpr platform::Milliseconds kAddIconRetry{1'000};
// The environment-check address is cut to this many characters.
constexpr std::size_t kMaxEnvCheckUrl = 269;

std::uint32_t U(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// An interface reference handed over with an event, as a connection (the reference is taken
// over; null when there is none or it is not a connection).
ComPtr<IZa32VUConnection> TakeConnection(LONG_PTR raw) {
    auto unknown = ComPtr<platform::IUnknown>::attach(reinterpret_cast<platform::IUnknown*>(raw));
    ComPtr<IZa32VUConnection> connection;
    if (unknown)
        static_cast<void>(unknown.query(connection)); // stays null for anything else
    return connection;
}

// Posts to the tray's own window. It exists while the tray runs; once it is gone nothing is left
// to handle the message.
void PostToSelf(const platform::Window& wnd, std::uint32_t msg, std::uintptr_t wparam = 0) {
    static_cast<void>(platform::post_message(wnd.handle(), msg, wparam, 0));
}

// True when `text` is one JSON document.
bool ParsesAsJson(TextView text) {
    std::istringstream in(platform::to_utf8(text));
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(in, tree);
        return true;
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
}

void SleepOnTheClock(platform::Milliseconds duration) {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(duration.count()));
}

} // namespace

Text FitTrayText(TextView text, std::size_t limit) {
    if (text.size() < limit)
        return Text(text);
    return Text(text.substr(0, limit - 4)) + u"...";
}

CVo32RidDlg::CVo32RidDlg(ITrayShell& shell, Options options)
    : m_shell(shell), m_opt(std::move(options)), m_pLog(m_opt.log), m_log(m_opt.log) {
    if (m_opt.serviceLauncher.empty())
        m_opt.serviceLauncher = m_opt.moduleDir / "SvcStarter";
    if (m_opt.maxConnections < 1)
        m_opt.maxConnections = 1;
}

CVo32RidDlg::~CVo32RidDlg() {
    DestroyWindow();
}

// ---- Creation
// ------------------------------------------------------------------------------------

bool CVo32RidDlg::Create() {
    if (m_bCreated || m_bDestroyed)
        return false;
    m_nScaLibraryMessage = platform::register_window_message(kScaLibraryMessageName);
    m_wnd =
        platform::Window::create([this](platform::WindowHandle, std::uint32_t msg, std::uintptr_t w,
                                        std::intptr_t l) { return WindowProc(msg, w, l); },
                                 kAppWindowTitle);
    if (!m_wnd) {
        m_shell.ShowMessage(platform::load_string(IDS_START_FAILED), {},
                            MessageBoxIcon::Exclamation);
        m_bDestroyed = true;
        return false;
    }
    m_bCreated = true;
    LoadIcons();

    const HRESULT hrInit = Za32VuInit();
    if (platform::failed(hrInit)) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5001, U(hrInit));
        FailStart(IDS_START_FAILED);
        return false;
    }
    if (m_pLog)
        m_pLog->OutputInfo(LOGCAT_APP, 5091,
                           static_cast<int>(platform::user_default_ui_language()));
    m_shell.SetTimer(TIMER_UPDATE, kUpdateInterval);

    const HRESULT hr = Kp32ConnectService();
    if (m_bExitPending) {
        // The Exit command came while the service start was awaited.
        OnCommand(ID_APP_EXIT);
        return false;
    }
    if (hr == S_OK) {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5085);
        int count = 0;
        if (platform::succeeded(Kp32GetConnectionsCount(count)) && count < 1) {
            RunAccountWizard(u"OnInitDialog");
            Kp32IndexConnect(0, true);
        } else {
            StartServerProbe();
        }
        if (!AddTrayIcon({}))
            return false;
        Kp32CheckConnectionStatus();
    } else if (hr == kServiceStopped) {
        const Text waiting = platform::load_string(IDS_WAIT_SERVICE);
        if (!AddTrayIcon(waiting))
            return false;
        if (m_pLog)
            m_pLog->OutputWarn(LOGCAT_APP, 5074, U(hr));
    } else {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5072, U(hr));
        FailStart(hr == kTimeout ? IDS_SERVICE_BUSY : IDS_SERVICE_START_FAILED);
        return false;
    }
    return true;
}

void CVo32RidDlg::FailStart(std::uint32_t stringId) {
    m_shell.ShowMessage(platform::load_string(stringId), {}, MessageBoxIcon::Exclamation);
    DestroyWindow();
}

void CVo32RidDlg::LoadIcons() {
    m_animationFrames.clear();
    for (std::uint32_t i = 0; i < kMaxAnimationFrames; ++i) {
        const std::uint32_t id = IDI_ANIMATION_FIRST + i;
        if (!platform::load_resource("ICON", id))
            break;
        m_animationFrames.push_back(id);
    }
}

HRESULT CVo32RidDlg::Za32VuInit() {
    HRESULT hr = platform::create_instance(CLSID_Kp32ClientSC, nullptr, m_pClient);
    if (platform::failed(hr)) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5029, U(hr));
        return hr;
    }
    m_pClient->SetLogOutObject(reinterpret_cast<LONG_PTR>(m_pLog));
    Bstr dir(platform::from_path(m_opt.moduleDir));
    hr = m_pClient->Initialize(dir.get());
    if (platform::failed(hr)) {
        m_shell.Pause(platform::Milliseconds(1000));
        hr = m_pClient->Initialize(dir.get());
        if (platform::failed(hr) && m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5030, U(hr));
    }
    // Each step runs only while the ones before it succeeded; a failing step logs its own id.
    const auto step = [&](std::uint32_t logId, const auto& call) {
        if (platform::failed(hr))
            return;
        hr = call();
        if (platform::failed(hr) && m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, logId, U(hr));
    };
    step(5032, [&] { return m_pClient.query(m_pSystem); });
    step(5033, [&] { return m_pSystem->GetUpdateInterface(m_pUpdater.put()); });
    step(5034, [&] { return m_pClient.query(m_pEvent); });
    step(5035, [&] { return m_pEvent->SetEventMask(0xFFFF); });
    step(5036, [&] {
        return m_pEvent->SetNotifyWindow(m_wnd.handle(), m_nScaLibraryMessage,
                                         kScaLibraryMessageParam);
    });
    if (platform::failed(hr)) {
        ReleaseLibrary();
        return hr;
    }
    return S_OK;
}

void CVo32RidDlg::ReleaseLibrary() {
    m_pUpdater.reset();
    m_pSystem.reset();
    m_pEvent.reset();
    if (m_pClient) {
        m_pClient->Uninitialize();
        m_pClient.reset();
    }
}

void CVo32RidDlg::DestroyWindow() {
    if (!m_bCreated || m_bDestroyed)
        return;
    m_bDestroyed = true;
    // The windows of this one go first (the information window holds the system object), then
    // the worker threads, which use the library's objects too.
    m_shell.CloseDialogs();
    StopWorkers();
    if (m_pSystem)
        m_pSystem->Shutdown();
    if (m_pLog)
        m_pLog->OutputInfo(LOGCAT_APP, 5084);
    StopServiceCheckTimer();
    m_shell.KillTimer(TIMER_UPDATE);
    StopAnimation();
    m_shell.KillTimer(TIMER_ADD_ICON);
    if (m_pSystem)
        m_pSystem->SaveConfiguration();
    if (m_bIconAdded) {
        NotifyTrayIcon(TrayIconOp::Delete, 0, {});
        m_bIconAdded = false;
    }
    ReleaseLibrary();
    m_wnd.destroy();
}

// ---- The tray icon
// -------------------------------------------------------------------------------

std::uint32_t CVo32RidDlg::NotifyTrayIcon(TrayIconOp op, std::uint32_t icon, const Text& tooltip,
                                          const Text* balloonTitle, const Text* balloonText,
                                          bool setTooltip) {
    TrayIconRecord record;
    record.op = op;
    record.iconId = icon;
    record.hasTooltip = setTooltip || !tooltip.empty();
    record.tooltip = FitTrayText(tooltip, kTrayTooltipChars);
    if (!balloonTitle || !balloonText)
        return m_shell.NotifyIcon(record);
    // An empty balloon first takes down one still showing.
    record.hasBalloon = true;
    m_shell.NotifyIcon(record);
    record.balloonTitle = FitTrayText(*balloonTitle, kTrayBalloonTitleChars);
    record.balloonText = FitTrayText(*balloonText, kTrayBalloonTextChars);
    return m_shell.NotifyIcon(record);
}

bool CVo32RidDlg::AddTrayIcon(const Text& tooltip) {
    const std::uint32_t error = NotifyTrayIcon(TrayIconOp::Add, IDI_IDLE, tooltip);
    if (error == 0) {
        m_bIconAdded = true;
        return true;
    }
    if (error != kTrayTimeout) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5086, U(platform::hresult_from_system(error)));
        FailStart(IDS_START_FAILED);
        return false;
    }
    // No notification area yet: the icon is added once there is one, without holding up the
    // program meanwhile.
    m_strPendingTooltip = tooltip;
    m_shell.SetTimer(TIMER_ADD_ICON, kAddIconRetry);
    return true;
}

void CVo32RidDlg::RetryAddIcon() {
    if (m_bIconAdded) {
        m_shell.KillTimer(TIMER_ADD_ICON);
        return;
    }
    std::uint32_t error = NotifyTrayIcon(TrayIconOp::Modify, 0, m_strPendingTooltip);
    if (error != 0)
        error = NotifyTrayIcon(TrayIconOp::Add, IDI_IDLE, m_strPendingTooltip);
    if (error == 0) {
        m_bIconAdded = true;
        m_shell.KillTimer(TIMER_ADD_ICON);
        Kp32CheckConnectionStatus();
        return;
    }
    if (error != kTrayTimeout) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5086, U(platform::hresult_from_system(error)));
        m_shell.KillTimer(TIMER_ADD_ICON);
        m_shell.ShowMessage(platform::load_string(IDS_START_FAILED), {},
                            MessageBoxIcon::Exclamation);
        OnCommand(ID_APP_EXIT);
    }
}

// ---- The service
// ---------------------------------------------------------------------------------

HRESULT CVo32RidDlg::Kp32ConnectService() {
    if (!m_pClient)
        return kServiceStopped;
    HRESULT hr = m_pClient->ConnectService();
    if (hr == S_OK) {
        if (m_pLog)
            m_pLog->TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::Kp32ConnectService} success");
        return S_OK;
    }
    if (hr == kTimeout) {
        if (m_pLog)
            m_pLog->TraceWarn(LOGCAT_APP,
                              u"SCAPP:{CVo32RidDlg::Kp32ConnectService} [E%08x]CVo32RidDlg::"
                              u"Kp32ConnectService ConnectService() timeout error",
                              U(hr));
        return kTimeout;
    }
    if (hr != kServiceStopped) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5039, U(hr));
        return -1;
    }
    StartServiceLauncher();
    ++m_nConnectWaits;
    for (int i = 0; i < m_opt.serviceWaitTries && !m_bExitPending && m_pClient; ++i) {
        m_shell.Pause(m_opt.serviceWaitPause);
        if (m_bExitPending || !m_pClient)
            break;
        hr = m_pClient->ConnectService();
        if (hr == S_OK) {
            --m_nConnectWaits;
            if (m_pLog)
                m_pLog->TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::Kp32ConnectService} success");
            return S_OK;
        }
    }
    --m_nConnectWaits;
    if (m_nServiceTimer == 0) {
        StartServiceCheckTimer();
        if (m_pLog)
            m_pLog->TraceWarn(LOGCAT_APP,
                              u"SCAPP:{CVo32RidDlg::Kp32ConnectService} [W%08x]CVo32RidDlg::"
                              u"Kp32ConnectService Service checktimer start",
                              U(hr));
    } else if (m_pLog) {
        m_pLog->TraceWarn(LOGCAT_APP,
                          u"SCAPP:{CVo32RidDlg::Kp32ConnectService} [W%08x]CVo32RidDlg::"
                          u"Kp32ConnectService Service checktimer already started",
                          U(hr));
    }
    return kServiceStopped;
}

void CVo32RidDlg::StartServiceLauncher() {
    std::vector<platform::ProcessEntry> processes;
    if (platform::succeeded(platform::list_processes(processes))) {
        for (const auto& process : processes) {
            Text name = platform::from_path(process.program.filename());
            if (name.empty())
                name = process.name;
            for (auto& c : name) {
                if (c < 0x80)
                    c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
            }
            if (name.starts_with(m_opt.serviceProgram))
                return; // the service runs
        }
    }
    const std::uint32_t error =
        m_shell.StartProgram(m_opt.serviceLauncher, {}, m_opt.serviceLauncher.parent_path());
    if (error != 0 && m_pLog)
        m_pLog->TraceWarn(
            LOGCAT_APP, u"SCAPP:{CVo32RidDlg::StartServiceLauncher} [W%08x] %s not started",
            U(platform::hresult_from_system(error)), platform::from_path(m_opt.serviceLauncher));
}

void CVo32RidDlg::StartServiceCheckTimer() {
    m_shell.SetTimer(TIMER_SERVICE_CHECK, kServiceCheckInterval);
    m_nServiceTimer = TIMER_SERVICE_CHECK;
}

void CVo32RidDlg::StopServiceCheckTimer() {
    if (m_nServiceTimer != 0) {
        m_shell.KillTimer(TIMER_SERVICE_CHECK);
        m_nServiceTimer = 0;
    }
}

void CVo32RidDlg::StartAnimation() {
    m_nAnimationFrame = 0;
    m_shell.SetTimer(TIMER_ANIMATION, kAnimationInterval);
    m_nAnimationTimer = TIMER_ANIMATION;
}

void CVo32RidDlg::StopAnimation() {
    if (m_nAnimationTimer != 0) {
        m_shell.KillTimer(TIMER_ANIMATION);
        m_nAnimationTimer = 0;
    }
}

// ---- Connections
// ---------------------------------------------------------------------------------

HRESULT CVo32RidDlg::Kp32IndexConnect(std::uint32_t index, bool connect) {
    return Kp32IndexConnect(m_pClient.get(), m_log, index, connect);
}

HRESULT CVo32RidDlg::Kp32IndexConnect(IKp32ClientSC* client, GuardedLog& log, std::uint32_t index,
                                      bool connect) {
    if (!client)
        return kServiceStopped;
    ComPtr<IZa32VUEnumConnections> enumerator;
    HRESULT hr = client->EnumConnections(enumerator.put());
    if (platform::failed(hr))
        return hr;
    if (index > 0)
        enumerator->Skip(index);
    IZa32VUConnection* raw = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &raw, &fetched) != S_OK || fetched == 0 || !raw)
        return 1;
    auto connection = ComPtr<IZa32VUConnection>::attach(raw);
    Bstr info;
    const HRESULT status = connection->GetStatus(info.put());
    if (platform::failed(status)) {
        log.Write([&](CLogOutput& out) {
            out.TraceWarn(LOGCAT_APP,
                          u"SCAPP:{CVo32RidDlg::Kp32IndexConnect} [W%08x]GetStatus() failed",
                          U(status));
        });
        return status;
    }
    log.Write([&](CLogOutput& out) { out.OutputInfo(LOGCAT_APP, 5052, static_cast<int>(status)); });
    switch (status) {
    case SCSTATUS_CONNECTING:
    case SCSTATUS_CONNECTED:
    case SCSTATUS_DISCONNECTING:
    case SCSTATUS_DISCONNECTED:
        if (connect)
            return connection->Connect(0, VARIANT_FALSE, nullptr);
        return connection->Disconnect(0);
    default:
        log.Write([&](CLogOutput& out) {
            out.TraceWarn(LOGCAT_APP,
                          u"SCAPP:{CVo32RidDlg::Kp32IndexConnect} [W%08x]GetStatus() invalid",
                          U(status));
        });
        return S_OK;
    }
}

HRESULT CVo32RidDlg::Kp32GetConnectionsCount(int& count) {
    AccountInfo account{m_strUser, m_strPassword, m_bV6Conn};
    const HRESULT hr = Kp32GetConnectionsCount(m_pClient.get(), m_log, account, count);
    m_strUser = std::move(account.user);
    m_strPassword = std::move(account.password);
    m_bV6Conn = account.v6;
    return hr;
}

HRESULT CVo32RidDlg::Kp32GetConnectionsCount(IKp32ClientSC* client, GuardedLog& log,
                                             AccountInfo& account, int& count) {
    if (!client)
        return kServiceStopped;
    ComPtr<IZa32VUEnumConnections> enumerator;
    const HRESULT hr = client->EnumConnections(enumerator.put());
    if (platform::failed(hr)) {
        log.Write([&](CLogOutput& out) { out.OutputFatal(LOGCAT_APP, 5057, U(hr)); });
        return hr;
    }
    int n = 0;
    for (;;) {
        IZa32VUConnection* raw = nullptr;
        ULONG fetched = 0;
        if (enumerator->Next(1, &raw, &fetched) != S_OK || fetched == 0 || !raw)
            break;
        auto connection = ComPtr<IZa32VUConnection>::attach(raw);
        VARIANT_BOOL v6 = VARIANT_FALSE;
        if (platform::succeeded(connection->get_V6Conn(&v6)))
            account.v6 = v6 == VARIANT_TRUE;
        if (n == 0) {
            Bstr user, password;
            const HRESULT hrUser = connection->GetUser(user.put(), password.put());
            if (platform::failed(hrUser)) {
                log.Write([&](CLogOutput& out) { out.OutputFatal(LOGCAT_APP, 5058, U(hrUser)); });
                account.user.clear();
                account.password.clear();
                count = 0;
                return S_OK;
            }
            account.user = user.text();
            account.password = password.text();
            if (account.user.empty() || account.password.empty()) {
                count = 0;
                return S_OK;
            }
        }
        ++n;
    }
    count = n == 0 ? -1 : n;
    return S_OK;
}

HRESULT CVo32RidDlg::FirstConnectionStatus(IKp32ClientSC* client) {
    if (!client)
        return kServiceStopped;
    ComPtr<IZa32VUEnumConnections> enumerator;
    const HRESULT hr = client->EnumConnections(enumerator.put());
    if (platform::failed(hr))
        return hr;
    IZa32VUConnection* raw = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &raw, &fetched) != S_OK || fetched == 0 || !raw)
        return 1;
    auto connection = ComPtr<IZa32VUConnection>::attach(raw);
    Bstr info;
    return connection->GetStatus(info.put());
}

Text CVo32RidDlg::ControlServer(bool v6) {
    Bstr url;
    if (!m_pSystem)
        return {};
    const HRESULT hr =
        v6 ? m_pSystem->get_CtrlServerV6(url.put()) : m_pSystem->get_CtrlServer(url.put());
    return platform::succeeded(hr) ? url.text() : Text();
}

void CVo32RidDlg::Kp32CheckConnectionStatus() {
    if (!m_pClient)
        return;
    std::uint32_t icon = IDI_IDLE;
    Text tooltip;
    ULONG msgId = 0;
    ComPtr<IZa32VUEnumConnections> enumerator;
    if (platform::failed(m_pClient->EnumConnections(enumerator.put())))
        return;
    int n = 0;
    for (;;) {
        IZa32VUConnection* raw = nullptr;
        ULONG fetched = 0;
        if (enumerator->Next(1, &raw, &fetched) != S_OK || fetched == 0 || !raw) {
            if (n == 0 && tooltip.empty())
                tooltip = platform::load_string(IDS_NO_CONNECTION);
            break;
        }
        auto connection = ComPtr<IZa32VUConnection>::attach(raw);
        ++n;
        Bstr info;
        const HRESULT status = connection->GetStatus(info.put());
        if (platform::failed(status)) {
            if (m_pLog)
                m_pLog->TraceWarn(LOGCAT_APP,
                                  u"SCAPP:{CVo32RidDlg::Kp32CheckConnectionStatus} [W%08x]"
                                  u"GetStatus() failed",
                                  U(status));
        } else {
            if (status == SCSTATUS_CONNECTED)
                icon = IDI_CONNECTED;
            if (status == SCSTATUS_NOSERVICE || status == SCSTATUS_NOANSWER) {
                tooltip = platform::load_string(IDS_WAIT_SERVICE);
                break;
            }
            Bstr last;
            if (platform::succeeded(connection->GetLastInformation(last.put())))
                tooltip += last.view();
            else
                tooltip += platform::load_string(IDS_NOT_CONNECTED);
            connection->GetLastInformationMsgId(&msgId);
        }
        if (n >= m_opt.maxConnections) {
            if (m_pLog)
                m_pLog->OutputInfo(LOGCAT_APP, 5042);
            break;
        }
    }
    // The tooltip is set even when empty: an earlier text (waiting for the service) must not
    // stay once the status says otherwise.
    if (msgId != kNetworkErrorMsgId && m_bIconAdded)
        NotifyTrayIcon(TrayIconOp::Modify, icon, tooltip, nullptr, nullptr, true);
}

// ---- Messages
// ------------------------------------------------------------------------------------

std::intptr_t CVo32RidDlg::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    if (m_bDestroyed)
        return 0;
    if (msg == m_nScaLibraryMessage && msg != 0) {
        OnScalibMsg(lParam);
        return 0;
    }
    switch (msg) {
    case WM_COMMAND:
        OnCommand(static_cast<std::uint32_t>(wParam & 0xFFFF));
        return 0;
    case WM_SHOW_INFORMATION:
        OnShowInformationPage(wParam);
        return 0;
    case WM_SERVER_PROBE_FAILED:
        // Nothing to do: the user learns of an unreachable server when using it.
        if (m_pLog)
            m_pLog->TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::WindowProc} control server probe "
                                          u"failed (WM_USER+2), ignored");
        return 0;
    case WM_ACCOUNT_CONFIRMED:
        OnAccountConfirmed(wParam);
        return 0;
    default:
        return 0;
    }
}

void CVo32RidDlg::OnScalibMsg(std::intptr_t lParam) {
    if (lParam != kScaLibraryMessageParam || !m_pEvent)
        return;
    for (;;) {
        if (!m_pEvent)
            return; // the window went while a box was showing
        ULONG code = 0;
        LONG_PTR context = 0, iface = 0;
        if (m_pEvent->GetEvent(&code, &context, &iface, 0) != S_OK)
            break;
        Bstr text = Bstr::attach(reinterpret_cast<BSTR>(context));
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5024, static_cast<unsigned>(code));
        switch (code) {
        case SCEVENT_CONNECTING:
        case SCEVENT_DISCONNECTING: {
            auto unknown =
                ComPtr<platform::IUnknown>::attach(reinterpret_cast<platform::IUnknown*>(iface));
            if (unknown && m_nAnimationTimer == 0) {
                StartAnimation();
                if (m_pLog)
                    m_pLog->OutputInfo(LOGCAT_APP, 5025);
            }
            break;
        }
        case SCEVENT_CONNECTED:
            OnConnectedEvent(TakeConnection(iface).get(), text.get());
            break;
        case SCEVENT_DISCONNECTED:
            OnDisconnectedEvent(TakeConnection(iface).get(), text.get());
            break;
        case SCEVENT_INFORMATION:
            OnInformationEvent(TakeConnection(iface).get(), text.get());
            break;
        case SCEVENT_SERVICELOST: {
            auto unknown =
                ComPtr<platform::IUnknown>::attach(reinterpret_cast<platform::IUnknown*>(iface));
            if (unknown) {
                StopAnimation();
                if (m_pLog)
                    m_pLog->OutputInfo(LOGCAT_APP, 5026);
                if (m_bIconAdded)
                    NotifyTrayIcon(TrayIconOp::Modify, IDI_IDLE, {});
                if (m_nServiceTimer == 0) {
                    StartServiceCheckTimer();
                    if (m_pLog)
                        m_pLog->OutputInfo(LOGCAT_APP, 5027);
                }
            }
            break;
        }
        case SCEVENT_QUERY:
            OnQuestionEvent(TakeConnection(iface).get(), text.get());
            break;
        default: {
            auto unknown =
                ComPtr<platform::IUnknown>::attach(reinterpret_cast<platform::IUnknown*>(iface));
            if (m_pLog)
                m_pLog->OutputInfo(LOGCAT_APP, 5028, static_cast<unsigned>(code));
            break;
        }
        }
    }
    Kp32CheckConnectionStatus();
}

void CVo32RidDlg::OnConnectedEvent(IZa32VUConnection*, BSTR address) {
    m_strIPAddress = Text(platform::bstr_view(address));
    PostToSelf(m_wnd, WM_SHOW_INFORMATION);
    StopAnimation();
}

void CVo32RidDlg::OnDisconnectedEvent(IZa32VUConnection* connection, BSTR reason) {
    StopAnimation();
    Bstr name;
    if (connection && platform::succeeded(connection->get_Name(name.put())))
        Kp32CheckDisconnected(name.text(), platform::bstr_view(reason), connection);
    // An open settings window waits for this when it switches the control server.
    if (const platform::WindowHandle settings = m_shell.SettingsWindow(); settings != 0)
        static_cast<void>(
            platform::post_message(settings, WM_CONFIG_NOTIFY, CONFIG_NOTIFY_DISCONNECTED, 0));
}

bool CVo32RidDlg::AskConnectionBox(TextView text, TextView caption, MessageBoxIcon icon) {
    const bool outer = !m_bMessageBoxShowing;
    m_bMessageBoxShowing = true;
    const bool yes = m_shell.AskYesNo(text, caption, icon);
    if (outer)
        m_bMessageBoxShowing = false;
    return yes;
}

void CVo32RidDlg::Kp32CheckDisconnected(const Text& name, TextView reason,
                                        IZa32VUConnection* connection) {
    if (reason == u"DISABLE") {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5045);
        if (AskConnectionBox(platform::load_string(IDS_DEVICE_DISABLED), name,
                             MessageBoxIcon::Exclamation))
            connection->Connect(0, VARIANT_TRUE, nullptr);
    } else if (reason == u"AUTHERROR") {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5046);
        if (AskConnectionBox(platform::load_string(IDS_AUTH_FAILED), name,
                             MessageBoxIcon::Exclamation)) {
            connection->Connect(0, VARIANT_FALSE, nullptr);
            return;
        }
        VARIANT_BOOL keep = VARIANT_FALSE;
        if (platform::succeeded(connection->get_KeepConnect(&keep)) && keep == VARIANT_TRUE &&
            AskConnectionBox(platform::load_string(IDS_CANCEL_KEEPCONNECT), name,
                             MessageBoxIcon::Question)) {
            connection->put_KeepConnect(VARIANT_FALSE);
            const HRESULT hr = connection->Save();
            if (platform::failed(hr) && m_pLog)
                m_pLog->TraceFatal(LOGCAT_APP,
                                   u"SCAPP:{CVo32RidDlg::Kp32CheckDisconnected} [E%08x]"
                                   u"CVo32RidDlg::Kp32CheckDisconnected Save() failed",
                                   U(hr));
        }
    } else if (reason == u"CONNECTERR") {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5047);
    } else if (reason == u"SERVER") {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5048);
    } else if (reason == u"LINK_DISC") {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5049);
    } else if (m_pLog) {
        m_pLog->OutputInfo(LOGCAT_APP, 5050);
    }
}

void CVo32RidDlg::OnInformationEvent(IZa32VUConnection* connection, BSTR text) {
    if (!connection)
        return;
    Bstr name;
    if (platform::failed(connection->get_Name(name.put())))
        return;
    const Text title = name.text();
    const Text body(platform::bstr_view(text));
    if (m_bIconAdded)
        NotifyTrayIcon(TrayIconOp::Modify, 0, {}, &title, &body);
}

void CVo32RidDlg::OnQuestionEvent(IZa32VUConnection* connection, BSTR question) {
    if (!connection)
        return;
    Bstr name;
    bool yes = false;
    if (platform::succeeded(connection->get_Name(name.put())))
        yes = AskConnectionBox(platform::bstr_view(question), name.view(),
                               MessageBoxIcon::Exclamation);
    connection->Answer(yes ? VARIANT_TRUE : VARIANT_FALSE);
}

void CVo32RidDlg::OnShowInformationPage(std::uintptr_t wParam) {
    ULONG dontShowWelcome = 0;
    if (!m_pSystem || platform::failed(m_pSystem->get_DontShowWelcome(&dontShowWelcome)))
        dontShowWelcome = 0;
    if (wParam == 0) {
        StartAccountCheck();
        if (dontShowWelcome != 0)
            return;
    }
    const Text url = orvix::web::provider_page_url(
        ControlServer(m_bV6Conn), orvix::web::kPortalPagePath, orvix::web::PageScheme::Plain);
    m_shell.ShowInformationWindow(m_pSystem.get(), url, m_strIPAddress,
                                  static_cast<long>(dontShowWelcome));
}

// ---- Worker threads
// ------------------------------------------------------------------------------

void CVo32RidDlg::StartAccountCheck() {
    if (!m_pClient)
        return;
    // One check per connected event: a check of an earlier one gives way (it would otherwise
    // check, and possibly take down, the connection this event brought).
    std::erase_if(m_accountChecks, [](const auto& worker) { return worker->Finished(); });
    for (auto& worker : m_accountChecks)
        worker->RequestStop();
    int count = 0;
    Kp32GetConnectionsCount(count); // the first connection's V6 flag as it is now
    AccountCheckSetup setup;
    setup.client = m_pClient;
    setup.serverUrl = ControlServer(m_bV6Conn);
    setup.window = m_wnd.handle();
    setup.number = ++m_nAccountCheck;
    setup.sleep = m_opt.accountCheckSleep ? m_opt.accountCheckSleep : SleepOnTheClock;
    auto worker = std::make_unique<TrayWorker>(
        m_pLog, [setup](TrayWorker::Context& context) { AccountCheckThread(setup, context); });
    if (!worker->Started() && m_pLog)
        m_pLog->TraceWarn(LOGCAT_APP,
                          u"SCAPP:{CVo32RidDlg::OnShowInformationPage} account check not started");
    m_accountChecks.push_back(std::move(worker));
}

void CVo32RidDlg::AccountCheckThread(const AccountCheckSetup& setup, TrayWorker::Context& context) {
    GuardedLog& log = context.Log();
    const auto trace = [&log](const char16_t* text, int value) {
        log.Write([&](CLogOutput& out) {
            out.TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::AccountCheckThread} %s %d", text,
                          value);
        });
    };
    // Whether to go on after `checks` checks: not when the window asked the check to end, nor
    // once the first connection is no longer connected.
    const auto goOn = [&](int checks) {
        if (context.StopRequested())
            return false;
        if (FirstConnectionStatus(setup.client.get()) == SCSTATUS_CONNECTED)
            return true;
        trace(u"not connected: end after checks", checks);
        return false;
    };
    CWebApiClient web;
    web.SetServerUrl(setup.serverUrl);
    web.SetCancelFlag(&context.StopFlag());
    int failed = 0;
    while (failed < kAccountCheckTries) {
        if (!goOn(failed))
            return;
        AccountInfo account;
        int count = 0;
        Kp32GetConnectionsCount(setup.client.get(), log, account, count);
        web.SetAccount(account.user, account.password);
        if (!account.user.empty() && !account.password.empty()) {
            trace(u"getProperties() check", failed + 1);
            const int result = web.getProperties();
            trace(u"getProperties() result", result);
            if (result == 200 && ParsesAsJson(web.GetReplyText())) {
                // The balloon is the GUI thread's: the shell is not to be reached from here.
                // A window that is gone has nobody left to tell.
                if (!context.StopRequested())
                    static_cast<void>(platform::post_message(setup.window, WM_ACCOUNT_CONFIRMED,
                                                             setup.number, 0));
                return;
            }
        }
        if (!goOn(failed + 1))
            return;
        setup.sleep(kAccountCheckInterval);
        ++failed;
    }
    // The account could not be confirmed. A tunnel that went down meanwhile (or was brought up
    // again, with a check of its own) is left alone.
    if (!goOn(failed))
        return;
    trace(u"account not confirmed: disconnect after checks", failed);
    Kp32IndexConnect(setup.client.get(), log, 0, false);
}

void CVo32RidDlg::OnAccountConfirmed(std::uintptr_t number) {
    if (number != m_nAccountCheck || !m_bIconAdded)
        return; // a check that gave way to a newer one
    const Text format = platform::load_string(IDS_ACCOUNT_CONFIRMED);
    const Text text = platform::format(format, m_strIPAddress).value_or(format);
    const Text title;
    NotifyTrayIcon(TrayIconOp::Modify, 0, text, &title, &text, true);
}

void CVo32RidDlg::StartServerProbe() {
    if (m_pServerProbe)
        return;
    ServerProbeSetup setup;
    setup.url = ControlServer(m_bV6Conn);
    setup.key = m_bV6Conn ? u"CtrlServerV6" : u"CtrlServer";
    setup.window = m_wnd.handle();
    m_pServerProbe = std::make_unique<TrayWorker>(
        m_pLog, [setup](TrayWorker::Context& context) { ServerProbeThread(setup, context); });
}

void CVo32RidDlg::ServerProbeThread(const ServerProbeSetup& setup, TrayWorker::Context& context) {
    HTTPCheckAction probe(u"CVo32RidDlg", setup.key, setup.url);
    probe.SetCancelFlag(&context.StopFlag());
    probe.Check();
    const Text result = probe.GetResultText();
    context.Log().Write([&](CLogOutput& out) {
        out.TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::ServerProbeThread} %s", result);
    });
    // Posted rather than sent: the window may be waiting for this thread to end. A window that
    // is gone has nobody left to tell.
    if (probe.GetResult() != 0 && !context.StopRequested())
        static_cast<void>(platform::post_message(setup.window, WM_SERVER_PROBE_FAILED, 0, 0));
}

void CVo32RidDlg::StopWorkers() {
    std::vector<std::unique_ptr<TrayWorker>> workers = std::move(m_accountChecks);
    m_accountChecks.clear();
    if (m_pServerProbe)
        workers.push_back(std::move(m_pServerProbe));
    for (auto& worker : workers)
        worker->RequestStop();
    const auto deadline = std::chrono::steady_clock::now() + TrayWorker::kJoinTimeout;
    for (auto& worker : workers) {
        const auto left =
            std::max(platform::Milliseconds(0), std::chrono::duration_cast<platform::Milliseconds>(
                                                    deadline - std::chrono::steady_clock::now()));
        if (!worker->Join(left) && m_pLog)
            m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::DestroyWindow} a worker thread "
                                          u"did not end in time and is left running");
    }
}

// ---- The icon's callback and the menu
// ------------------------------------------------------------

void CVo32RidDlg::OnTaskBarIcon(std::uint32_t iconId, std::uint32_t mouseMessage) {
    if (iconId != kTrayIconId || m_bDestroyed || !m_bCreated)
        return;
    switch (mouseMessage) {
    case kMouseMove:
    case kRButtonDown: {
        bool reconnected = false;
        {
            std::lock_guard lock(m_csService);
            if (m_nServiceTimer != 0 && m_pClient) {
                StopServiceCheckTimer();
                const HRESULT hr = m_pClient->ConnectService();
                if (hr == S_OK) {
                    Kp32CheckConnectionStatus();
                    if (m_pLog)
                        m_pLog->TraceInfo(LOGCAT_APP,
                                          u"SCAPP:{CVo32RidDlg::OnTaskBarIcon} CVo32RidDlg::"
                                          u"OnTaskBarIconr ConnectService() success");
                    reconnected = true;
                } else {
                    StartServiceCheckTimer();
                    if (m_pLog)
                        m_pLog->TraceWarn(LOGCAT_APP,
                                          u"SCAPP:{CVo32RidDlg::OnTaskBarIcon} [W%08x]CVo32RidDlg::"
                                          u"OnTaskBarIcon ConnectService() failed",
                                          U(hr));
                }
            }
        }
        int count = 0;
        if (reconnected && platform::succeeded(Kp32GetConnectionsCount(count)) && count < 1 &&
            !m_shell.RaiseSettingsWindow())
            RunAccountWizard(u"OnTaskBarIcon");
        break;
    }
    case kLButtonDblClk:
        if (m_pLog)
            m_pLog->TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::OnTaskBarIcon} "
                                          u"PostMessage(WM_COMMAND,ID_MENU_SETTING)");
        PostToSelf(m_wnd, WM_COMMAND, ID_MENU_SETTING);
        break;
    case kRButtonUp:
        if (!m_bMessageBoxShowing)
            MakeMenuContext();
        break;
    default:
        break;
    }
}

void CVo32RidDlg::MakeMenuContext() {
    const std::optional<std::string> data = platform::load_resource("MENU", IDR_TRAY_MENU);
    std::optional<MenuResource> menu;
    if (data && !data->empty())
        menu = ParseMenuResource(*data);
    if (!menu) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5012,
                                U(platform::hresult_from_system(kErrorResourceNotFound)));
        return;
    }
    const MenuItem* popup = menu->FirstSubMenu();
    if (!popup) {
        if (m_pLog)
            m_pLog->OutputFatal(LOGCAT_APP, 5015,
                                U(platform::hresult_from_system(kErrorResourceNotFound)));
        return;
    }
    std::set<std::uint32_t> disabled{ID_MENU_CONNECT, ID_MENU_DISCONNECT, ID_MENU_INFORMATION};
    ComPtr<IZa32VUEnumConnections> enumerator;
    if (m_pClient && platform::succeeded(m_pClient->EnumConnections(enumerator.put()))) {
        IZa32VUConnection* raw = nullptr;
        ULONG fetched = 0;
        if (enumerator->Next(1, &raw, &fetched) == S_OK && fetched == 1 && raw) {
            auto connection = ComPtr<IZa32VUConnection>::attach(raw);
            Bstr info;
            const HRESULT status = connection->GetStatus(info.put());
            if (platform::failed(status)) {
                if (m_pLog)
                    m_pLog->OutputWarn(LOGCAT_APP, 5008, U(status));
            } else {
                if (m_pLog)
                    m_pLog->OutputInfo(LOGCAT_APP, 5009, static_cast<int>(status));
                switch (status) {
                case SCSTATUS_CONNECTING:
                case SCSTATUS_DISCONNECTING:
                    disabled = {ID_MENU_SETTING, ID_MENU_CONNECT, ID_MENU_DISCONNECT,
                                ID_MENU_INFORMATION};
                    break;
                case SCSTATUS_CONNECTED:
                    disabled = {ID_MENU_CONNECT};
                    break;
                case SCSTATUS_DISCONNECTED:
                    disabled = {ID_MENU_DISCONNECT, ID_MENU_INFORMATION};
                    break;
                default:
                    break;
                }
            }
        }
    }
    const std::uint32_t command = m_shell.TrackPopupMenu(*popup, disabled);
    if (command != 0 && !disabled.contains(command))
        PostToSelf(m_wnd, WM_COMMAND, command);
    PostToSelf(m_wnd, WM_NULL);
}

// ---- Timers and commands
// -------------------------------------------------------------------------

void CVo32RidDlg::OnTimer(std::uint32_t id) {
    if (m_bDestroyed || !m_bCreated)
        return;
    switch (id) {
    case TIMER_SERVICE_CHECK: {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5043);
        if (!m_pClient) {
            StopServiceCheckTimer();
            return;
        }
        if (m_nConnectWaits > 0)
            return; // a wait for the service is running already (this tick came during it)
        bool connected = false;
        {
            std::lock_guard lock(m_csService);
            const HRESULT hr = Kp32ConnectService();
            if (hr == S_OK) {
                StopServiceCheckTimer();
                Kp32CheckConnectionStatus();
                if (m_pLog)
                    m_pLog->TraceInfo(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::OnTimer} CVo32RidDlg::"
                                                  u"OnTimer ConnectService() success");
                connected = true;
            } else if (m_pLog) {
                m_pLog->TraceWarn(LOGCAT_APP,
                                  u"SCAPP:{CVo32RidDlg::OnTimer} [W%08x]CVo32RidDlg::OnTimer "
                                  u"ConnectService() failed",
                                  U(hr));
            }
        }
        if (m_bExitPending) {
            OnCommand(ID_APP_EXIT);
            return;
        }
        int count = 0;
        if (connected && platform::succeeded(Kp32GetConnectionsCount(count)) && count < 1 &&
            !m_shell.RaiseSettingsWindow())
            RunAccountWizard(u"OnTimer");
        break;
    }
    case TIMER_ANIMATION:
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5044);
        // Without frames there is nothing to show; the icon stays.
        if (!m_animationFrames.empty() && m_bIconAdded)
            NotifyTrayIcon(TrayIconOp::Modify,
                           m_animationFrames[m_nAnimationFrame % m_animationFrames.size()], {});
        ++m_nAnimationFrame;
        break;
    case TIMER_UPDATE:
        if (m_opt.updateCheck && m_opt.updateCheck())
            PostToSelf(m_wnd, WM_COMMAND, ID_APP_EXIT);
        break;
    case TIMER_ADD_ICON:
        RetryAddIcon();
        break;
    default:
        break;
    }
}

void CVo32RidDlg::OnCommand(std::uint32_t id) {
    if (m_bDestroyed)
        return;
    switch (id) {
    case ID_MENU_CONNECT:
        Kp32IndexConnect(0, true);
        break;
    case ID_MENU_DISCONNECT:
        Kp32IndexConnect(0, false);
        break;
    case ID_MENU_SETTING:
        OnSetting();
        break;
    case ID_MENU_SAVELOG:
        OnSaveLog();
        break;
    case ID_MENU_SUPPORT:
        OnSupport();
        break;
    case ID_MENU_ENVCHECK:
        OnEnvCheck();
        break;
    case ID_MENU_VERSION:
        OnVersion();
        break;
    case ID_MENU_INFORMATION:
        OnShowInformationPage(1);
        break;
    case ID_APP_EXIT:
        if (m_nConnectWaits > 0) {
            // Inside the wait for the service: it ends first, then the exit is carried out.
            m_bExitPending = true;
            return;
        }
        if (m_opt.appExit) {
            m_opt.appExit();
        } else {
            DestroyWindow();
            m_shell.Quit(0);
        }
        break;
    default:
        break;
    }
}

void CVo32RidDlg::RunAccountWizard(const char16_t* where) {
    if (m_pLog)
        m_pLog->TraceInfo(LOGCAT_APP,
                          u"SCAPP:{CVo32RidDlg::%s} no complete account: the account wizard runs",
                          where);
    m_shell.RunAccountWizard(m_pClient.get(), m_pSystem.get(), m_pLog);
}

void CVo32RidDlg::OnSetting() {
    // Whether the settings may open, from the first connection.
    bool open = false;
    if (!m_pClient)
        return;
    ComPtr<IZa32VUEnumConnections> enumerator;
    if (platform::failed(m_pClient->EnumConnections(enumerator.put())))
        return;
    IZa32VUConnection* raw = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &raw, &fetched) == S_OK && fetched == 1 && raw) {
        auto connection = ComPtr<IZa32VUConnection>::attach(raw);
        Bstr info;
        const HRESULT status = connection->GetStatus(info.put());
        if (status == SCSTATUS_CONNECTED || status == SCSTATUS_DISCONNECTED) {
            open = true;
        } else if (status != SCSTATUS_CONNECTING && status != SCSTATUS_DISCONNECTING) {
            m_shell.ShowMessage(platform::load_string(IDS_SETTINGS_REFUSED), {},
                                MessageBoxIcon::Stop);
            return;
        }
    }
    int count = 0;
    if (platform::succeeded(Kp32GetConnectionsCount(count)) && count < 1) {
        RunAccountWizard(u"OnMenuSetting");
        return;
    }
    if (open)
        m_shell.ShowSettingsWindow(m_pClient.get(), m_pSystem.get(), m_pLog);
}

void CVo32RidDlg::OnSaveLog() {
    if (m_bSaveLogOpen || m_bMessageBoxShowing || !m_pLog)
        return;
    m_bSaveLogOpen = true;
    const auto desktop = platform::known_folder(platform::KnownFolder::Desktop);
    const auto target =
        m_shell.SaveFileDialog(desktop / "support.log", u"logfile(*.log)|*.log|*.*|*.*||", u"log");
    if (target && !target->empty()) {
        // A copy made whole beside the target and renamed over it: the target is never half
        // written, and a link in its place is replaced, not followed.
        platform::HRESULT hr = platform::hresult_from_system(ERROR_FILE_NOT_FOUND);
        std::ifstream in(platform::to_path(m_pLog->GetLogPathName()), std::ios::binary);
        if (in.is_open()) {
            const std::string data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            hr = in.bad() ? platform::hresult_from_system(ERROR_READ_FAULT)
                          : platform::replace_file_contents(*target, data.data(), data.size());
        }
        if (platform::failed(hr))
            m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CVo32RidDlg::OnSaveLog} [W%08x] copy failed",
                              U(hr));
    }
    m_bSaveLogOpen = false;
}

void CVo32RidDlg::OnSupport() {
    const auto desktop = platform::known_folder(platform::KnownFolder::Desktop);
    const auto target = m_shell.SaveFileDialog(desktop / "support.txt",
                                               u"Text Files(*.txt)|*.txt|*.*|*.*||", u"txt");
    if (!target || target->empty())
        return;
    const Text parameters = u" \"" + platform::from_path(*target) + u"\" \"" +
                            platform::from_path(m_opt.moduleDir) + u"\"";
    const std::uint32_t error =
        m_shell.StartProgram(m_opt.moduleDir / kSupportToolName, parameters, m_opt.moduleDir);
    if (error == 0) {
        if (m_pLog)
            m_pLog->OutputInfo(LOGCAT_APP, 5017);
    } else {
        m_shell.ShowMessage(platform::load_string(IDS_SUPPORT_FAILED), {},
                            MessageBoxIcon::Exclamation);
    }
}

void CVo32RidDlg::OnEnvCheck() {
    Text url;
    Bstr configured;
    if (m_pSystem && platform::succeeded(m_pSystem->get_EnvCheckToolURL(configured.put())))
        url = configured.text();
    if (url.empty())
        url = orvix::web::provider_page_url(ControlServer(m_bV6Conn), orvix::web::kEnvCheckPagePath,
                                            orvix::web::PageScheme::AsControlServer);
    // The user's own browser; a failure is not reported.
    m_shell.OpenUrl(url.substr(0, kMaxEnvCheckUrl));
}

void CVo32RidDlg::OnVersion() {
    if (m_bVersionOpen || m_bMessageBoxShowing)
        return;
    // The window holds the library's objects while it shows; the command is not taken again
    // meanwhile (its modal loop still delivers posted commands).
    m_bVersionOpen = true;
    CVersionDlg dlg(m_pSystem.get(), m_pClient.get(), m_pLog);
    dlg.SetProgramFolder(m_opt.moduleDir);
    m_shell.ShowVersionWindow(dlg);
    m_bVersionOpen = false;
}
