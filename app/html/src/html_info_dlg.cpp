#include "app/html/html_info_dlg.h"

#include "app/html/page_location.h"
#include "app/html/page_script.h"
#include "app/qt/qt_text.h"
#include "app/qt/resource_icon.h"
#include "app/web/http_session.h"
#include "platform/module.h"
#include "platform/process.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

using orvix::qt::Q;

using platform::HRESULT;
using platform::Text;

CHtmlInfoDlg::CHtmlInfoDlg(platform::WindowHandle parent, int nPageId, QWidget* owner)
    : CDHtmlDialog(parent, owner), m_nPageId(nPageId),
      // The provider's site until the owner names the control server's.
      m_strPageUrl(orvix::web::provider_page_url(u"", orvix::web::kPortalPagePath,
                                                 orvix::web::PageScheme::Plain)) {
    // Without a browser the link has nowhere to open.
    m_fnOpenLink = [](const Text& url) { static_cast<void>(platform::shell_open(url)); };
}

CHtmlInfoDlg::~CHtmlInfoDlg() = default;

void CHtmlInfoDlg::SetLinkOpener(std::function<void(const Text&)> opener) {
    m_fnOpenLink = std::move(opener);
}

bool CHtmlInfoDlg::OnInitDialog() {
    if (!CDHtmlDialog::OnInitDialog())
        return false;
    // String 101 names a version item of the window menu, which has no action in this window;
    // the desktop gives this window no menu of its own to put it in.
    const QIcon icon = ResourceIcon(IDR_MAINFRAME, {16, 24, 32, 48, 64});
    if (!icon.isNull())
        setWindowIcon(icon);
    m_strLang = GetUiLanguageCode();
    setWindowTitle(Q(platform::load_string(m_nPageId == kSecurityPage ? IDS_SECURITY_TITLE
                                                                      : IDS_WELCOME_TITLE)));
    Navigate(m_strPageUrl);

    // A client area of 510 x 440, 50 to the right of and 50 above the screen's centre.
    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kClientWidth) / 2 + 50,
             area.y() + (area.height() - kClientHeight) / 2 - 50);
    }
    show();
    return true;
}

void CHtmlInfoDlg::OnOK() {
    // Enter does nothing here.
}

void CHtmlInfoDlg::OnCancel() {
    if (m_nPageId != kWelcomePage) {
        EndDialog(IDCANCEL);
        return;
    }
    hide();
    const int before = m_nDontShowWelcome;
    UpdateData(true);
    if (m_nDontShowWelcome != before && m_pSystem) {
        // Their results are not looked at: the window is closed either way.
        m_pSystem->put_DontShowWelcome((m_nDontShowWelcome & 1) ? 1 : 0);
        m_pSystem->SaveConfiguration();
    }
}

void CHtmlInfoDlg::DoDataExchange(CDataExchange& dx) {
    CDHtmlDialog::DoDataExchange(dx);
    DDX_DHtml_ElementValue(dx, u"ipadrs", m_strIpAddress);
    DDX_DHtml_ElementValue(dx, u"lang", m_strLang);
    DDX_DHtml_CheckBox(dx, u"dontshowwelcome", m_nDontShowWelcome);
}

std::vector<DHtmlEventMapEntry> CHtmlInfoDlg::GetDHtmlEventMap() {
    return {
        OnClickEntry(u"btnClose", this, &CHtmlInfoDlg::OnBtnClose),
        OnClickEntry(u"btn_technology", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"btn_news", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"btn_world", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"btn_about", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"btn_help", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"search", this, &CHtmlInfoDlg::OnInfoLink),
        OnClickEntry(u"btn_config", this, &CHtmlInfoDlg::OnBtnConfig),
    };
}

HRESULT CHtmlInfoDlg::OnBtnClose(const CHtmlElement&) {
    OnCancel();
    return S_OK;
}

HRESULT CHtmlInfoDlg::OnInfoLink(const CHtmlElement& element) {
    const Text url = element.GetAttributeText(u"url");
    if (!url.empty() && m_fnOpenLink)
        m_fnOpenLink(url);
    return S_OK;
}

HRESULT CHtmlInfoDlg::OnBtnConfig(const CHtmlElement&) {
    // This window has no Settings command: the command goes on to the parent, and from a
    // settings dialog on to the tray window.
    PostMessage(kWmCommand, ID_MENU_SETTING, 0);
    return S_OK;
}
