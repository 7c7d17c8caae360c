#include "qt_tray_shell.h"

#include "app/html/html_dialogs_loader.h"
#include "app/qt/qt_text.h"
#include "app/qt/resource_icon.h"
#include "app/tray/vo32_rid_dlg.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/result_util.h"
#include "platform/window.h"
#include "version_window.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>

using orvix::qt::Q;
using orvix::qt::T;

namespace {

QMessageBox::Icon BoxIcon(MessageBoxIcon icon) {
    switch (icon) {
    case MessageBoxIcon::Exclamation:
        return QMessageBox::Warning;
    case MessageBoxIcon::Question:
        return QMessageBox::Question;
    case MessageBoxIcon::Stop:
        return QMessageBox::Critical;
    case MessageBoxIcon::Information:
        return QMessageBox::Information;
    case MessageBoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString Caption(platform::TextView caption) {
    return caption.empty() ? QApplication::applicationName() : Q(caption);
}

void AddItems(QMenu& menu, const MenuItem& popup, const std::set<std::uint32_t>& disabled) {
    for (const auto& item : popup.children) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            menu.addSeparator();
            break;
        case MenuItem::Kind::Popup: {
            QMenu* sub = menu.addMenu(Q(item.text));
            AddItems(*sub, item, disabled);
            break;
        }
        case MenuItem::Kind::Command: {
            QAction* action = menu.addAction(Q(item.text));
            action->setData(static_cast<uint>(item.id));
            action->setEnabled(!disabled.contains(item.id));
            break;
        }
        }
    }
}

// "text|pattern|text|pattern||" as the file dialogs of the platform take it, in Qt's form.
QString QtFilter(platform::TextView filter) {
    const QStringList parts = Q(filter).split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        out << parts[i] + " (" + QString(parts[i + 1]).replace(u';', u' ') + ")";
    }
    return out.join(";;");
}

} // namespace

QtTrayShell::QtTrayShell() : m_pWakePending(std::make_shared<std::atomic<bool>>(false)) {
    QObject::connect(&m_tray, &QSystemTrayIcon::activated, &m_context,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (!m_pWindow)
                             return;
                         switch (reason) {
                         case QSystemTrayIcon::Context:
                             m_pWindow->OnTaskBarIcon(kTrayIconId, kRButtonDown);
                             m_pWindow->OnTaskBarIcon(kTrayIconId, kRButtonUp);
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             m_pWindow->OnTaskBarIcon(kTrayIconId, kLButtonDblClk);
                             break;
                         case QSystemTrayIcon::Trigger:
                             // A click is the pointer's visit to the icon.
                             m_pWindow->OnTaskBarIcon(kTrayIconId, kMouseMove);
                             break;
                         default:
                             break;
                         }
                     });
    m_platformTimer.setSingleShot(true);
    QObject::connect(&m_platformTimer, &QTimer::timeout, &m_context, [this] { PumpMessages(); });
}

QtTrayShell::~QtTrayShell() {
    CloseDialogs();
    DetachMessageQueue();
}

void QtTrayShell::AttachMessageQueue() {
    auto pending = m_pWakePending;
    QObject* context = &m_context;
    platform::set_message_wake_handler([pending, context, this] {
        if (pending->exchange(true))
            return; // a dispatch is queued already
        QMetaObject::invokeMethod(
            context, [this] { PumpMessages(); }, Qt::QueuedConnection);
    });
    // Anything queued before.
    QMetaObject::invokeMethod(
        &m_context, [this] { PumpMessages(); }, Qt::QueuedConnection);
}

void QtTrayShell::DetachMessageQueue() {
    platform::set_message_wake_handler({});
}

void QtTrayShell::PumpMessages() {
    m_pWakePending->store(false);
    const platform::PendingResult result = platform::process_pending_messages();
    if (result.quit) {
        if (m_fnQuit)
            m_fnQuit(result.exit_code);
        else
            QCoreApplication::exit(result.exit_code);
        return;
    }
    if (result.next_timer != platform::kInfinite)
        m_platformTimer.start(static_cast<int>(
            std::min<long long>(result.next_timer.count(), std::numeric_limits<int>::max())));
}

QIcon QtTrayShell::LoadIcon(std::uint32_t id) {
    QIcon icon = ResourceIcon(id, {16, 22, 24, 32, 48, 64});
    if (!icon.isNull())
        return icon;
    // No SVG document: a picture in a format Qt reads by itself.
    const std::optional<std::string> data = platform::load_resource("ICON", id);
    QPixmap pixmap;
    if (data && !data->empty() &&
        pixmap.loadFromData(QByteArray(data->data(), static_cast<qsizetype>(data->size()))))
        icon.addPixmap(pixmap);
    return icon;
}

QIcon QtTrayShell::IconFor(std::uint32_t id) {
    auto it = m_icons.find(id);
    if (it != m_icons.end())
        return it->second;
    QIcon icon = LoadIcon(id);
    // The program's own resources carry only the application icon: it stands for the others.
    if (icon.isNull() && id != IDR_MAINFRAME)
        icon = IconFor(IDR_MAINFRAME);
    m_icons.emplace(id, icon);
    return icon;
}

std::uint32_t QtTrayShell::NotifyIcon(const TrayIconRecord& record) {
    switch (record.op) {
    case TrayIconOp::Delete:
        if (!m_bAdded)
            return 1168; // ERROR_NOT_FOUND
        m_tray.hide();
        m_bAdded = false;
        ++m_nIconGeneration; // balloons still queued belong to the icon that is gone
        return 0;
    case TrayIconOp::Add:
        if (m_bAdded)
            return 183; // ERROR_ALREADY_EXISTS
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return kTrayTimeout;
        break;
    case TrayIconOp::Modify:
        if (!m_bAdded)
            return 1168;
        break;
    }
    if (record.iconId != 0)
        m_tray.setIcon(IconFor(record.iconId));
    else if (m_tray.icon().isNull())
        m_tray.setIcon(IconFor(IDR_MAINFRAME));
    if (record.hasTooltip)
        m_tray.setToolTip(Q(record.tooltip));
    if (record.op == TrayIconOp::Add) {
        m_tray.show();
        m_bAdded = true;
    }
    if (record.hasBalloon && !(record.balloonTitle.empty() && record.balloonText.empty())) {
        // Qt takes a while to build the balloon: the icon and tooltip above are in place at once,
        // and the balloon follows as soon as control is back in the event loop. Queued calls on
        // one object run in the order they were queued, so balloons keep their order.
        QMetaObject::invokeMethod(
            &m_context,
            [this, generation = m_nIconGeneration, title = Q(record.balloonTitle),
             text = Q(record.balloonText)] {
                if (m_bAdded && generation == m_nIconGeneration)
                    m_tray.showMessage(title, text, QSystemTrayIcon::Information, 10'000);
            },
            Qt::QueuedConnection);
    }
    return 0;
}

bool QtTrayShell::AskYesNo(platform::TextView text, platform::TextView caption,
                           MessageBoxIcon icon) {
    QMessageBox box(BoxIcon(icon), Caption(caption), Q(text), QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

void QtTrayShell::ShowMessage(platform::TextView text, platform::TextView caption,
                              MessageBoxIcon icon) {
    QMessageBox box(BoxIcon(icon), Caption(caption), Q(text), QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

std::uint32_t QtTrayShell::TrackPopupMenu(const MenuItem& menu,
                                          const std::set<std::uint32_t>& disabled) {
    QMenu popup;
    AddItems(popup, menu, disabled);
    QAction* chosen = popup.exec(QCursor::pos());
    return chosen ? chosen->data().toUInt() : 0;
}

void QtTrayShell::SetTimer(std::uint32_t id, platform::Milliseconds interval) {
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, &m_context, [this, id] {
            if (m_pWindow)
                m_pWindow->OnTimer(id);
        });
    }
    timer->start(
        static_cast<int>(std::min<long long>(interval.count(), std::numeric_limits<int>::max())));
}

void QtTrayShell::KillTimer(std::uint32_t id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

void QtTrayShell::Pause(platform::Milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<std::filesystem::path>
QtTrayShell::SaveFileDialog(const std::filesystem::path& suggested, platform::TextView filter,
                            platform::TextView defaultExtension) {
    QFileDialog dialog(nullptr, QString(), Q(platform::from_path(suggested.parent_path())),
                       QtFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setDefaultSuffix(Q(defaultExtension));
    dialog.selectFile(Q(platform::from_path(suggested.filename())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().first();
    if (chosen.isEmpty())
        return std::nullopt;
    return platform::to_path(T(chosen));
}

std::uint32_t QtTrayShell::StartProgram(const std::filesystem::path& program,
                                        platform::TextView parameters,
                                        const std::filesystem::path& directory) {
    return platform::system_error_of(platform::shell_open(platform::from_path(program), parameters,
                                                          platform::from_path(directory), true));
}

std::uint32_t QtTrayShell::OpenUrl(platform::TextView url) {
    return platform::system_error_of(platform::shell_open(url));
}

void QtTrayShell::ShowVersionWindow(CVersionDlg& dlg) {
    VersionWindow window(dlg);
    window.exec();
}

IHtmlDialogs* QtTrayShell::HtmlDialogs() {
    // The HTML dialogs come with the first one: the idle tray carries no browser engine.
    if (!m_pHtmlDialogs)
        m_pHtmlDialogs =
            LoadHtmlDialogs(platform::to_path(T(QCoreApplication::applicationDirPath())));
    return m_pHtmlDialogs;
}

void QtTrayShell::ShowInformationWindow(IZa32VUSystem* system, platform::TextView url,
                                        platform::TextView ipAddress, long dontShowWelcome) {
    if (!HtmlDialogs()) {
        // Without the dialogs' library the page still opens, in the user's browser; without a
        // browser there is nothing to show.
        static_cast<void>(platform::shell_open(url));
        return;
    }
    m_pHtmlDialogs->ShowInformationWindow(m_pWindow ? m_pWindow->GetSafeHwnd() : 0, system, url,
                                          ipAddress, dontShowWelcome);
}

void QtTrayShell::ShowSettingsWindow(IKp32ClientSC* client, IZa32VUSystem* system,
                                     CLogOutput* log) {
    // Without the dialogs' library there is no settings window; the reason is in the debug output.
    if (IHtmlDialogs* dialogs = HtmlDialogs())
        dialogs->ShowSettingsDialog(m_pWindow ? m_pWindow->GetSafeHwnd() : 0,
                                    {client, system, log});
}

void QtTrayShell::RunAccountWizard(IKp32ClientSC* client, IZa32VUSystem* system, CLogOutput* log) {
    if (IHtmlDialogs* dialogs = HtmlDialogs())
        dialogs->RunAccountWizard(m_pWindow ? m_pWindow->GetSafeHwnd() : 0, {client, system, log});
}

bool QtTrayShell::RaiseSettingsWindow() {
    // Before the library is loaded no dialog can exist: nothing is loaded for the question.
    return m_pHtmlDialogs && m_pHtmlDialogs->RaiseSettingsDialog();
}

platform::WindowHandle QtTrayShell::SettingsWindow() {
    return m_pHtmlDialogs ? m_pHtmlDialogs->SettingsDialogTarget() : 0;
}

void QtTrayShell::CloseDialogs() {
    if (m_pHtmlDialogs)
        m_pHtmlDialogs->Shutdown();
}

void QtTrayShell::Quit(int exitCode) {
    QCoreApplication::exit(exitCode);
}
