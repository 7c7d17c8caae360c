#pragma once
// What the engine's tests share: waiting for the page with the event loop running, reading the
// page, real mouse clicks and typing on page elements, message boxes answered by the test, and
// screenshots next to the test output.
#include "app/html/dhtml_dialog.h"
#include "orvix_testing/gui/desktop.h"
#include "orvix_testing/temp_tree.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace htmltest {

inline QString Q(platform::TextView text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline platform::Text T(const QString& text) {
    return platform::Text(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

// Runs the event loop until `done` or `limit`, looking every 20 ms.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(20);
    end.start(static_cast<int>(limit.count()));
    loop.exec();
    return done();
}

// Boxes answered with `answer`, remembered for the test.
struct ScriptedMessages : IDialogMessages {
    struct Box {
        platform::Text text, caption;
        DialogBoxButtons buttons;
        DialogBoxIcon icon;
    };
    int MessageBox(platform::TextView text, platform::TextView caption, DialogBoxButtons buttons,
                   DialogBoxIcon icon) override {
        boxes.push_back({platform::Text(text), platform::Text(caption), buttons, icon});
        if (onBox)
            onBox();
        return buttons == DialogBoxButtons::YesNo ? answer : IDOK;
    }
    std::vector<Box> boxes;
    int answer = IDYES;
    std::function<void()> onBox;
};

// A value of the page's own script world.
inline QVariant Js(CDHtmlDialog& dialog, const QString& script) {
    const auto value = dialog.RunScript(script, true);
    EXPECT_TRUE(value.has_value()) << "the page answers: " << script.toStdString();
    return value.value_or(QVariant());
}

inline bool WaitForDocument(CDHtmlDialog& dialog) {
    return WaitUntil([&] { return dialog.IsDocumentLoaded(); });
}

// The centre of the element `id` (by id, else by name) in the view, std::nullopt when missing.
inline std::optional<QPoint> ElementCentre(CDHtmlDialog& dialog, const QString& id) {
    const QVariant box = Js(dialog, QStringLiteral("(function (id) { var e = "
                                                   "document.getElementById(id) || "
                                                   "document.getElementsByName(id)[0]; if (!e) "
                                                   "return null; var r = "
                                                   "e.getBoundingClientRect(); return [r.left + "
                                                   "r.width / 2, r.top + r.height / 2]; })('%1')")
                                        .arg(id));
    const QVariantList xy = box.toList();
    if (xy.size() != 2)
        return std::nullopt;
    return QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
}

// A real left click on the element, as the user's pointer gives it.
inline bool ClickElement(CDHtmlDialog& dialog, const QString& id) {
    const auto centre = ElementCentre(dialog, id);
    if (!centre)
        return false;
    QWidget* surface = dialog.View()->focusProxy();
    if (!surface)
        return false;
    QTest::mouseMove(surface, *centre);
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, *centre);
    return true;
}

// Clicks into the element and types `text` after selecting what it holds.
inline bool TypeInto(CDHtmlDialog& dialog, const QString& id, const QString& text) {
    if (!ClickElement(dialog, id))
        return false;
    if (!WaitUntil([&] {
            return Js(dialog, QStringLiteral("document.activeElement && "
                                             "document.activeElement.id"))
                       .toString() == id;
        }))
        return false;
    QWidget* surface = dialog.View()->focusProxy();
    QTest::keyClick(surface, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(surface, Qt::Key_Delete);
    QTest::keyClicks(surface, text);
    return WaitUntil([&] {
        return Js(dialog, QStringLiteral("document.getElementById('%1').value").arg(id))
                   .toString() == text;
    });
}

// The shell's opener of a test: a script in the test's folder, named by ORVIX_OPEN_COMMAND, that
// keeps what it is asked to open, a line each.
class RecordingOpener {
  public:
    void Install(const std::filesystem::path& dir, orvix_testing::EnvironmentOverrides& env) {
        m_record = dir / "opened.txt";
        const auto opener = dir / "opener.sh";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_record.string()
                              << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        env.set("ORVIX_OPEN_COMMAND", opener.string());
    }
    std::vector<std::string> Opened() const {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

  private:
    std::filesystem::path m_record;
};

// A picture of the whole screen into the test's output folder; its path is printed.
inline void SaveScreenshot(const std::string& name) {
    const char* display = std::getenv("DISPLAY");
    const auto file = std::filesystem::path(ORVIX_TEST_OUTPUT_DIR) / (name + ".png");
    // The engine paints a moment after the page has its values.
    WaitUntil([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_TRUE(orvix_testing::gui::screenshot(display ? display : "", file)) << file;
    std::fprintf(stderr, "screenshot: %s\n", file.c_str());
}

} // namespace htmltest
