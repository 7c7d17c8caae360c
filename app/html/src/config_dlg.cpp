// CConfigDlg: its life in both modes, the loading of the settings into the page and the Save
// button of the settings sub-pages.
#include "app/html/config_dlg.h"

#include "app/html/config_dlg_values.h"
#include "app/html/html_info_dlg.h"
#include "app/qt/qt_text.h"
#include "app/startup/startup_shortcut.h"
#include "app/web/http_session.h"
#include "app/web/web_api_client.h"
#include "common/log/log_output.h"
#include "interfaces/orvixsc_codes.h"
#include "platform/module.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

using orvix::qt::Q;

using platform::Bstr;
using platform::HRESULT;
using platform::Text;
using platform::TextView;

CConfigDlg* CConfigDlg::g_pConfigDlg = nullptr;

namespace {

// What a disconnection that did not finish in time returns.
constexpr HRESULT kDisconnectTimeout = platform::make_hresult(0x80070102);

std::uint32_t U(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// What a getter of a boolean property gave, as the page's check box.
int CheckFromBool(platform::VARIANT_BOOL value) {
    return value == VARIANT_TRUE ? 1 : 0;
}

} // namespace

// ---- The check threads --------------------------------------------------------------------------

CConfigCheckThreads::~CConfigCheckThreads() {
    CancelChecks();
    for (auto& thread : m_threads) {
        // A check that cannot end in time keeps only its own copies and the shared flag.
        if (!thread.join(kJoinTimeout))
            thread.detach();
    }
}

bool CConfigCheckThreads::StartCheck(std::function<void(const std::atomic<bool>&)> body) {
    std::erase_if(m_threads, [](const platform::Thread& thread) { return !thread.running(); });
    auto cancel = m_pCancel;
    platform::Thread thread([cancel, body = std::move(body)] { body(*cancel); });
    if (!thread.started())
        return false;
    m_threads.push_back(std::move(thread));
    return true;
}

void CConfigCheckThreads::CancelChecks() {
    m_pCancel->store(true);
}

std::size_t CConfigCheckThreads::RunningChecks() const {
    return static_cast<std::size_t>(
        std::count_if(m_threads.begin(), m_threads.end(),
                      [](const platform::Thread& thread) { return thread.running(); }));
}

// ---- Construction and the dialog's life ---------------------------------------------------------

CConfigDlg::CConfigDlg(IKp32ClientSC* client, int nMode, IZa32VUSystem* system, CLogOutput* log,
                       platform::WindowHandle parent, QWidget* owner)
    : CDHtmlDialog(parent, owner), m_nMode(nMode), m_pClient(client), m_pSCSys(system), m_pLog(log),
      m_scriptMessages(*this), m_script(m_scriptMessages) {}

CConfigDlg::~CConfigDlg() {
    // The checks still running are told to stop; their results find no dialog.
    CancelChecks();
    OnDestroy();
}

void CConfigDlg::OnDestroy() {
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_pWebApi.reset();
    if (g_pConfigDlg == this)
        g_pConfigDlg = nullptr;
}

bool CConfigDlg::OnInitDialog() {
    if (!CDHtmlDialog::OnInitDialog())
        return false;
    if (g_pConfigDlg && g_pConfigDlg != this) {
        // One settings dialog at a time: the one that exists comes to the top.
        CConfigDlg* other = g_pConfigDlg;
        other->show();
        other->raise();
        other->activateWindow();
        EndDialog(IDCANCEL);
        return false;
    }
    g_pConfigDlg = this;
    m_pWebApi = std::make_unique<CWebApiClient>();
    if (!m_pClient) {
        EndDialog(IDCANCEL);
        return false;
    }
    InitPageData();
    m_strLang = GetUiLanguageCode();

    // A client area of 510 x 440, centred on the primary screen, not above other windows.
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kClientWidth) / 2,
             area.y() + (area.height() - kClientHeight) / 2);
    }
    show();
    return true;
}

void CConfigDlg::InitPageData() {
    platform::ComPtr<IZa32VUEnumConnections> enumerator;
    if (!m_pClient || platform::failed(m_pClient->EnumConnections(enumerator.put())) || !enumerator)
        return; // no page: the window stays blank
    IZa32VUConnection* raw = nullptr;
    platform::ULONG fetched = 0;
    if (enumerator->Next(1, &raw, &fetched) == S_OK && fetched == 1 && raw)
        m_pCurConnection = platform::ComPtr<IZa32VUConnection>::attach(raw);
    if (m_nMode == kModeSettings)
        LoadConfiguration(m_pCurConnection.get(), m_pSCSys.get());
    platform::VARIANT_BOOL v6 = VARIANT_FALSE;
    m_nVType = m_pCurConnection && platform::succeeded(m_pCurConnection->get_V6Conn(&v6)) &&
                       v6 != VARIANT_FALSE
                   ? 1
                   : 0;
    enumerator.reset();

    m_strCtrlServerV6.clear();
    m_strCtrlServer.clear();
    if (m_pSCSys) {
        Bstr v6Url, v4Url;
        if (platform::succeeded(m_pSCSys->get_CtrlServerV6(v6Url.put())))
            m_strCtrlServerV6 = v6Url.text();
        if (platform::succeeded(m_pSCSys->get_CtrlServer(v4Url.put())))
            m_strCtrlServer = v4Url.text();
    }
    const Text& server = CtrlServer(m_nVType == 1);
    if (server.empty())
        BoxId(IDS_NO_CTRLSERVER, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
    if (m_pWebApi)
        m_pWebApi->SetServerUrl(server);
    if (m_nMode == kModeSettings)
        RefreshProperties();
    m_nFormValid = 0;

    if (m_nMode == kModeSignUp) {
        m_strDispMode = u"signup";
        if (!LoadFromResource(kSignUpPage) && m_pLog)
            m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CConfigDlg::InitPageData} no resource page %d",
                              static_cast<int>(kSignUpPage));
        setWindowTitle(Q(platform::load_string(IDS_TITLE_SIGNUP)));
    } else {
        if (!LoadFromResource(kSettingsPage) && m_pLog)
            m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CConfigDlg::InitPageData} no resource page %d",
                              static_cast<int>(kSettingsPage));
        setWindowTitle(Q(platform::load_string(IDS_TITLE_SETTINGS)));
        m_strConnected = IsTunnelActive(CurrentStatus()) ? u"connected" : u"disconnected";
    }
}

void CConfigDlg::LoadConfiguration(IZa32VUConnection* connection, IZa32VUSystem* system) {
    if (!connection || !system) {
        if (m_pLog)
            m_pLog->DebugFatal(LOGCAT_APP, LOG_NO_CONNECTION);
        return;
    }
    Bstr user, password;
    if (platform::succeeded(connection->GetUser(user.put(), password.put()))) {
        if (!user.is_null()) {
            m_strEmail = user.text();
            m_strSavedUser = user.text();
        }
        if (!password.is_null()) {
            m_strPassword = password.text();
            m_strPasswordConfirm = password.text();
            m_strSavedPassword = password.text();
        }
    }
    if (!m_strSavedUser.empty() && !m_strSavedPassword.empty() && m_pWebApi)
        m_pWebApi->SetAccount(m_strSavedUser, m_strSavedPassword);

    platform::VARIANT_BOOL keep = VARIANT_FALSE;
    if (platform::failed(connection->get_KeepConnect(&keep)))
        keep = VARIANT_FALSE;
    m_nPermanent = CheckFromBool(keep);

    platform::ULONG select = 0;
    HRESULT hr = system->get_ConnSelect(&select);
    if (platform::failed(hr)) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]CKp32SettingDlg::ChangeItemData "
                   u"get_ConnSelect() failed",
                   hr);
        select = 0;
    }
    m_nConnType = select == 1 ? 1 : 0;

    Bstr host, proxyUser, proxyPassword;
    platform::USHORT port = 0;
    platform::VARIANT_BOOL auth = VARIANT_FALSE, startup = VARIANT_FALSE;
    if (platform::failed(hr = system->get_LocalProxyHost(host.put()))) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_LocalProxyHost() failed", hr);
        host.reset();
    }
    if (platform::failed(hr = system->get_LocalProxyPort(&port))) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_LocalProxyPort() failed", hr);
        port = 0;
    }
    if (platform::failed(hr = system->get_LocalProxyUser(proxyUser.put()))) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_LocalProxyUser() failed", hr);
        proxyUser.reset();
    }
    if (platform::failed(hr = system->get_LocalProxyPassword(proxyPassword.put()))) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_LocalProxyPassword() failed",
                   hr);
        proxyPassword.reset();
    }
    if (platform::failed(hr = system->get_UseProxyAuth(&auth))) {
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_UseProxyAuth() failed", hr);
        auth = VARIANT_FALSE;
    }
    // Read as the other settings are, but the box shows the shortcut on disk.
    if (platform::failed(hr = system->get_StartupSetting(&startup)))
        TraceFatal(u"SCAPP:{CConfigDlg::LoadConfiguration} [E%08x]get_StartupSetting() failed", hr);

    m_strProxyHost = host.text();
    m_strProxyPort = ProxyPortText(port);
    m_strProxyUser = proxyUser.text();
    m_strProxyPass = proxyPassword.text();
    m_nProxyAuthRequired = CheckFromBool(auth);
    m_nStartup = StartupShortcutExists(platform::load_string(IDS_APP_TITLE)) ? 1 : 0;

    m_nStartupAtLoad = m_nStartup;
    m_nPermanentAtLoad = m_nPermanent;
}

void CConfigDlg::RefreshProperties() {
    if (m_strSavedUser.empty() || m_strSavedPassword.empty() || !m_pWebApi) {
        m_strProperties = kOfflineProperties;
        return;
    }
    const int code = m_pWebApi->getProperties();
    if (code == 200)
        m_strProperties = m_pWebApi->GetReplyText();
    else if (code == CWebApiClient::kTransportError)
        m_strProperties = kOfflineProperties;
}

void CConfigDlg::OnOK() {
    // Enter belongs to the page.
}

void CConfigDlg::OnCancel() {
    if (m_nMode == kModeSignUp)
        EndDialog(IDCANCEL);
    else
        hide();
}

HRESULT CConfigDlg::OnBtnClose(const CHtmlElement&) {
    OnCancel();
    return S_OK;
}

void CConfigDlg::DoDataExchange(CDataExchange& dx) {
    CDHtmlDialog::DoDataExchange(dx);
    const bool settings = m_nMode == kModeSettings;
    if (settings) {
        DDX_DHtml_ElementValue(dx, u"current_page", m_strCurrentPage);
        DDX_DHtml_ElementValue(dx, u"properties", m_strProperties);
        DDX_DHtml_ElementValue(dx, u"connected", m_strConnected);
        DDX_DHtml_CheckBox(dx, u"permanent", m_nPermanent);
        DDX_DHtml_CheckBox(dx, u"startup", m_nStartup);
        DDX_DHtml_SelectIndex(dx, u"conn_type", m_nConnType);
        DDX_DHtml_ElementValue(dx, u"proxy_host", m_strProxyHost);
        DDX_DHtml_ElementValue(dx, u"proxy_port", m_strProxyPort);
        DDX_DHtml_CheckBox(dx, u"proxy_authrequired", m_nProxyAuthRequired);
        DDX_DHtml_ElementValue(dx, u"proxy_user", m_strProxyUser);
        DDX_DHtml_ElementValue(dx, u"proxy_pass", m_strProxyPass);
        DDX_DHtml_ElementValue(dx, u"filteringlevel", m_nFilteringLevel);
        DDX_DHtml_ElementValue(dx, u"curpass", m_strCurPass);
        DDX_DHtml_ElementValue(dx, u"newpass", m_strNewPass);
        DDX_DHtml_ElementValue(dx, u"vtype", m_nVType);
    }
    DDX_DHtml_ElementValue(dx, u"vtype_tobe", m_nVTypeToBe);
    DDX_DHtml_ElementValue(dx, u"lang", m_strLang);
    DDX_DHtml_ElementValue(dx, u"email", m_strEmail);
    DDX_DHtml_ElementValue(dx, u"password", m_strPassword);
    DDX_DHtml_ElementValue(dx, u"password_confirm", m_strPasswordConfirm);
    DDX_DHtml_ElementValue(dx, u"form_valid", m_nFormValid);
    DDX_DHtml_ElementValue(dx, u"dispmode", m_strDispMode);
}

std::vector<DHtmlEventMapEntry> CConfigDlg::GetDHtmlEventMap() {
    return {
        OnClickEntry(u"btnSelDirection", this, &CConfigDlg::OnBtnSelDirection),
        OnClickEntry(u"btnSwitchDirection", this, &CConfigDlg::OnBtnSwitchDirection),
        OnClickEntry(u"btnSwitchDirection2", this, &CConfigDlg::OnBtnSwitchDirection2),
        OnClickEntry(u"btnSwitchFinished", this, &CConfigDlg::OnBtnSwitchFinished),
        OnClickEntry(u"btnReqConfirm", this, &CConfigDlg::OnBtnReqConfirm),
        OnClickEntry(u"btnCreateAccount", this, &CConfigDlg::OnBtnCreateAccount),
        OnClickEntry(u"btnSave", this, &CConfigDlg::OnBtnSave),
        OnClickEntry(u"btnClose", this, &CConfigDlg::OnBtnClose),
        OnClickEntry(u"btnCancel", this, &CConfigDlg::OnBtnClose),
        OnClickEntry(u"btnNewAccount", this, &CConfigDlg::OnBtnNewAccount),
        OnClickEntry(u"linkSecurity", this, &CConfigDlg::OnLinkSecurity),
        OnClickEntry(u"btnConfirmPass", this, &CConfigDlg::OnBtnConfirmPass),
        OnClickEntry(u"btnResendAuth", this, &CConfigDlg::OnBtnResendAuth),
        OnClickEntry(u"btnWeb", this, &CConfigDlg::OnBtnWeb),
    };
}

void CConfigDlg::OnNavigateComplete(TextView) {
    // Every navigation brings a document of its own: the page functions are called on it.
    const auto script = GetDocumentScript();
    if (script)
        static_cast<void>(m_script.SetDocument(script.get()));
}

std::intptr_t CConfigDlg::WindowProc(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
    if (message == WM_CONFIG_NOTIFY) {
        OnConfigNotify(wParam, lParam);
        return 0;
    }
    return CDHtmlDialog::WindowProc(message, wParam, lParam);
}

// ---- Helpers ------------------------------------------------------------------------------------

HRESULT CConfigDlg::CurrentStatus() {
    if (!m_pCurConnection)
        return SCSTATUS_NONE;
    Bstr info;
    return m_pCurConnection->GetStatus(info.put());
}

void CConfigDlg::CallPage(TextView function, const std::vector<Text>& args) {
    // A page without the function has been told in a box already; the dialog carries on.
    static_cast<void>(m_script.CallScript(function, args));
}

int CConfigDlg::Box(TextView text, DialogBoxButtons buttons, DialogBoxIcon icon) {
    return Messages().MessageBox(text, {}, buttons, icon);
}

int CConfigDlg::BoxId(std::uint32_t id, DialogBoxButtons buttons, DialogBoxIcon icon) {
    return Box(platform::load_string(id), buttons, icon);
}

void CConfigDlg::TraceFatal(const char16_t* format, HRESULT hr) {
    if (m_pLog)
        m_pLog->TraceFatal(LOGCAT_APP, format, U(hr));
}

// ---- Save -------------------------------------------------------------------------------------

HRESULT CConfigDlg::OnBtnSave(const CHtmlElement&) {
    // A refused integer was shown to the user; the fields stand as the exchange left them.
    static_cast<void>(UpdateData(true));
    if (m_nFormValid == 0)
        return S_OK;
    if (m_strCurrentPage == u"filter") {
        const int code = m_pWebApi ? m_pWebApi->setFilteringLevel(m_nFilteringLevel)
                                   : CWebApiClient::kTransportError;
        if (code == CWebApiClient::kTransportError)
            CallPage(u"goOffline", {u"on"});
        else
            BoxId(IDS_SAVED, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        return S_OK;
    }
    if (!IsKnownStatus(CurrentStatus())) {
        Box(platform::load_string(LOG_SAVE_FAILED), DialogBoxButtons::Ok,
            DialogBoxIcon::Information);
        return S_OK;
    }
    const bool switching = m_strCurrentPage == u"switching";
    if (switching) {
        ApplyDirection(m_nVType != 0);
        RefreshProperties();
    } else if (m_strCurrentPage == u"conn") {
        if (m_strPassword != m_strSavedPassword) {
            const int code = m_pWebApi->createAccount(m_strEmail, m_strPassword);
            if (code == 200) {
                m_strSavedPassword = m_strPassword;
                m_pWebApi->SetAccount(m_strSavedUser, m_strSavedPassword);
                SaveConnPage();
            } else {
                BoxId(code == 305 ? IDS_WRONG_PASSWORD : IDS_REFUSED, DialogBoxButtons::Ok,
                      DialogBoxIcon::Exclamation);
                return S_OK;
            }
        }
    } else if (m_strCurrentPage == u"pass") {
        if (m_strCurPass != m_strSavedPassword) {
            BoxId(IDS_WRONG_PASSWORD, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
            return S_OK;
        }
        const int code = m_pWebApi->changePassword(m_strNewPass);
        if (code == 200) {
            SavePassPage();
            m_strSavedPassword = m_strNewPass;
            m_pWebApi->SetAccount(m_strSavedUser, m_strSavedPassword);
            CallPage(u"refreshForm", {m_strSavedUser});
        } else if (code == 320) {
            BoxId(IDS_REFUSED, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
            return S_OK;
        } else if (code == CWebApiClient::kTransportError) {
            CallPage(u"goOffline", {u"on"});
            return S_OK;
        }
    } else if (m_strCurrentPage == u"option") {
        SaveOptionPage();
    }

    static_cast<void>(StoreConnection(u"OnBtnSave")); // a failure is in the log
    if (!switching) {
        BoxId(IDS_SAVED, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        if (CurrentStatus() == SCSTATUS_CONNECTED)
            BoxId(IDS_NEXT_CONNECTION, DialogBoxButtons::Ok, DialogBoxIcon::Information);
    }
    return S_OK;
}

bool CConfigDlg::StoreConnection(const char16_t* where) {
    const HRESULT hr = m_pCurConnection ? m_pCurConnection->Save() : E_POINTER;
    const bool saved = hr == S_OK;
    if (saved) {
        if (m_pLog) {
            m_pLog->TraceInfo(LOGCAT_APP,
                              u"SCAPP:{CConfigDlg::%s} m_pCurConnection->Save() success", where);
            m_pLog->OutputInfo(LOGCAT_APP, LOG_SAVED_USER, u"SetConnect", m_strEmail);
            if (std::u16string_view(where) == u"OnBtnSave")
                m_pLog->OutputInfo(LOGCAT_APP,
                                   m_nPermanent == 1 ? LOG_KEEPCONNECT_ON : LOG_KEEPCONNECT_OFF,
                                   u"SetConnect");
        }
    } else if (m_pLog) {
        m_pLog->DebugFatal(LOGCAT_APP, LOG_SAVE_FAILED, U(hr));
        m_pLog->OutputFatal(LOGCAT_APP, LOG_SAVE_FAILED, U(hr));
    }
    const HRESULT hrSys = m_pSCSys ? m_pSCSys->SaveConfiguration() : E_POINTER;
    if (platform::failed(hrSys) && m_pLog)
        m_pLog->TraceFatal(LOGCAT_APP,
                           u"SCAPP:{CConfigDlg::%s} [E%08x]m_pSCSys->SaveConfiguration() failed",
                           where, U(hrSys));
    return saved;
}

void CConfigDlg::SaveConnPage() {
    HRESULT hr = m_pCurConnection->put_UserName(Bstr(m_strEmail).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveConnPage} [E%08x]put_UserName() failed", hr);
    hr = m_pCurConnection->put_Password(Bstr(m_strPassword).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveConnPage} [E%08x]put_Password() failed", hr);
}

void CConfigDlg::SavePassPage() {
    const HRESULT hr = m_pCurConnection->put_Password(Bstr(m_strNewPass).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SavePassPage} [E%08x]put_Password() failed", hr);
}

void CConfigDlg::SaveOptionPage() {
    if (!m_pSCSys || !m_pCurConnection)
        return;
    if (m_nStartup != m_nStartupAtLoad) {
        const Text title = platform::load_string(IDS_APP_TITLE);
        bool flag = false;
        if (m_nStartup == 1) {
            const Text program = m_strProgramPath.empty()
                                     ? orvix::qt::T(QCoreApplication::applicationFilePath())
                                     : m_strProgramPath;
            // A failed creation is shown in a box of this dialog.
            SetShortcutMessageHandler([this](const Text& message) {
                Box(message, DialogBoxButtons::Ok, DialogBoxIcon::None);
            });
            static_cast<void>(CreateStartupShortcut(program, title));
            SetShortcutMessageHandler({});
            flag = true;
        } else {
            // Nothing to delete is as good as deleted here: the setting says off either way.
            static_cast<void>(DeleteStartupShortcut(title));
        }
        const HRESULT hr = m_pSCSys->put_StartupSetting(platform::to_variant_bool(flag));
        if (platform::failed(hr))
            TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_StartupSetting() failed",
                       hr);
    }
    if (m_nPermanent != m_nPermanentAtLoad) {
        if (m_nPermanent == 1) {
            const HRESULT hr = m_pCurConnection->put_KeepConnect(VARIANT_TRUE);
            if (platform::failed(hr))
                TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_KeepConnect() failed",
                           hr);
        } else {
            const HRESULT status = CurrentStatus();
            if (IsTunnelActive(status)) {
                if (BoxId(IDS_KEEPCONNECT_DISCONNECT, DialogBoxButtons::YesNo,
                          DialogBoxIcon::Question) == IDYES) {
                    const HRESULT hr = m_pCurConnection->Disconnect(0);
                    if (platform::failed(hr)) {
                        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]CKp32SettingDlg::"
                                   u"OnBnClickedKeepConnect Disconnect() failed",
                                   hr);
                        BoxId(hr == kDisconnectTimeout ? IDS_TIMEOUT : IDS_DISCONNECT_FAILED,
                              DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
                    }
                } else {
                    BoxId(IDS_AFTER_DISCONNECT, DialogBoxButtons::Ok, DialogBoxIcon::Information);
                }
            } else if (platform::failed(status)) {
                TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]CKp32SettingDlg::"
                           u"OnBnClickedKeepConnect GetStatus() failed",
                           status);
            }
            const HRESULT hr = m_pCurConnection->put_KeepConnect(VARIANT_FALSE);
            if (platform::failed(hr))
                TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_KeepConnect() failed",
                           hr);
        }
    }
    HRESULT hr = m_pSCSys->put_ConnSelect(static_cast<platform::ULONG>(m_nConnType));
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_ConnSelect() failed", hr);
    hr = m_pCurConnection->put_ServerCertCheck(VARIANT_FALSE);
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_ServerCertCheck() failed", hr);
    hr = m_pSCSys->put_LocalProxyHost(Bstr(m_strProxyHost).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_LocalProxyHost() failed", hr);
    hr = m_pSCSys->put_LocalProxyPort(ProxyPortValue(m_strProxyPort));
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_LocalProxyPort() failed", hr);
    hr = m_pSCSys->put_UseProxyAuth(platform::to_variant_bool(m_nProxyAuthRequired == 1));
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_UseProxyAuth() failed", hr);
    hr = m_pSCSys->put_LocalProxyUser(Bstr(m_strProxyUser).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_LocalProxyUser() failed", hr);
    hr = m_pSCSys->put_LocalProxyPassword(Bstr(m_strProxyPass).get());
    if (platform::failed(hr))
        TraceFatal(u"SCAPP:{CConfigDlg::SaveOptionPage} [E%08x]put_LocalProxyPassword() failed",
                   hr);
    // What this save stored is what the next save compares with: a box ticked and saved, then
    // unticked and saved again in the same showing, is taken back.
    m_nStartupAtLoad = m_nStartup;
    m_nPermanentAtLoad = m_nPermanent;
}

// ---- Links
// ----------------------------------------------------------------------------------------

HRESULT CConfigDlg::OnLinkSecurity(const CHtmlElement&) {
    CHtmlInfoDlg security(GetSafeHwnd(), CHtmlInfoDlg::kSecurityPage, this);
    security.SetMessages(&Messages());
    // The portal of the control server this dialog talks to.
    security.SetPageUrl(orvix::web::provider_page_url(
        CtrlServer(m_nVType == 1), orvix::web::kPortalPagePath, orvix::web::PageScheme::Plain));
    static_cast<void>(security.DoModal());
    return S_OK;
}

HRESULT CConfigDlg::OnBtnWeb(const CHtmlElement& element) {
    // Handed to the shell as it stands, also when empty (the shell then opens nothing).
    const HRESULT hr = platform::shell_open(element.GetAttributeText(u"url"));
    if (platform::failed(hr) && m_pLog)
        m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CConfigDlg::OnBtnWeb} [W%08x]open failed", U(hr));
    return S_OK;
}
