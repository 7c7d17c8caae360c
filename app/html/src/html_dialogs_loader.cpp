#include "app/html/html_dialogs_loader.h"

#include "platform/debug_output.h"
#include "platform/module.h"
#include "platform/process.h"

#include <QGuiApplication>
#include <QOpenGLContext>

#include <memory>

// Qt's process-wide OpenGL context that others share with; the browser engine needs one and
// makes its own only when it is loaded before the application object.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {

QOpenGLContext* g_pShareContext = nullptr;

void DeleteShareContext() {
    if (QOpenGLContext::globalShareContext() == g_pShareContext)
        qt_gl_set_global_share_context(nullptr);
    delete std::exchange(g_pShareContext, nullptr);
}

// Made here, when the first dialog opens, rather than by the application at its start (which
// Qt::AA_ShareOpenGLContexts would do): an OpenGL context costs the idle tray tens of megabytes.
void EnsureShareContext() {
    if (QOpenGLContext::globalShareContext())
        return;
    g_pShareContext = new QOpenGLContext();
    g_pShareContext->setFormat(QSurfaceFormat::defaultFormat());
    // Without OpenGL the engine draws in software; the context is still what it asks for.
    g_pShareContext->create();
    qt_gl_set_global_share_context(g_pShareContext);
    qAddPostRoutine(DeleteShareContext);
}

// The browser engine refuses to run its sandbox as the system account and ends the whole
// process instead, tray and all. Unless the sandbox was switched off on purpose, the dialogs then
// stay closed and say why.
bool EngineMayStart(std::string& reason) {
    if (!platform::runs_as_system_account() ||
        qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
        qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        return true;
    reason = "the browser engine does not run as the system account with its sandbox "
             "(QTWEBENGINE_DISABLE_SANDBOX=1 runs it without)";
    return false;
}

} // namespace

IHtmlDialogs* LoadHtmlDialogs(const std::filesystem::path& folder) {
    static IHtmlDialogs* dialogs = nullptr;
    static bool tried = false;
    if (dialogs || tried)
        return dialogs;
    tried = true;
    std::string reason;
    if (!EngineMayStart(reason)) {
        platform::debug_output(u"orvixapp: the HTML dialogs do not load: " +
                               platform::utf8_to_utf16(reason) + u"\n");
        return nullptr;
    }
    EnsureShareContext();
    platform::Module library = platform::Module::load(
        folder / platform::module_file_name(kHtmlDialogsLibrary), nullptr, &reason);
    const auto entry = library.loaded()
                           ? reinterpret_cast<HtmlDialogsEntry>(library.symbol(kHtmlDialogsEntry))
                           : nullptr;
    if (!entry) {
        platform::debug_output(u"orvixapp: the HTML dialogs do not load: " +
                               platform::utf8_to_utf16(reason) + u"\n");
        return nullptr;
    }
    // Kept for the life of the process (see the header): never unloaded.
    static const platform::Module* const kept = new platform::Module(std::move(library));
    (void)kept;
    dialogs = entry();
    return dialogs;
}
