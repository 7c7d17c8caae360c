// The settings dialog against baselines measured in the same run, on an X display of the
// benchmark's own (Xvfb) with a real notification area (trayer), the stand-in service and the
// substitute provider server (orvix-websim, the control servers of the client file):
//
// (1) Opening: from the tray's Settings command (the tray window in this process with the Qt
//     shell, which loads the dialogs' library on first use and hands it the service client
//     library's objects, linked to the service) to the settings page loaded with the dialog's
//     values (the page's elements show the stored account and the language the dialog writes),
//     against a bare QWebEngineView loading the same resource page through the same "res:"
//     scheme, with a profile made as the dialogs' engine makes it, to its loadFinished. Each
//     opening makes everything afresh and destroys it afterwards: the dialog as the tray's end
//     does (with the engine's profile), the bare view with its profile likewise. The first opening
//     starts the browser engine in this process; it is warm-up, shown on its own line.
// (2) The idle tray carries no browser engine: orvixapp, its icon embedded and at rest, has no
//     Qt WebEngine library mapped (the program fails when it has), and its idle memory (VmRSS)
//     next to tray_bench_bare's (a program that only shows a QSystemTrayIcon), shown without a
//     goal: this tray has a control server and an account, so it has made its start-up probe.
//
// Rounds alternate the paths; each ratio is the median of the rounds' ratios.
//
//   html_bench [--rounds R]
#include "app/html/config_dlg.h"
#include "app/html/html_engine.h"
#include "app/qt/qt_text.h"
#include "app/tray/vo32_rid_dlg.h"
#include "common/config/config_kp_client.h"
#include "desktop_tree.h"
#include "orvix_testing/gui/desktop.h"
#include "orvix_testing/service_harness.h"
#include "orvix_testing/web_sim.h"
#include "platform/result_util.h"
#include "platform/window.h"
#include "tray_in_process.h"
#include "tray_program.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using orvix::qt::Q;

namespace {

using namespace std::chrono_literals;
using platform::Text;

constexpr double kOpenGoal = 1.5;
// The first opening starts the browser engine; the others find it running.
constexpr std::chrono::milliseconds kFirstOpenWait = 60s;
constexpr std::chrono::milliseconds kOpenWait = 30s;

// The account of the stored connection and the language the settings page is shown in.
constexpr const char16_t* kUser = u"user@example.jp";
constexpr const char16_t* kPassword = u"secret1";
constexpr const char* kLanguage = "1041";

// True once the page's elements show the dialog's values: the stored account, and the language
// code, which only the dialog ever writes.
QString ValuesShownScript() {
    return QStringLiteral("(function (user) { var e = document.getElementById('email'), l = "
                          "document.getElementById('lang'); return !!e && !!l && e.value === "
                          "user && l.value === 'ja'; })('%1')")
        .arg(Q(kUser));
}

// ---- The idle tray ------------------------------------------------------------------------------

// What /proc/<pid>/maps says of the browser engine in a process.
struct EngineMapping {
    bool read = false;                  // the maps were read, and are those of a Qt program
    std::vector<std::string> libraries; // the engine's libraries mapped, each once
};

EngineMapping MappedEngine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> engine;
    bool qt = false;
    for (std::string line; std::getline(in, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const std::string file = std::filesystem::path(path).filename().string();
        if (file.rfind("libQt6Core.so", 0) == 0)
            qt = true;
        if (file.find("WebEngine") != std::string::npos)
            engine.insert(path);
    }
    return {qt, {engine.begin(), engine.end()}};
}

// ---- Waiting in the event loop ------------------------------------------------------------------

// Runs the event loop until Done is called or the time is up.
class LoopWait {
  public:
    void Done() {
        m_done = true;
        m_loop.quit();
    }
    bool IsDone() const { return m_done; }
    bool Wait(std::chrono::milliseconds limit) {
        if (m_done)
            return true;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        timer.start(limit);
        m_loop.exec();
        return m_done;
    }

  private:
    bool m_done = false;
    QEventLoop m_loop;
};

// The opening of the settings dialog, told by its own events: the first dialog with a browser
// view that is shown, its page's load finished, then the page's elements showing the values. The
// page is asked again each time it answers no, from the end of its load on: the dialog writes the
// values just after that.
class OpeningWatch : public QObject {
  public:
    OpeningWatch() { qApp->installEventFilter(this); }
    ~OpeningWatch() override { qApp->removeEventFilter(this); }
    OpeningWatch(const OpeningWatch&) = delete;
    OpeningWatch& operator=(const OpeningWatch&) = delete;

    // The time the page showed the values; nothing (and `error`) when it did not in time.
    std::optional<BenchClock::time_point> Wait(std::chrono::milliseconds limit,
                                               std::string& error) {
        if (!m_wait.Wait(limit) || !m_at) {
            error = !m_box.empty() ? "a message box came up: " + m_box
                    : !m_seen      ? "no settings dialog was shown"
                    : m_failed     ? "the settings page did not load"
                    : !m_loaded    ? "the settings page did not finish loading"
                                   : "the settings page did not show the dialog's values";
            return std::nullopt;
        }
        return m_at;
    }
    QUrl Url() const { return m_view && m_view->page() ? m_view->page()->url() : QUrl(); }
    QSize Size() const { return m_size; }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show || m_wait.IsDone())
            return false;
        // A box would hold the opening up in a loop of its own until someone answers it: it is
        // answered, and the opening fails with its text.
        if (auto* box = qobject_cast<QMessageBox*>(object)) {
            m_box = box->text().toStdString();
            QTimer::singleShot(0, box, &QMessageBox::reject);
            m_wait.Done();
            return false;
        }
        if (m_seen)
            return false;
        auto* dialog = qobject_cast<QDialog*>(object);
        QWebEngineView* view = dialog ? dialog->findChild<QWebEngineView*>() : nullptr;
        if (!view || !view->page())
            return false;
        // Here, while the dialog shows itself: its page cannot have finished loading yet.
        m_seen = true;
        m_view = view;
        m_size = dialog->size();
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (!ok) {
                m_failed = true;
                m_wait.Done();
                return;
            }
            m_loaded = true;
            Ask();
        });
        return false;
    }

  private:
    void Ask() {
        if (!m_view || !m_view->page()) {
            m_wait.Done();
            return;
        }
        // The callback may come after this object went (the page outlives it).
        std::weak_ptr<bool> alive = m_alive;
        m_view->page()->runJavaScript(ValuesShownScript(), QWebEngineScript::MainWorld,
                                      [this, alive](const QVariant& shown) {
                                          if (alive.expired() || m_wait.IsDone())
                                              return;
                                          if (!shown.toBool()) {
                                              Ask();
                                              return;
                                          }
                                          m_at = BenchClock::now();
                                          m_wait.Done();
                                      });
    }

    bool m_seen = false;
    QPointer<QWebEngineView> m_view;
    QSize m_size;
    std::string m_box;
    bool m_loaded = false;
    bool m_failed = false;
    std::optional<BenchClock::time_point> m_at;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    LoopWait m_wait;
};

// ---- The two openings ---------------------------------------------------------------------------

struct Opened {
    double ms = 0;
    QUrl url;   // the page the dialog loaded
    QSize size; // the dialog's window
};

// The tray's Settings command to the page with the dialog's values; afterwards the dialog goes as
// the tray's end takes it (with the engine's profile).
std::optional<Opened> OpenDialog(QtTrayShell& shell, platform::WindowHandle tray,
                                 std::chrono::milliseconds limit, std::string& error) {
    std::optional<Opened> opened;
    {
        OpeningWatch watch;
        const BenchClock::time_point start = BenchClock::now();
        if (const platform::HRESULT hr =
                platform::post_message(tray, WM_COMMAND, ID_MENU_SETTING, 0);
            platform::failed(hr)) {
            error = "the tray window took no Settings command (" + platform::hresult_text(hr) + ")";
            return std::nullopt;
        }
        if (const auto shown = watch.Wait(limit, error))
            opened = Opened{elapsed_ms(*shown - start), watch.Url(), watch.Size()};
    }
    shell.CloseDialogs();
    if (opened && shell.SettingsWindow() != 0) {
        error = "the settings dialog outlived the tray's closing of the dialogs";
        opened.reset();
    }
    return opened;
}

// A bare view loading `url` to its loadFinished, with a profile of its own made as the dialogs'
// engine makes it; both go afterwards.
std::optional<double> OpenBare(const QUrl& url, const QSize& size, std::string& error) {
    std::optional<double> loadedMs;
    const BenchClock::time_point start = BenchClock::now();
    {
        // Declared first: the page may report the end of its load as it goes.
        LoopWait loaded;
        bool ok = false;
        CHtmlEngine& engine = CHtmlEngine::Get();
        QWebEngineView view;
        auto* page = new QWebEnginePage(engine.Profile(), &view);
        view.setPage(page);
        view.resize(size);
        QObject::connect(page, &QWebEnginePage::loadFinished, &view, [&](bool result) {
            ok = result;
            loaded.Done();
        });
        view.show();
        page->load(url);
        if (!loaded.Wait(kOpenWait))
            error = "the bare view did not finish loading " + url.toString().toStdString();
        else if (!ok)
            error = "the bare view could not load " + url.toString().toStdString();
        else
            loadedMs = elapsed_ms(BenchClock::now() - start);
    }
    CHtmlEngine::Shutdown();
    return loadedMs;
}

struct OpeningTimes {
    double firstDialogMs = 0, firstBareMs = 0;
    std::vector<double> dialog, bare;
};

std::string RunOpenings(int rounds, QtTrayShell& shell, platform::WindowHandle tray,
                        OpeningTimes& out) {
    std::string error;
    const auto first = OpenDialog(shell, tray, kFirstOpenWait, error);
    if (!first)
        return "first opening: " + error;
    if (first->url.scheme() != QLatin1String("res") ||
        !first->url.path().endsWith(QStringLiteral("/%1").arg(CConfigDlg::kSettingsPage)))
        return "the settings dialog loaded " + first->url.toString().toStdString() +
               ", not the settings page of the resource library";
    out.firstDialogMs = first->ms;
    const auto firstBare = OpenBare(first->url, first->size, error);
    if (!firstBare)
        return error;
    out.firstBareMs = *firstBare;
    for (int r = 0; r < rounds; ++r) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool dialog = (pass == 0) == (r % 2 == 0);
            if (dialog) {
                const auto opened = OpenDialog(shell, tray, kOpenWait, error);
                if (!opened)
                    return error;
                if (opened->url != first->url)
                    return "the settings dialog loaded another page: " +
                           opened->url.toString().toStdString();
                out.dialog.push_back(opened->ms);
            } else {
                const auto bare = OpenBare(first->url, first->size, error);
                if (!bare)
                    return error;
                out.bare.push_back(*bare);
            }
        }
    }
    return {};
}

// (1): the tray window in this process.
std::string MeasureOpenings(int rounds, OpeningTimes& out) {
    int argc = 1;
    char name[] = "html_bench";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error;
    {
        QtTrayShell shell;
        TrayInProcess tray(shell, ORVIX_APP_PROGRAM);
        if (!tray.Started())
            error = "the tray window did not start";
        else
            error = RunOpenings(rounds, shell, tray.Window().GetSafeHwnd(), out);
        shell.CloseDialogs();
    }
    CHtmlEngine::Shutdown();
    return error;
}

// The library registered, the files of the program folder (the account, the control servers on
// the provider server) and the service.
std::string Prepare(const std::filesystem::path& dir, const webtest::WebSim& sim,
                    orvix_testing::ServiceProcess& service) {
    if (orvix_testing::run_regsvr(ORVIX_REGSVR_PROGRAM, ORVIX_SC_LIBRARY) != 0)
        return "the library is not registered";
    const Text prefix = u"hb-";
    ::testing::AssertionResult written = orvix_testing::write_client_file(
        dir, prefix + u"tosvc", prefix + u"tosc", true, [&](CConfigKPClient& client) {
            client.GetServerInfo().SetCtrlServer(sim.http("/api/"));
            client.GetServerInfo().SetCtrlServerV6(sim.http("/api6/"));
        });
    if (written)
        written = orvix_testing::write_user_file(dir);
    if (written)
        written = orvix_testing::write_profiles(dir, {{u"office", kUser, kPassword}});
    if (!written)
        return written.message();
    // The account's properties, which the dialog fetches while it opens.
    sim.set_answers("getProperties 200\\r\\n{\"status\":\"online\",\"filteringlevel\":2}\n");
    orvix_testing::ServiceProcess::Options options;
    options.dir = dir;
    options.control = prefix + u"ctl";
    options.pipeWaitMs = 5000;
    options.verbose = false;
    const ::testing::AssertionResult started = service.start(options);
    return started ? std::string() : started.message();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--rounds" || i + 1 >= argc || (rounds = std::atoi(argv[++i])) <= 0) {
            std::fprintf(stderr, "usage: html_bench [--rounds R]\n");
            return 2;
        }
    }

    const auto tree =
        make_desktop_tree("htmlbench", kLanguage, {{"ORVIX_COMMON_STARTUP", "startup"}});
    if (!tree) {
        std::fprintf(stderr, "html_bench: no temporary folder\n");
        return 1;
    }
    // As the engine's tests run it: its renderer sandbox does not run as root; no GPU here.
    if (::geteuid() == 0)
        tree->environment().set("QTWEBENGINE_DISABLE_SANDBOX", "1");
    tree->environment().set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    const std::filesystem::path dir = *tree / "program";
    std::string error;
    std::set<std::string> mapped;
    const auto lookAtEngine = [&mapped](pid_t pid) -> std::string {
        const EngineMapping engine = MappedEngine(pid);
        if (!engine.read)
            return "the mappings of orvixapp could not be read";
        mapped.insert(engine.libraries.begin(), engine.libraries.end());
        return {};
    };
    TrayProgramPair programs{{ORVIX_APP_PROGRAM, dir, kAppWindowTitle, lookAtEngine},
                             {ORVIX_BARE_PROGRAM, dir, {}, {}},
                             {},
                             {}};
    OpeningTimes openings;
    {
        webtest::WebSim sim;
        orvix_testing::ServiceProcess service;
        BenchDesktop desktop;
        error = sim.running() ? Prepare(dir, sim, service) : "orvix-websim does not run";
        // (2)
        const bool ready = error.empty() && desktop.Start(*tree, error);
        if (ready)
            run_tray_programs(rounds, programs, desktop.Watch(), error);
        // (1)
        if (ready && error.empty())
            error = MeasureOpenings(rounds, openings);
    }
    const std::vector<ProgramSample>& app = programs.oursSamples;
    const std::vector<ProgramSample>& bare = programs.baselineSamples;
    if (!error.empty()) {
        std::fprintf(stderr, "html_bench: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> openRatios, memoryRatios, bareRss, appRss;
    for (std::size_t r = 0; r < openings.dialog.size() && r < openings.bare.size(); ++r)
        openRatios.push_back(openings.dialog[r] / openings.bare[r]);
    for (std::size_t r = 0; r < app.size() && r < bare.size(); ++r) {
        memoryRatios.push_back(app[r].rssKiB / bare[r].rssKiB);
        bareRss.push_back(bare[r].rssKiB / 1024);
        appRss.push_back(app[r].rssKiB / 1024);
    }
    const double openRatio = median(openRatios), memoryRatio = median(memoryRatios);
    std::printf("html benchmark: %d rounds; each ratio is the median of the rounds' ratios\n",
                rounds);
    std::printf("  first opening, starting the browser engine (warm-up, not in the ratio): "
                "dialog %.2f ms, bare view afterwards %.2f ms\n",
                openings.firstDialogMs, openings.firstBareMs);
    std::printf(
        "                                         baseline              ours        ratio\n");
    std::printf("  %-35s %9.2f %-11s %9.2f   %6.2f  goal <= %.1fx: %s\n",
                "settings dialog opening (ms)", median(openings.bare), "bare view",
                median(openings.dialog), openRatio, kOpenGoal,
                verdict(openRatio, kOpenGoal).c_str());
    // With a control server and an account the tray has made its start-up probe (the HTTP
    // library and its TLS library have been loaded); the tray benchmark holds the goal for the
    // tray without them.
    std::printf("  %-35s %9.2f %-11s %9.2f   %6.2f  (after the start-up probe; no goal here)\n",
                "idle orvixapp, VmRSS (MiB)", median(bareRss), "bare icon", median(appRss),
                memoryRatio);
    if (mapped.empty()) {
        std::printf("  browser engine mapped in the idle orvixapp: no\n");
        return 0;
    }
    std::printf("  browser engine mapped in the idle orvixapp: YES (it must not be)\n");
    for (const std::string& library : mapped)
        std::printf("    %s\n", library.c_str());
    return 1;
}
