#include "page_script_object.h"

#include "app/html/dhtml_dialog.h"
#include "app/qt/qt_text.h"
#include "platform/com_object.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QVariantMap>

#include <vector>

using orvix::qt::Q;

using platform::DISPID;
using platform::HRESULT;
using platform::Text;

namespace {

// The object's document is gone (RPC_E_DISCONNECTED).
constexpr HRESULT kDisconnected = platform::make_hresult(0x80010108);
// The page did not answer in time.
constexpr HRESULT kNoAnswer = platform::hresult_from_system(ERROR_TIMEOUT);
constexpr DISPID kFirstDispid = 1000;

QString JsonString(const QString& text) {
    const QByteArray array =
        QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact); // ["..."]
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

class CPageScriptObject final : public platform::ComObject<CPageScriptObject, platform::IDispatch> {
  public:
    CPageScriptObject(CDHtmlDialog* dialog, std::uint64_t document)
        : m_dialog(dialog), m_nDocument(document) {}

    HRESULT GetTypeInfoCount(platform::UINT* count) override {
        if (!count)
            return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(platform::UINT, platform::LCID, platform::ITypeInfo** info) override {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }

    HRESULT GetIDsOfNames(REFIID iid, platform::LPOLESTR* names, platform::UINT count,
                          platform::LCID, DISPID* ids) override {
        if (iid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        // Only the member's own name: there are no named arguments.
        for (platform::UINT i = 1; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        ids[0] = DISPID_UNKNOWN;
        const Text name(platform::bstr_view(names[0]));
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == name) {
                ids[0] = kFirstDispid + static_cast<DISPID>(i);
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        CDHtmlDialog* dialog = Dialog();
        if (!dialog)
            return kDisconnected;
        const auto defined =
            dialog->RunScript(QStringLiteral("(%1 in window)").arg(JsonString(Q(name))), true);
        if (!defined)
            return Dialog() ? kNoAnswer : kDisconnected;
        if (!defined->toBool())
            return DISP_E_UNKNOWNNAME;
        m_names.push_back(name);
        ids[0] = kFirstDispid + static_cast<DISPID>(m_names.size() - 1);
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID member, REFIID iid, platform::LCID, platform::WORD flags,
                   platform::DISPPARAMS* params, platform::VARIANT* result,
                   platform::EXCEPINFO* excep, platform::UINT* argError) override {
        if (iid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        const auto index = static_cast<std::size_t>(member - kFirstDispid);
        if (member < kFirstDispid || index >= m_names.size())
            return DISP_E_MEMBERNOTFOUND;
        if (!(flags & DISPATCH_METHOD))
            return DISP_E_MEMBERNOTFOUND;
        if (!params)
            return E_INVALIDARG;
        if (params->cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        // The arguments come last first; the page function takes them first first.
        QJsonArray args;
        for (platform::UINT i = params->cArgs; i-- > 0;) {
            platform::Variant text;
            if (platform::failed(
                    platform::VariantChangeType(&text, &params->rgvarg[i], 0, platform::VT_BSTR))) {
                if (argError)
                    *argError = i;
                return DISP_E_TYPEMISMATCH;
            }
            args.append(Q(platform::bstr_view(text.bstrVal)));
        }
        CDHtmlDialog* dialog = Dialog();
        if (!dialog)
            return kDisconnected;
        const QString script =
            QStringLiteral(R"JS((function (name, args) {
    var f = window[name];
    if (typeof f !== 'function')
        return { kind: 'member' };
    try {
        var r = f.apply(window, args);
        var t = typeof r;
        return { kind: 'ok', type: t,
                 value: (t === 'string' || t === 'number' || t === 'boolean') ? r : null };
    } catch (e) {
        return { kind: 'exception', message: String(e && e.message !== undefined ? e.message : e) };
    }
})(%1, %2))JS")
                .arg(JsonString(Q(m_names[index])),
                     QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)));
        const auto answer = dialog->RunScript(script, true);
        if (!answer)
            return Dialog() ? kNoAnswer : kDisconnected;
        const QVariantMap outcome = answer->toMap();
        const QString kind = outcome.value(QStringLiteral("kind")).toString();
        if (kind == QStringLiteral("member"))
            return DISP_E_MEMBERNOTFOUND;
        if (kind == QStringLiteral("exception")) {
            if (excep) {
                platform::clear_excepinfo(excep);
                excep->bstrSource = platform::alloc_bstr(u"JavaScript");
                const QString message = outcome.value(QStringLiteral("message")).toString();
                excep->bstrDescription = platform::alloc_bstr(
                    std::u16string_view(reinterpret_cast<const char16_t*>(message.utf16()),
                                        static_cast<std::size_t>(message.size())));
                excep->scode = DISP_E_EXCEPTION;
            }
            return DISP_E_EXCEPTION;
        }
        if (kind != QStringLiteral("ok"))
            return E_UNEXPECTED;
        if (result) {
            // A variant of a type the runtime does not know owns nothing it could free.
            static_cast<void>(platform::VariantClear(result));
            const QString type = outcome.value(QStringLiteral("type")).toString();
            const QVariant value = outcome.value(QStringLiteral("value"));
            if (type == QStringLiteral("string")) {
                const QString text = value.toString();
                result->vt = platform::VT_BSTR;
                result->bstrVal = platform::alloc_bstr(
                    std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                        static_cast<std::size_t>(text.size())));
            } else if (type == QStringLiteral("boolean")) {
                result->vt = platform::VT_BOOL;
                result->boolVal = platform::to_variant_bool(value.toBool());
            } else if (type == QStringLiteral("number")) {
                // A whole number in range as an integer; any other number stays empty.
                const double number = value.toDouble();
                if (number >= -2147483648.0 && number <= 2147483647.0 &&
                    number == static_cast<double>(static_cast<platform::LONG>(number))) {
                    result->vt = platform::VT_I4;
                    result->lVal = static_cast<platform::LONG>(number);
                }
            }
        }
        return S_OK;
    }

  private:
    // The dialog while it still shows this object's document.
    CDHtmlDialog* Dialog() const {
        CDHtmlDialog* dialog = m_dialog.data();
        if (!dialog || dialog->DocumentNumber() != m_nDocument || !dialog->IsDocumentLoaded())
            return nullptr;
        return dialog;
    }

    QPointer<CDHtmlDialog> m_dialog;
    std::uint64_t m_nDocument;
    std::vector<Text> m_names; // dispatch ids: kFirstDispid + index
};

} // namespace

platform::ComPtr<platform::IDispatch> CreatePageScriptObject(CDHtmlDialog* dialog,
                                                             std::uint64_t document) {
    platform::ComPtr<platform::IDispatch> out;
    // Out of memory: no object, as for a dialog without a document.
    static_cast<void>(
        platform::create_com_object<CPageScriptObject>(nullptr, out, dialog, document));
    return out;
}
