#include "tray_in_process.h"

#include "orvixstrings_app.h"
#include "orvixstrings_log.h"
#include "platform/fs.h"
#include "platform/module.h"

#include <QApplication>

TrayInProcess::TrayInProcess(QtTrayShell& shell, const std::filesystem::path& program)
    : m_shell(shell) {
    // The program's own tables, once for the process.
    static const bool registered = [] {
        platform::register_own_table(app_string_table_1041());
        platform::register_own_table(app_string_table_2052());
        platform::register_own_table(log_string_table());
        return true;
    }();
    static_cast<void>(registered);

    CVi32ZirAru::Options options;
    options.arguments = {platform::from_path(program)};
    options.moduleDir = platform::known_folder(platform::KnownFolder::ProgramFolder);
    options.setTitle = [](const platform::Text& title) {
        QApplication::setApplicationName(
            QString::fromUtf16(title.data(), static_cast<qsizetype>(title.size())));
    };
    m_shell.SetQuitHandler([this](int) { m_app.OnAppExit(); });
    m_shell.AttachMessageQueue();
    m_bStarted = m_app.InitInstance(m_shell, std::move(options)) == CVi32ZirAru::Start::Run;
    if (m_bStarted)
        m_shell.SetWindow(m_app.MainWindow());
}

TrayInProcess::~TrayInProcess() {
    m_shell.SetWindow(nullptr);
    m_shell.SetQuitHandler({});
    m_app.ExitInstance();
    m_shell.DetachMessageQueue();
}
