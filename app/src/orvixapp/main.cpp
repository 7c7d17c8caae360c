// orvixapp: the tray client. One per session; its face is one notification-area icon.
#include "../qt/qt_tray_shell.h"
#include "app/qt/qt_text.h"
#include "app/tray/vi32_zir_aru.h"
#include "app/web/update_check.h"
#include "orvixstrings_app.h"
#include "orvixstrings_log.h"
#include "platform/fs.h"
#include "platform/module.h"

#include <QApplication>
#include <QProgressDialog>

using orvix::qt::Q;

namespace {

// One run of the update check, on the GUI thread: the question as a Yes/No box, the installer
// download with its progress and a Cancel button.
bool RunUpdateCheck(ITrayShell& shell) {
    CUpdateCheck check;
    check.SetAsk([&shell](const platform::Text& question) {
        return shell.AskYesNo(question, {}, MessageBoxIcon::Question);
    });
    std::unique_ptr<QProgressDialog> progress;
    check.SetProgress([&](std::uint64_t received, std::uint64_t expected) {
        if (!progress) {
            progress = std::make_unique<QProgressDialog>();
            progress->setWindowTitle(QApplication::applicationName());
            progress->setMinimumDuration(0);
            QObject::connect(progress.get(), &QProgressDialog::canceled, progress.get(),
                             [&check] { check.Cancel(); });
        }
        // Kilobytes keep the range inside an int for large installers.
        progress->setMaximum(expected ? static_cast<int>(expected / 1024 + 1) : 0);
        progress->setValue(static_cast<int>(received / 1024));
        progress->setLabelText(QString("%1 / %2 KB").arg(received / 1024).arg(expected / 1024));
        QCoreApplication::processEvents();
    });
    return check.Run();
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::register_own_table(app_string_table_1041());
    platform::register_own_table(app_string_table_2052());
    platform::register_own_table(log_string_table());

    std::vector<platform::Text> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(platform::to_text(argv[i]));

    QtTrayShell shell;
    CVi32ZirAru app;
    CVi32ZirAru::Options options;
    options.arguments = std::move(arguments);
    options.moduleDir = platform::known_folder(platform::KnownFolder::ProgramFolder);
    options.updateCheck = [&shell] { return RunUpdateCheck(shell); };
    options.tray.updateCheck = [&shell] { return RunUpdateCheck(shell); };
    shell.SetQuitHandler([&app](int) { app.OnAppExit(); });
    shell.AttachMessageQueue();

    options.setTitle = [](const platform::Text& title) {
        QApplication::setApplicationName(Q(title));
    };
    const CVi32ZirAru::Start start = app.InitInstance(shell, std::move(options));
    int code = 0;
    if (start == CVi32ZirAru::Start::Run) {
        shell.SetWindow(app.MainWindow());
        code = QApplication::exec();
    }
    shell.SetWindow(nullptr);
    app.ExitInstance();
    shell.DetachMessageQueue();
    return code;
}
