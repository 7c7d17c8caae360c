// The HTML dialogs' library: its one object behind IHtmlDialogs.
#include "app/html/config_dlg.h"
#include "app/html/html_dialogs.h"
#include "app/html/html_engine.h"
#include "app/html/html_info_dlg.h"
#include "platform/com_object.h"

#include <memory>

namespace {

class HtmlDialogs final : public IHtmlDialogs {
  public:
    void ShowInformationWindow(platform::WindowHandle parent, IZa32VUSystem* system,
                               platform::TextView url, platform::TextView ipAddress,
                               long dontShowWelcome) override {
        const bool fresh = !m_pWelcome;
        if (fresh) {
            m_pWelcome = std::make_unique<CHtmlInfoDlg>(parent, CHtmlInfoDlg::kWelcomePage);
            m_pWelcome->SetSystem(system);
        }
        m_pWelcome->SetPageUrl(url);
        m_pWelcome->m_strIpAddress = platform::Text(ipAddress);
        m_pWelcome->m_nDontShowWelcome = static_cast<int>(dontShowWelcome);
        // A new window's initialisation shows it and navigates it to the page.
        const bool navigated = fresh && m_pWelcome->Create();
        m_pWelcome->show();
        m_pWelcome->raise();
        m_pWelcome->activateWindow();
        if (!navigated)
            m_pWelcome->Navigate(url);
    }

    void ShowSettingsDialog(platform::WindowHandle parent,
                            const ConfigDialogObjects& objects) override {
        if (m_pSettings) {
            m_pSettings->InitPageData();
        } else {
            auto dlg = std::make_unique<CConfigDlg>(objects.client, CConfigDlg::kModeSettings,
                                                    objects.system, objects.log, parent);
            // A dialog that does not start (another one exists, no client object) is not kept.
            if (!dlg->Create())
                return;
            m_pSettings = std::move(dlg);
        }
        m_pSettings->show();
        m_pSettings->raise();
        m_pSettings->activateWindow();
    }

    void RunAccountWizard(platform::WindowHandle parent,
                          const ConfigDialogObjects& objects) override {
        CConfigDlg wizard(objects.client, CConfigDlg::kModeSignUp, objects.system, objects.log,
                          parent);
        static_cast<void>(wizard.DoModal());
    }

    bool RaiseSettingsDialog() override {
        CConfigDlg* dlg = CConfigDlg::g_pConfigDlg;
        if (!dlg)
            return false;
        dlg->show();
        dlg->raise();
        dlg->activateWindow();
        return true;
    }

    platform::WindowHandle SettingsDialogTarget() override {
        return CConfigDlg::g_pConfigDlg ? CConfigDlg::g_pConfigDlg->GetSafeHwnd() : 0;
    }

    void Shutdown() override {
        m_pSettings.reset();
        m_pWelcome.reset();
        CHtmlEngine::Shutdown();
    }

  private:
    std::unique_ptr<CHtmlInfoDlg> m_pWelcome;
    std::unique_ptr<CConfigDlg> m_pSettings;
};

} // namespace

extern "C" PLATFORM_EXPORT IHtmlDialogs* orvix_html_dialogs() {
    static HtmlDialogs dialogs;
    return &dialogs;
}
