#include "app/html/dhtml_dialog.h"

#include "app/html/html_engine.h"
#include "app/html/page_location.h"
#include "app/qt/qt_text.h"
#include "page_bridge.h"
#include "page_script_object.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

using orvix::qt::Q;
using orvix::qt::T;

using platform::Text;
using platform::TextView;

// Why a handler's page read waits for the page in a nested event loop instead of reading a copy
// of the bound values that the page keeps sending over the channel: the page's own script sets
// values without any event (a form check sets "form_valid" before the dialog reads it), and the
// dialogs read, write, call the page's functions and read again inside one handler; only the
// page itself knows its values at that moment. The wait is bounded, takes no user input, and
// while it lasts this dialog's other handlers (clicks, commands) are held back and run after it,
// so no handler runs inside another.

// What the file's helpers may do on a dialog.
class CDHtmlDialogAccess {
  public:
    static void RunDeferred(CDHtmlDialog& dialog) { dialog.RunDeferred(); }
};

namespace {

int g_nPageCallTimeoutMs = 10'000;

// Synchronous page calls in progress on the GUI thread.
int g_nPageCalls = 0;
// Dialogs whose held work waits for the calls to end.
std::vector<QPointer<CDHtmlDialog>>& Held() {
    static std::vector<QPointer<CDHtmlDialog>> held;
    return held;
}

void Hold(CDHtmlDialog* dialog) {
    Held().push_back(dialog);
}

QString Json(const QJsonValue& value) {
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A single value, as a one-element array without its brackets.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Finds an element by id, else by name, in the script of the dialog's own world.
constexpr const char* kFindElement = "function find(id) { return document.getElementById(id) || "
                                     "document.getElementsByName(id)[0] || null; }";

QString KindName(DhtmlKind kind) {
    switch (kind) {
    case DhtmlKind::CheckBox:
        return QStringLiteral("check");
    case DhtmlKind::SelectIndex:
        return QStringLiteral("select");
    case DhtmlKind::ElementText:
    case DhtmlKind::Integer:
        break;
    }
    return QStringLiteral("text");
}

class QtDialogMessages : public IDialogMessages {
  public:
    explicit QtDialogMessages(QWidget* owner) : m_owner(owner) {}
    int MessageBox(TextView text, TextView caption, DialogBoxButtons buttons,
                   DialogBoxIcon icon) override {
        QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
        switch (icon) {
        case DialogBoxIcon::Error:
            boxIcon = QMessageBox::Critical;
            break;
        case DialogBoxIcon::Exclamation:
            boxIcon = QMessageBox::Warning;
            break;
        case DialogBoxIcon::Question:
            boxIcon = QMessageBox::Question;
            break;
        case DialogBoxIcon::Information:
            boxIcon = QMessageBox::Information;
            break;
        case DialogBoxIcon::None:
            break;
        }
        const bool yesNo = buttons == DialogBoxButtons::YesNo;
        QMessageBox box(boxIcon, caption.empty() ? QApplication::applicationName() : Q(caption),
                        Q(text), yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        m_owner && m_owner->isVisible() ? m_owner.data() : nullptr);
        const int answer = box.exec();
        if (!yesNo)
            return IDOK;
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    }

  private:
    QPointer<QWidget> m_owner;
};

// One synchronous page call: counted while it waits; held work runs once the last one ended.
class PageCallScope {
  public:
    PageCallScope() { ++g_nPageCalls; }
    ~PageCallScope() {
        if (--g_nPageCalls > 0)
            return;
        const auto held = std::exchange(Held(), {});
        for (const auto& dialog : held) {
            if (dialog)
                QMetaObject::invokeMethod(
                    dialog.data(), [dialog] { CDHtmlDialogAccess::RunDeferred(*dialog); },
                    Qt::QueuedConnection);
        }
    }
    PageCallScope(const PageCallScope&) = delete;
    PageCallScope& operator=(const PageCallScope&) = delete;
};

} // namespace

// ---- CHtmlElement -------------------------------------------------------------------------------

std::optional<Text> CHtmlElement::GetAttribute(TextView name) const {
    const auto it = m_attributes.find(Text(name));
    if (it == m_attributes.end())
        return std::nullopt;
    return it->second;
}

Text CHtmlElement::GetAttributeText(TextView name) const {
    return GetAttribute(name).value_or(Text());
}

// ---- CDHtmlDialog -----------------------------------------------------------------------------

CDHtmlDialog::CDHtmlDialog(platform::WindowHandle parent, QWidget* owner)
    : QDialog(owner), m_parent(parent) {
    m_pOwnMessages = std::make_unique<QtDialogMessages>(this);
    m_pMessages = m_pOwnMessages.get();
    QPointer<CDHtmlDialog> self(this);
    m_target = platform::Window::create([self](platform::WindowHandle, std::uint32_t message,
                                               std::uintptr_t wParam,
                                               std::intptr_t lParam) -> std::intptr_t {
        if (!self || self->m_bDestroying)
            return 0;
        if (g_nPageCalls > 0) {
            // Inside a page call: handled after it, like every other handler.
            self->Defer([self, message, wParam, lParam] {
                if (self)
                    self->WindowProc(message, wParam, lParam);
            });
            return 0;
        }
        return self->WindowProc(message, wParam, lParam);
    });
}

CDHtmlDialog::~CDHtmlDialog() {
    m_bDestroying = true;
    m_target.destroy();
    // The page goes before its view and the channel it reports to.
    if (m_pView)
        m_pView->setPage(nullptr);
    delete m_pPage;
    m_pPage = nullptr;
}

void CDHtmlDialog::EnsureBrowser() {
    if (m_pView)
        return;
    CHtmlEngine& engine = CHtmlEngine::Get();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pView = new QWebEngineView(this);
    layout->addWidget(m_pView);
    m_pPage = new QWebEnginePage(engine.Profile());
    // No windows of its own: a page's new windows and pop-ups go nowhere.
    m_pView->setPage(m_pPage);
    m_pView->setContextMenuPolicy(Qt::NoContextMenu);
    // Escape leaves the dialog wherever the focus is, also inside the page (which would keep
    // the key to itself). Enter stays with the page: its fields and buttons take it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, this, [this] { reject(); });

    QPointer<CDHtmlDialog> self(this);
    m_pBridge = new CPageBridge(
        [self](double document, const QString& id, const QVariantMap& attributes) {
            if (self)
                self->OnElementClicked(static_cast<std::uint64_t>(document), id, attributes);
        },
        this);
    m_pChannel = new QWebChannel(this);
    m_pChannel->registerObject(QStringLiteral("orvixDialog"), m_pBridge);
    m_pPage->setWebChannel(m_pChannel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("orvix-dialog-bridge"));
    bridge.setSourceCode(PageBridgeScript());
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setRunsOnSubFrames(false);
    m_pPage->scripts().insert(bridge);

    QObject::connect(m_pPage, &QWebEnginePage::loadStarted, this, [this] {
        // Another document: the old one's script object and clicks no longer count.
        m_bDocumentLoaded = false;
        ++m_nDocument;
    });
    QObject::connect(m_pPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        const std::uint64_t document = m_nDocument;
        Defer([this, document, ok] { OnLoadFinished(document, ok); });
    });
}

bool CDHtmlDialog::Create() {
    if (m_bInitialised)
        return true;
    m_bModal = false;
    m_bInitialised = true;
    return OnInitDialog();
}

int CDHtmlDialog::DoModal() {
    m_bModal = true;
    m_bInitialised = true;
    if (!OnInitDialog())
        return IDCANCEL;
    const int result = exec();
    m_bModal = false;
    return result;
}

void CDHtmlDialog::EndDialog(int result) {
    if (m_bModal)
        done(result);
    else
        hide();
}

bool CDHtmlDialog::OnInitDialog() {
    EnsureBrowser();
    return true;
}

void CDHtmlDialog::OnOK() {
    EndDialog(IDOK);
}

void CDHtmlDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDHtmlDialog::DoDataExchange(CDataExchange&) {}

std::vector<DHtmlEventMapEntry> CDHtmlDialog::GetDHtmlEventMap() {
    return {};
}

void CDHtmlDialog::OnNavigateComplete(TextView) {}

void CDHtmlDialog::OnDocumentComplete(TextView) {}

bool CDHtmlDialog::OnCommand(std::uint32_t) {
    return false;
}

std::intptr_t CDHtmlDialog::WindowProc(std::uint32_t message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
    if (message != kWmCommand)
        return 0;
    // A parent that is gone has nobody left to take the command.
    if (!OnCommand(static_cast<std::uint32_t>(wParam & 0xFFFF)) && m_parent != 0)
        static_cast<void>(platform::post_message(m_parent, message, wParam, lParam));
    return 0;
}

bool CDHtmlDialog::PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    return platform::succeeded(platform::post_message(m_target.handle(), message, wParam, lParam));
}

void CDHtmlDialog::reject() {
    // The close box, Escape (also as the browser hands it back): OnCancel decides.
    Defer([this] { OnCancel(); });
}

void CDHtmlDialog::accept() {
    Defer([this] { OnOK(); });
}

void CDHtmlDialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDHtmlDialog::SetMessages(IDialogMessages* messages) {
    m_pMessages = messages ? messages : m_pOwnMessages.get();
}

IDialogMessages& CDHtmlDialog::Messages() {
    return *m_pMessages;
}

int CDHtmlDialog::AfxMessageBox(TextView text, DialogBoxButtons buttons, DialogBoxIcon icon) {
    return m_pMessages->MessageBox(text, {}, buttons, icon);
}

// ---- Deferred work ------------------------------------------------------------------------------

void CDHtmlDialog::Defer(std::function<void()> work) {
    m_deferred.push_back(std::move(work));
    if (m_bDeferredPosted)
        return;
    m_bDeferredPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { RunDeferred(); }, Qt::QueuedConnection);
}

void CDHtmlDialog::RunDeferred() {
    m_bDeferredPosted = false;
    QPointer<CDHtmlDialog> self(this);
    while (self && !m_deferred.empty()) {
        if (g_nPageCalls > 0) {
            // Runs when the page calls have ended.
            Hold(this);
            return;
        }
        auto work = std::move(m_deferred.front());
        m_deferred.pop_front();
        work();
    }
}

// ---- Navigation and the document ----------------------------------------------------------------

bool CDHtmlDialog::LoadFromResource(std::uint32_t id) {
    const auto module = CHtmlEngine::ResourceSourcePath();
    if (module.empty())
        return false;
    Navigate(MakeResourceUrl(module, id));
    return true;
}

void CDHtmlDialog::Navigate(TextView url) {
    EnsureBrowser();
    m_bDocumentLoaded = false;
    m_pPage->load(CHtmlEngine::ToUrl(url));
}

void CDHtmlDialog::OnLoadFinished(std::uint64_t document, bool ok) {
    if (!ok || document != m_nDocument || !m_pPage)
        return;
    m_bDocumentLoaded = true;
    const Text url = T(m_pPage->url().toString());
    OnNavigateComplete(url);
    if (document != m_nDocument)
        return; // the handler navigated elsewhere
    ConnectEvents();
    UpdateData(false);
    OnDocumentComplete(url);
}

void CDHtmlDialog::ConnectEvents() {
    QJsonArray names;
    for (const auto& entry : GetDHtmlEventMap()) {
        if (entry.dispId == kDispidOnClick)
            names.append(Q(entry.name));
    }
    m_pPage->runJavaScript(QStringLiteral("window.orvixBridge && orvixBridge.connect(%1, %2)")
                               .arg(Json(names))
                               .arg(static_cast<double>(m_nDocument), 0, 'f', 0),
                           QWebEngineScript::ApplicationWorld);
}

void CDHtmlDialog::OnElementClicked(std::uint64_t document, const QString& id,
                                    const QVariantMap& attributes) {
    std::map<Text, Text> values;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        values.emplace(T(it.key()), T(it.value().toString()));
    CHtmlElement element(T(id), std::move(values));
    Defer([this, document, element = std::move(element)] {
        if (document != m_nDocument || !m_bDocumentLoaded)
            return; // a click of a document that is gone
        for (const auto& entry : GetDHtmlEventMap()) {
            if (entry.dispId == kDispidOnClick && entry.name == element.GetId() && entry.handler) {
                entry.handler(element);
                return;
            }
        }
    });
}

platform::ComPtr<platform::IDispatch> CDHtmlDialog::GetDocumentScript() {
    if (!m_bDocumentLoaded)
        return {};
    return CreatePageScriptObject(this, m_nDocument);
}

// ---- Page access ------------------------------------------------------------------------------

void CDHtmlDialog::SetPageCallTimeout(std::chrono::milliseconds timeout) {
    g_nPageCallTimeoutMs = static_cast<int>(timeout.count());
}

std::optional<QVariant> CDHtmlDialog::RunScript(const QString& script, bool mainWorld) {
    if (!m_pPage)
        return std::nullopt;
    struct Wait {
        bool done = false;
        QVariant value;
        QPointer<QEventLoop> loop;
    };
    auto wait = std::make_shared<Wait>();
    // The callback may come late, or while the page is destroyed: it only touches `wait`.
    m_pPage->runJavaScript(
        script, mainWorld ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld,
        [wait](const QVariant& value) {
            wait->done = true;
            wait->value = value;
            if (wait->loop)
                wait->loop->quit();
        });
    if (!wait->done) {
        PageCallScope scope;
        QEventLoop loop;
        wait->loop = &loop;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(g_nPageCallTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!wait->done)
        return std::nullopt;
    return wait->value;
}

bool CDHtmlDialog::UpdateData(bool bSaveAndValidate) {
    if (!m_bDocumentLoaded || !m_pPage)
        return true; // no document: nothing is exchanged
    if (!bSaveAndValidate) {
        auto dx = CDataExchange::Write();
        DoDataExchange(dx);
        WritePage(dx.Bindings(), dx.Writes());
        return true;
    }
    auto list = CDataExchange::List();
    DoDataExchange(list);
    const std::uint64_t document = m_nDocument;
    auto page = ReadPage(list.Bindings());
    if (!page || document != m_nDocument)
        return false; // the page did not answer, or went meanwhile: the fields stay as they are
    auto dx = CDataExchange::Read(std::move(*page));
    DoDataExchange(dx);
    if (!dx.Failed())
        return true;
    AfxMessageBox(u"Please enter an integer.", DialogBoxButtons::Ok, DialogBoxIcon::Exclamation);
    FocusElement(dx.FailedId());
    return false;
}

std::optional<std::vector<ElementState>>
CDHtmlDialog::ReadPage(const std::vector<DhtmlBinding>& bindings) {
    QJsonArray wanted;
    for (const auto& binding : bindings)
        wanted.append(QJsonObject{{"id", Q(binding.id)}, {"kind", KindName(binding.kind)}});
    const QString script = QStringLiteral(R"JS((function (wanted) {
    %1
    return wanted.map(function (binding) {
        var element = find(binding.id);
        if (binding.kind === 'check')
            return element && element.tagName === 'INPUT'
                ? { present: true, checked: !!element.checked, indeterminate: !!element.indeterminate }
                : { present: false };
        if (binding.kind === 'select')
            return element && element.tagName === 'SELECT'
                ? { present: true, index: element.selectedIndex } : { present: false };
        return element && ('value' in element)
            ? { present: true, value: String(element.value) } : { present: false };
    });
})(%2))JS")
                               .arg(QLatin1String(kFindElement), Json(wanted));
    const auto value = RunScript(script, false);
    if (!value || value->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList states = value->toList();
    if (states.size() != static_cast<qsizetype>(bindings.size()))
        return std::nullopt;
    std::vector<ElementState> out;
    out.reserve(bindings.size());
    for (const QVariant& item : states) {
        const QVariantMap state = item.toMap();
        ElementState element;
        element.present = state.value(QStringLiteral("present")).toBool();
        element.value = T(state.value(QStringLiteral("value")).toString());
        element.checked = state.value(QStringLiteral("checked")).toBool();
        element.indeterminate = state.value(QStringLiteral("indeterminate")).toBool();
        element.selectedIndex = state.value(QStringLiteral("index"), -1).toInt();
        out.push_back(std::move(element));
    }
    return out;
}

void CDHtmlDialog::WritePage(const std::vector<DhtmlBinding>& bindings,
                             const std::vector<ElementState>& values) {
    QJsonArray items;
    for (std::size_t i = 0; i < bindings.size() && i < values.size(); ++i) {
        items.append(QJsonObject{{"id", Q(bindings[i].id)},
                                 {"kind", KindName(bindings[i].kind)},
                                 {"value", Q(values[i].value)},
                                 {"checked", values[i].checked},
                                 {"indeterminate", values[i].indeterminate},
                                 {"index", values[i].selectedIndex}});
    }
    // Not waited for: the page takes the writes before anything asked of it later.
    m_pPage->runJavaScript(QStringLiteral(R"JS((function (items) {
    %1
    items.forEach(function (item) {
        var element = find(item.id);
        if (!element)
            return;
        if (item.kind === 'check') {
            if (element.tagName === 'INPUT') {
                element.checked = item.checked;
                element.indeterminate = item.indeterminate;
            }
        } else if (item.kind === 'select') {
            if (element.tagName === 'SELECT')
                element.selectedIndex = item.index;
        } else if ('value' in element) {
            element.value = item.value;
        }
    });
})(%2))JS")
                               .arg(QLatin1String(kFindElement), Json(items)),
                           QWebEngineScript::ApplicationWorld);
}

void CDHtmlDialog::FocusElement(TextView id) {
    if (m_pView)
        m_pView->setFocus(Qt::OtherFocusReason);
    m_pPage->runJavaScript(QStringLiteral("(function (id) { %1 var element = find(id); "
                                          "if (element && element.focus) element.focus(); })(%2)")
                               .arg(QLatin1String(kFindElement), Json(Q(id))),
                           QWebEngineScript::ApplicationWorld);
}
