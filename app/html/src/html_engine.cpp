#include "app/html/html_engine.h"

#include "app/html/page_location.h"
#include "app/qt/qt_text.h"
#include "platform/fs.h"
#include "platform/module.h"

#include <QAbstractEventDispatcher>
#include <QBuffer>
#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

using orvix::qt::Q;
using orvix::qt::T;

namespace {

std::unique_ptr<CHtmlEngine>& Engine() {
    static std::unique_ptr<CHtmlEngine> engine;
    return engine;
}

// Serves "res://<module>/<n>" and "res://<module>/<KIND>/<n>" from the resource source. Only
// the module that supplies resources is served: a page cannot make the program load a library.
class ResourceSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != QByteArrayLiteral("GET")) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const auto ref = ParseResourcePath(T(job->requestUrl().path(QUrl::FullyDecoded)),
                                           CHtmlEngine::ResourceSourcePath());
        const auto data = ref ? platform::load_resource(ref->kind.c_str(), ref->id) : std::nullopt;
        if (!data) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job owns the buffer; it goes with the job.
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(data->data(), static_cast<qsizetype>(data->size())));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(ResourceContentType(ref->kind)), buffer);
    }
};

} // namespace

void CHtmlEngine::RegisterScheme() {
    if (!QWebEngineUrlScheme::schemeByName(kResourceScheme).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(kResourceScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local: pages from the network can neither load nor open these resources.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

CHtmlEngine& CHtmlEngine::Get() {
    auto& engine = Engine();
    if (!engine) {
        engine.reset(new CHtmlEngine());
        // The engine goes with the application object at the latest, while Qt still runs.
        static bool cleanup = false;
        if (!std::exchange(cleanup, true))
            qAddPostRoutine([] { CHtmlEngine::Shutdown(); });
    }
    return *engine;
}

bool CHtmlEngine::Exists() {
    return Engine() != nullptr;
}

void CHtmlEngine::Shutdown() {
    Engine().reset();
}

CHtmlEngine::CHtmlEngine() {
    RegisterScheme();
    // Off the record: nothing of the pages (cache, cookies, storage) is written to disk.
    m_pProfile = new QWebEngineProfile();
    m_pProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_pProfile->setSpellCheckEnabled(false);
    auto* handler = new ResourceSchemeHandler(m_pProfile);
    m_pProfile->installUrlSchemeHandler(kResourceScheme, handler);
    m_pSchemeHandler = handler;
    // The engine schedules its work as posted timer events. An event loop entered from inside
    // the delivery of a posted event (a handler's modal box, a wait for the page) does not get
    // to them by itself, and the pages would stand still; so they are delivered before the
    // thread goes to sleep, at any depth.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     m_pProfile,
                     [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::Timer); });
}

CHtmlEngine::~CHtmlEngine() {
    if (m_pProfile)
        m_pProfile->removeAllUrlSchemeHandlers();
    delete m_pProfile;
}

std::filesystem::path CHtmlEngine::ResourceSourcePath() {
    if (const auto module = platform::resource_module())
        return module->path();
    const QString program = QCoreApplication::applicationFilePath();
    return program.isEmpty() ? std::filesystem::path() : platform::to_path(T(program));
}

QUrl CHtmlEngine::ToUrl(platform::TextView url) {
    const platform::TextView prefix = u"res://";
    if (url.substr(0, prefix.size()) != prefix)
        return QUrl(Q(url));
    // The path of a file may hold anything a URL gives a meaning to ('#', '?', '%', blanks).
    const QByteArray path =
        QUrl::toPercentEncoding(Q(url.substr(prefix.size())), QByteArrayLiteral("/"));
    return QUrl(QStringLiteral("res://") + QString::fromLatin1(path), QUrl::StrictMode);
}
