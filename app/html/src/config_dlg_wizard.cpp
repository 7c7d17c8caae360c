// CConfigDlg: the account wizard of the sign-up page (and the settings page's buttons that lead
// into it): asking the provider for the account, storing it in the connection, the mail requests.
#include "app/html/config_dlg.h"

#include "app/html/config_dlg_values.h"
#include "app/web/web_api_client.h"
#include "common/log/log_output.h"
#include "platform/module.h"

using platform::Bstr;
using platform::HRESULT;
using platform::Text;

namespace {

// String `id` with the e-mail address as its one argument.
Text WithAddress(std::uint32_t id, const Text& address) {
    const Text format = platform::load_string(id);
    return platform::format(format, address).value_or(format);
}

} // namespace

HRESULT CConfigDlg::OnBtnReqConfirm(const CHtmlElement&) {
    static_cast<void>(UpdateData(true));
    if (m_nFormValid == 0 || !m_pWebApi)
        return S_OK;
    const int code = m_pWebApi->createAccount(m_strEmail, m_strPassword);
    switch (code) {
    case 301:
        if (BoxId(IDS_USE_REGISTERED, DialogBoxButtons::YesNo, DialogBoxIcon::Question) == IDYES) {
            static_cast<void>(CreateAccount());
            CallPage(u"wizardStep", {u"4"});
        }
        break;
    case 302:
        CallPage(u"displayError", {u"existing_account"});
        break;
    case 303:
        CallPage(u"displayError", {u"existing_mac", AccountFromReply(m_pWebApi->GetReplyText())});
        break;
    case 305:
        BoxId(IDS_WRONG_PASSWORD, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        break;
    case 320:
        BoxId(IDS_NOT_ACCEPTED, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        break;
    case CWebApiClient::kHttpStatusError:
        BoxId(IDS_HTTP_ERROR, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        break;
    case CWebApiClient::kTransportError:
        Box(u"Connect Error [" + m_pWebApi->GetServerUrl() + u"]", DialogBoxButtons::Ok,
            DialogBoxIcon::None);
        break;
    default:
        // Every other answer, 200 included, accepts the account.
        if (CreateAccount())
            CallPage(u"wizardStep", {u"3"});
        break;
    }
    return S_OK;
}

HRESULT CConfigDlg::OnBtnCreateAccount(const CHtmlElement&) {
    static_cast<void>(UpdateData(true));
    if (m_nFormValid != 0 && CreateAccount())
        CallPage(u"wizardStep", {u"3"});
    return S_OK;
}

bool CConfigDlg::CreateAccount() {
    if (!IsKnownStatus(CurrentStatus())) {
        Box(platform::load_string(LOG_SAVE_FAILED), DialogBoxButtons::Ok,
            DialogBoxIcon::Information);
        return false;
    }
    HRESULT hr = m_pCurConnection->put_UserName(Bstr(m_strEmail).get());
    bool stored = platform::succeeded(hr);
    if (!stored)
        TraceFatal(u"SCAPP:{CConfigDlg::CreateAccount} [E%08x]put_UserName() failed", hr);
    hr = m_pCurConnection->put_Password(Bstr(m_strPassword).get());
    if (platform::failed(hr)) {
        stored = false;
        TraceFatal(u"SCAPP:{CConfigDlg::CreateAccount} [E%08x]put_Password() failed", hr);
    }
    if (!StoreConnection(u"CreateAccount"))
        stored = false;
    // Success only when the account reached the connection and the connection was saved: the
    // page's next screen tells the user the account is in place.
    return stored;
}

HRESULT CConfigDlg::OnBtnNewAccount(const CHtmlElement&) {
    m_nMode = kModeSignUp;
    m_strEmail.clear();
    m_strPassword.clear();
    if (!LoadFromResource(kSignUpPage) && m_pLog)
        m_pLog->TraceWarn(LOGCAT_APP, u"SCAPP:{CConfigDlg::OnBtnNewAccount} no resource page %d",
                          static_cast<int>(kSignUpPage));
    return S_OK;
}

HRESULT CConfigDlg::OnBtnConfirmPass(const CHtmlElement&) {
    SendAccountMail(false);
    return S_OK;
}

HRESULT CConfigDlg::OnBtnResendAuth(const CHtmlElement&) {
    SendAccountMail(true);
    return S_OK;
}

void CConfigDlg::SendAccountMail(bool resend) {
    static_cast<void>(UpdateData(true));
    if (m_nFormValid == 0 || !m_pWebApi)
        return;
    const int code =
        resend ? m_pWebApi->confirmAuthUrl(m_strEmail) : m_pWebApi->confirmPass(m_strEmail);
    switch (code) {
    case 200:
        Box(WithAddress(IDS_MAIL_SENT, m_strEmail), DialogBoxButtons::Ok, DialogBoxIcon::None);
        break;
    case 404:
        Box(WithAddress(IDS_NOT_REGISTERED, m_strEmail), DialogBoxButtons::Ok, DialogBoxIcon::None);
        break;
    case 500:
        BoxId(IDS_SERVER_ERROR, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        break;
    default:
        BoxId(IDS_MAIL_FAILED, DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
        break;
    }
}
