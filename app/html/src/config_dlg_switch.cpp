// CConfigDlg: the choice between the IPv4 and the IPv6 control server. A check of the chosen
// server runs on a thread of its own and reports with WM_CONFIG_NOTIFY; taking the tunnel down
// and up again are the tray window's own commands.
#include "app/html/config_dlg.h"

#include "app/web/check_action.h"
#include "app/web/web_api_client.h"
#include "common/log/log_output.h"
#include "interfaces/orvixsc_codes.h"

using platform::HRESULT;
using platform::Text;

namespace {

// How long a check's report and a command to the tray window may wait for their handler.
constexpr platform::Milliseconds kSendTimeout{60'000};

} // namespace

HRESULT CConfigDlg::OnBtnSelDirection(const CHtmlElement&) {
    static_cast<void>(UpdateData(true));
    if (m_nFormValid != 0)
        StartControlServerCheck();
    return S_OK;
}

HRESULT CConfigDlg::OnBtnSwitchDirection2(const CHtmlElement&) {
    static_cast<void>(UpdateData(true));
    StartControlServerCheck();
    return S_OK;
}

HRESULT CConfigDlg::OnBtnSwitchDirection(const CHtmlElement&) {
    static_cast<void>(UpdateData(true));
    if (CurrentStatus() == SCSTATUS_CONNECTED) {
        m_bSwitchPending = 1;
        CallPage(u"showSubWin", {u"disconnecting"});
        SendCommandToParent(ID_MENU_DISCONNECT);
    } else {
        CallPage(u"showSubWin", {u"confirm"});
    }
    return S_OK;
}

HRESULT CConfigDlg::OnBtnSwitchFinished(const CHtmlElement& element) {
    static_cast<void>(OnBtnSave(element));
    SendCommandToParent(ID_MENU_CONNECT);
    OnCancel();
    return S_OK;
}

void CConfigDlg::SendCommandToParent(std::uint32_t id) {
    const platform::WindowHandle parent = GetParentTarget();
    if (parent == 0)
        return;
    // The tray window lives on this thread: its handler runs before the send returns.
    const HRESULT hr = platform::send_message(parent, kWmCommand, id, 0, kSendTimeout);
    if (platform::failed(hr) && m_pLog)
        m_pLog->TraceWarn(
            LOGCAT_APP, u"SCAPP:{CConfigDlg::SendCommandToParent} command %u not delivered (%08x)",
            id, static_cast<unsigned>(hr));
}

void CConfigDlg::StartControlServerCheck() {
    // Read here, once, on this thread: the thread itself never looks at the dialog.
    const Text url = CtrlServer(m_nVTypeToBe != 0);
    const platform::WindowHandle target = GetSafeHwnd();
    if (!StartCheck([url, target](const std::atomic<bool>& cancel) {
            CheckControlServerThread(url, target, cancel);
        }) &&
        m_pLog)
        m_pLog->TraceFatal(LOGCAT_APP, u"SCAPP:{CConfigDlg::StartControlServerCheck} the check "
                                       u"thread did not start");
}

void CConfigDlg::CheckControlServerThread(const Text& url, platform::WindowHandle dialog,
                                          const std::atomic<bool>& cancel) {
    int value = 0;
    {
        HTTPCheckAction check(u"CConfigDlg", u"ctrlserver", url);
        check.SetCancelFlag(&cancel);
        check.Check();
        value = check.GetResult() == 0 ? 1 : 0;
    }
    if (cancel)
        return; // the dialog is going: nobody waits for the answer
    // A dialog that went meanwhile has no target any more: the send fails and the result is
    // dropped.
    static_cast<void>(platform::send_message(dialog, WM_CONFIG_NOTIFY, CONFIG_NOTIFY_CHECKED, value,
                                             kSendTimeout));
}

void CConfigDlg::OnConfigNotify(std::uintptr_t code, std::intptr_t value) {
    if (code == CONFIG_NOTIFY_DISCONNECTED) {
        if (m_bSwitchPending) {
            CallPage(u"showSubWin", {u"confirm"});
            m_bSwitchPending = 0;
        }
        return;
    }
    if (code != CONFIG_NOTIFY_CHECKED)
        return;
    if (m_nMode == kModeSignUp) {
        if (value == 0)
            CallPage(u"failConn", {u"dummyval"});
        else
            CallPage(u"wizardStep", {u"1"});
        // The choice goes with the connection's next save (the account's).
        ApplyDirection(m_nVTypeToBe != 0);
        m_nVType = m_nVTypeToBe;
    } else {
        CallPage(u"showSubWin", {value == 1 ? u"success" : u"failed"});
    }
}

void CConfigDlg::ApplyDirection(bool v6) {
    if (m_pCurConnection) {
        const HRESULT hr = m_pCurConnection->put_V6Conn(platform::to_variant_bool(v6));
        if (platform::failed(hr))
            TraceFatal(u"SCAPP:{CConfigDlg::ApplyDirection} [E%08x]put_V6Conn() failed", hr);
    }
    if (m_pWebApi)
        m_pWebApi->SetServerUrl(CtrlServer(v6));
}
