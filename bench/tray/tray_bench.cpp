// The tray application against baselines measured in the same run, on an X display of the
// benchmark's own (Xvfb) with a real notification area (trayer) and the stand-in service:
//
// (1) Idle memory: VmRSS of orvixapp, linked to the service, once its icon is in the tray host
//     and it has used no processor time for a while, against tray_bench_bare (a program that
//     only shows a QSystemTrayIcon) measured the same way.
// (2) Start-up: from the start of the process to its icon window taken in by the tray host (the
//     host reparents it; the X server reports that to this program), the same two programs.
// (3) Notification to tooltip: from the control request that makes the service send one
//     INFORMATION notification to the tray window's tooltip change (CVo32RidDlg with the Qt
//     shell, in this process, started as orvixapp starts it), against the same notification
//     printed by `orvixctl watch` and read here by a thread waiting on its output. Each has a
//     service of its own; the request is sent from a thread of its own in both cases, so the
//     receiving side is never held up by the sender. The tray window shows the information text
//     as a balloon before it sets the tooltip; the shell builds that balloon once control is back
//     in the event loop. The time the event reaches the tray window (its first icon call) is
//     shown beside it, without a goal.
//
// Rounds alternate the programs and the paths; each ratio is the median of the rounds' ratios.
//
//   tray_bench [--rounds R] [--samples N]
#include "app/tray/vo32_rid_dlg.h"
#include "desktop_tree.h"
#include "orvix_testing/child_process.h"
#include "orvix_testing/gui/desktop.h"
#include "orvix_testing/service_harness.h"
#include "orvix_testing/temp_tree.h"
#include "platform/fs.h"
#include "platform/result_util.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tray_in_process.h"
#include "tray_program.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = BenchClock;
using namespace std::chrono_literals;
using platform::Text;

constexpr double kMemoryGoal = 1.3;
constexpr double kStartGoal = 1.5;
constexpr double kNotifyGoal = 1.5;
constexpr std::chrono::milliseconds kSampleWait = 10s;
// Warm-up notifications per path before any is measured (the link, fonts, the first balloon).
constexpr int kWarmUp = 3;
// Before each notification, once the tray window's thread has handled all it had queued (the
// balloon it builds after the tooltip): the receiver has finished with the one before, so each
// sample starts from rest.
constexpr std::chrono::milliseconds kRest = 30ms;

// ---- The tray window in this process ------------------------------------------------------------

// The Qt shell, noting when the tray window first changes the icon after the service was asked
// for a notification (the event has reached it: it asks for the balloon first) and when
// the tooltip first shows the text it waits for.
class TimedShell : public QtTrayShell {
  public:
    struct Times {
        Clock::time_point reached, shown;
    };

    void Expect(const Text& marker) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_marker = marker;
        m_bReached = false;
    }
    // Returns once the GUI thread has handled everything queued before (the balloon of the
    // notification before included: posted calls of one thread run in the order posted).
    static bool WaitIdle(std::chrono::milliseconds limit) {
        auto done = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done] { done->set(); }, Qt::QueuedConnection);
        return done->wait(limit);
    }
    std::optional<Times> WaitShown(std::chrono::milliseconds limit) {
        if (!m_shown.wait(limit))
            return std::nullopt;
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times;
    }

    std::uint32_t NotifyIcon(const TrayIconRecord& record) override {
        const Clock::time_point called = Clock::now();
        const std::uint32_t result = QtTrayShell::NotifyIcon(record);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_marker.empty())
            return result;
        if (!m_bReached) {
            m_bReached = true;
            m_times.reached = called;
        }
        if (record.hasTooltip && record.tooltip.find(m_marker) != Text::npos) {
            m_times.shown = Clock::now();
            m_marker.clear();
            m_shown.set();
        }
        return result;
    }

  private:
    std::mutex m_lock;
    Text m_marker;
    bool m_bReached = false;
    Times m_times;
    platform::Event m_shown{platform::Event::Reset::Auto};
};

// `orvixctl watch` with a thread that notes each line of its output as it arrives.
class WatchReader {
  public:
    explicit WatchReader(const std::vector<std::string>& args) : m_child(args) {
        if (!m_child.started())
            return;
        m_thread = platform::Thread([this] {
            for (;;) {
                auto line = m_child.read_line(60s);
                const Clock::time_point at = Clock::now();
                if (!line) {
                    // The end of its output (or a minute without a line).
                    if (m_stop.load() || m_child.wait(10ms))
                        return;
                    continue;
                }
                std::lock_guard<std::mutex> guard(m_lock);
                m_lines.emplace_back(at, std::move(*line));
                m_line.set();
            }
        });
    }
    ~WatchReader() { Stop(); }
    WatchReader(const WatchReader&) = delete;
    WatchReader& operator=(const WatchReader&) = delete;

    bool started() const { return m_child.started() && m_thread.started(); }

    // The next line holding `marker` and its arrival time; lines before it are passed over.
    std::optional<Clock::time_point> WaitLine(const std::string& marker,
                                              std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                while (!m_lines.empty()) {
                    auto [at, line] = std::move(m_lines.front());
                    m_lines.pop_front();
                    if (line.find(marker) != std::string::npos)
                        return at;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || !m_line.wait(left))
                return std::nullopt;
        }
    }

    // SIGTERM ends the watch normally; its output ends, and so does the reading thread. False
    // when it did not end with exit code 0.
    bool Stop() {
        if (!m_child.started() || m_stopped)
            return m_child.started();
        m_stopped = true;
        m_stop.store(true);
        ::kill(m_child.pid(), SIGTERM);
        if (!m_thread.join(10000ms)) {
            ::kill(m_child.pid(), SIGKILL);
            m_thread.join(10000ms);
        }
        return m_child.wait(10s) == 0;
    }

  private:
    orvix_testing::ChildProcess m_child;
    std::atomic<bool> m_stop{false};
    bool m_stopped = false;
    std::mutex m_lock;
    std::deque<std::pair<Clock::time_point, std::string>> m_lines;
    platform::Event m_line{platform::Event::Reset::Auto};
    platform::Thread m_thread;
};

// Per round: the samples of both paths (milliseconds).
struct NotifyRound {
    std::vector<double> tray, trayReached, watch;
};

std::string Marker(unsigned n) {
    char text[32];
    std::snprintf(text, sizeof text, "2001:db8::%04x", n & 0xffff);
    return text;
}

std::string Information(const std::string& marker) {
    return "INFORMATION\\r\\noffice\\r\\n1003\\r\\n" + marker + "\\r\\n";
}

// Sends the notifications of every round, alternating the paths; runs beside the event loop.
std::string DriveNotifications(int rounds, int samples, TimedShell& shell,
                               const orvix_testing::ServiceProcess& trayService,
                               const orvix_testing::ServiceProcess& watchService,
                               WatchReader& watch, std::vector<NotifyRound>& out) {
    unsigned counter = 0x1000;
    const auto viaTray = [&](double* ms, double* reachedMs) -> std::string {
        if (!TimedShell::WaitIdle(kSampleWait))
            return "the tray window stayed busy";
        std::this_thread::sleep_for(kRest);
        const std::string marker = Marker(counter++);
        shell.Expect(platform::to_text(marker));
        const Clock::time_point start = Clock::now();
        if (!trayService.notify(Information(marker)))
            return "the tray's service took no notify request";
        const auto shown = shell.WaitShown(kSampleWait);
        if (!shown)
            return "the tooltip did not change";
        if (ms)
            *ms = elapsed_ms(shown->shown - start);
        if (reachedMs)
            *reachedMs = elapsed_ms(shown->reached - start);
        return {};
    };
    const auto viaWatch = [&](double* ms) -> std::string {
        if (!TimedShell::WaitIdle(kSampleWait))
            return "the tray window stayed busy";
        std::this_thread::sleep_for(kRest);
        const std::string marker = Marker(counter++);
        const Clock::time_point start = Clock::now();
        if (!watchService.notify(Information(marker)))
            return "the watch's service took no notify request";
        const auto line = watch.WaitLine(marker, kSampleWait);
        if (!line)
            return "orvixctl watch printed no line";
        if (ms)
            *ms = elapsed_ms(*line - start);
        return {};
    };
    for (int i = 0; i < kWarmUp; ++i) {
        if (std::string e = viaTray(nullptr, nullptr); !e.empty())
            return e;
        if (std::string e = viaWatch(nullptr); !e.empty())
            return e;
    }
    for (int r = 0; r < rounds; ++r) {
        NotifyRound round;
        for (int pass = 0; pass < 2; ++pass) {
            const bool tray = (pass == 0) == (r % 2 == 0);
            for (int s = 0; s < samples; ++s) {
                double ms = 0, reachedMs = 0;
                std::string e = tray ? viaTray(&ms, &reachedMs) : viaWatch(&ms);
                if (!e.empty())
                    return e;
                (tray ? round.tray : round.watch).push_back(ms);
                if (tray)
                    round.trayReached.push_back(reachedMs);
            }
        }
        out.push_back(std::move(round));
    }
    return {};
}

// (3): the tray window of orvixapp in this process, and `orvixctl watch` beside it.
std::string MeasureNotifications(int rounds, int samples,
                                 const orvix_testing::ServiceProcess& trayService,
                                 const orvix_testing::ServiceProcess& watchService,
                                 const std::filesystem::path& watchDir,
                                 std::vector<NotifyRound>& out) {
    WatchReader watch({ORVIX_CTL_PROGRAM, "--dir", watchDir.string(), "watch"});
    if (!watch.started())
        return "orvixctl watch does not start";

    int argc = 1;
    char name[] = "tray_bench";
    char* argv[] = {name, nullptr};
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error, driverError;
    {
        TimedShell shell;
        TrayInProcess tray(shell, ORVIX_APP_PROGRAM);
        if (!tray.Started()) {
            error = "the tray window did not start";
        } else {
            platform::Thread driver([&] {
                driverError = DriveNotifications(rounds, samples, shell, trayService, watchService,
                                                 watch, out);
                QMetaObject::invokeMethod(
                    &qapp, [&tray] { tray.App().OnAppExit(); }, Qt::QueuedConnection);
            });
            QApplication::exec();
            if (!driver.join(30000ms))
                error = "the notification driver did not end";
            else
                error = driverError;
        }
    }
    if (!watch.Stop() && error.empty())
        error = "orvixctl watch did not end well";
    return error;
}

// The library registered, the files of both folders, and a service on each.
std::string Prepare(const std::filesystem::path& appDir, const std::filesystem::path& ctlDir,
                    orvix_testing::ServiceProcess& appService,
                    orvix_testing::ServiceProcess& ctlService) {
    if (orvix_testing::run_regsvr(ORVIX_REGSVR_PROGRAM, ORVIX_SC_LIBRARY) != 0)
        return "the library is not registered";
    for (const auto& [dir, name] : {std::pair{appDir, std::string("app")}, {ctlDir, "ctl"}}) {
        const Text prefix = platform::to_text("tb-" + name + "-");
        ::testing::AssertionResult written =
            orvix_testing::write_client_file(dir, prefix + u"tosvc", prefix + u"tosc");
        if (written)
            written = orvix_testing::write_user_file(dir);
        if (written)
            written = orvix_testing::write_profiles(dir, {{u"office"}});
        if (!written)
            return written.message();
        orvix_testing::ServiceProcess::Options options;
        options.dir = dir;
        options.control = prefix + u"ctl";
        options.pipeWaitMs = 5000;
        options.verbose = false;
        const ::testing::AssertionResult started =
            (name == "app" ? appService : ctlService).start(options);
        if (!started)
            return started.message();
    }
    return {};
}

int Option(int argc, char** argv, int& i) {
    if (i + 1 >= argc)
        return -1;
    return std::atoi(argv[++i]);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 7, samples = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* target = arg == "--rounds" ? &rounds : arg == "--samples" ? &samples : nullptr;
        if (!target || (*target = Option(argc, argv, i)) <= 0) {
            std::fprintf(stderr, "usage: tray_bench [--rounds R] [--samples N]\n");
            return 2;
        }
    }

    const auto tree = make_desktop_tree("traybench", "1041");
    if (!tree) {
        std::fprintf(stderr, "tray_bench: no temporary folder\n");
        return 1;
    }

    const std::filesystem::path appDir = *tree / "program";
    const std::filesystem::path ctlDir = *tree / "ctl";
    std::filesystem::create_directories(ctlDir);
    std::string error;
    TrayProgramPair programs{{ORVIX_APP_PROGRAM, appDir, kAppWindowTitle, {}},
                             {ORVIX_BARE_PROGRAM, appDir, {}, {}},
                             {},
                             {}};
    std::vector<NotifyRound> notify;
    {
        orvix_testing::ServiceProcess appService, ctlService;
        BenchDesktop desktop;
        error = Prepare(appDir, ctlDir, appService, ctlService);
        // (1) and (2)
        const bool ready = error.empty() && desktop.Start(*tree, error);
        if (ready)
            run_tray_programs(rounds, programs, desktop.Watch(), error);
        // (3)
        if (ready && error.empty())
            error = MeasureNotifications(rounds, samples, appService, ctlService, ctlDir, notify);
    }
    const std::vector<ProgramSample>& app = programs.oursSamples;
    const std::vector<ProgramSample>& bare = programs.baselineSamples;
    if (!error.empty()) {
        std::fprintf(stderr, "tray_bench: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> memoryRatios, startRatios, notifyRatios, reachedRatios;
    std::vector<double> bareRss, appRss, bareStart, appStart, trayMs, reachedMs, watchMs;
    for (std::size_t r = 0; r < app.size() && r < bare.size(); ++r) {
        memoryRatios.push_back(app[r].rssKiB / bare[r].rssKiB);
        startRatios.push_back(app[r].startMs / bare[r].startMs);
        bareRss.push_back(bare[r].rssKiB / 1024);
        appRss.push_back(app[r].rssKiB / 1024);
        bareStart.push_back(bare[r].startMs);
        appStart.push_back(app[r].startMs);
    }
    for (const NotifyRound& round : notify) {
        notifyRatios.push_back(median(round.tray) / median(round.watch));
        reachedRatios.push_back(median(round.trayReached) / median(round.watch));
        trayMs.insert(trayMs.end(), round.tray.begin(), round.tray.end());
        reachedMs.insert(reachedMs.end(), round.trayReached.begin(), round.trayReached.end());
        watchMs.insert(watchMs.end(), round.watch.begin(), round.watch.end());
    }
    const double memory = median(memoryRatios), start = median(startRatios),
                 latency = median(notifyRatios);
    const double reached = median(reachedRatios);
    std::printf("tray benchmark: %d rounds, %d notifications per path and round; each ratio is the "
                "median of the rounds' ratios\n",
                rounds, samples);
    std::printf(
        "                                         baseline              orvixapp    ratio\n");
    const auto row = [](const char* what, const char* base, double baseValue, double ours,
                        double ratio, double goal) {
        std::printf("  %-35s %9.2f %-11s %9.2f   %6.2f", what, baseValue, base, ours, ratio);
        if (goal > 0)
            std::printf("  goal <= %.1fx: %s\n", goal, verdict(ratio, goal).c_str());
        else
            std::printf("  (no goal)\n");
    };
    row("idle memory, VmRSS (MiB)", "bare icon", median(bareRss), median(appRss), memory,
        kMemoryGoal);
    row("start to icon embedded (ms)", "bare icon", median(bareStart), median(appStart), start,
        kStartGoal);
    row("notification to tooltip (ms)", "watch", median(watchMs), median(trayMs), latency,
        kNotifyGoal);
    // The tray window asks for the balloon before it sets the tooltip.
    row("  of it: event at the tray window", "watch", median(watchMs), median(reachedMs), reached,
        0);
    return 0;
}
