#pragma once
// The tray window in the benchmark's own process, with a Qt shell, set up as orvixapp's main sets
// it up; the start-up update check is left out (there is no version.ini). The application object
// must exist.
#include "../../app/src/qt/qt_tray_shell.h"
#include "app/tray/vi32_zir_aru.h"

#include <filesystem>

class TrayInProcess {
  public:
    // Starts the window of the application at `program` (the language libraries are found next
    // to it) with `shell`, which must outlive this object.
    TrayInProcess(QtTrayShell& shell, const std::filesystem::path& program);
    // Ends the window and the application's part, as orvixapp's main does after its loop.
    ~TrayInProcess();
    TrayInProcess(const TrayInProcess&) = delete;
    TrayInProcess& operator=(const TrayInProcess&) = delete;

    bool Started() const { return m_bStarted; }
    CVi32ZirAru& App() { return m_app; }
    CVo32RidDlg& Window() { return *m_app.MainWindow(); }

  private:
    QtTrayShell& m_shell;
    CVi32ZirAru m_app;
    bool m_bStarted = false;
};
