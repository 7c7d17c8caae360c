#include "app/web/http_session.h"

#include "curl_easy.h"

#include <algorithm>
#include <cstdlib>

namespace orvix::web {

std::optional<SplitUrl> split_url(platform::TextView url) {
    const auto slashes = url.find(u"//");
    if (slashes == platform::TextView::npos)
        return std::nullopt;
    const auto host_start = slashes + 2;
    const auto slash = url.find(u'/', host_start);
    if (slash == platform::TextView::npos)
        return std::nullopt;
    SplitUrl split;
    split.host = platform::utf16_to_utf8(url.substr(host_start, slash - host_start));
    split.object = platform::utf16_to_utf8(url.substr(slash));
    // TLS when the scheme (the text before the "//") is https, in any case.
    const platform::TextView scheme = url.substr(0, slashes);
    static constexpr platform::TextView https = u"https:";
    split.secure =
        scheme.size() == https.size() &&
        std::equal(scheme.begin(), scheme.end(), https.begin(), [](char16_t a, char16_t b) {
            return (a >= u'A' && a <= u'Z' ? a + 32 : a) == b;
        });
    return split;
}

platform::Text provider_page_url(platform::TextView controlServer, platform::TextView path,
                                 PageScheme scheme) {
    const auto split = split_url(controlServer);
    const bool known = split && !split->host.empty();
    const bool secure = scheme == PageScheme::AsControlServer && (!known || split->secure);
    platform::Text host =
        known ? platform::utf8_to_utf16(split->host) : platform::Text(kProviderSite);
    if (known && scheme == PageScheme::Plain && split->secure) {
        // A port written for a TLS server does not serve plain requests. The end of the host is
        // its port only after the closing bracket of an IPv6 literal.
        const auto colon = host.rfind(u':');
        const auto bracket = host.rfind(u']');
        if (colon != platform::Text::npos && (bracket == platform::Text::npos || colon > bracket))
            host.resize(colon);
    }
    return platform::Text(secure ? u"https://" : u"http://") + host + platform::Text(path);
}

std::string request_url(const SplitUrl& split) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view unsafe = "\"#<>\\^`{|}";
    std::string out = split.secure ? "https://" : "http://";
    out += split.host;
    for (const unsigned char c : split.object) {
        if (c <= 0x20 || c >= 0x7F || unsafe.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- CurlEasy ---------------------------------------------------------------------------------

CurlEasy::CurlEasy() {
    if (!lib_.loaded()) {
        init_error_ = lib_.error();
        return;
    }
    handle_ = lib_->easy_init();
    if (!handle_)
        init_error_ = "the HTTP library gave no handle";
}

CurlEasy::~CurlEasy() {
    if (handle_)
        lib_->easy_cleanup(handle_);
    if (headers_)
        lib_->slist_free_all(headers_);
}

namespace {

struct UrlParts {
    explicit UrlParts(const CurlLibrary& library) : lib(library), u(lib->url()) {}
    ~UrlParts() { lib->url_cleanup(u); }
    UrlParts(const UrlParts&) = delete;
    UrlParts& operator=(const UrlParts&) = delete;
    CURLUcode set(const std::string& url) const {
        return lib->url_set(u, CURLUPART_URL, url.c_str(), 0);
    }
    std::string part(CURLUPart which, unsigned int flags = 0) const {
        char* value = nullptr;
        std::string out;
        if (u && lib->url_get(u, which, &value, flags) == CURLUE_OK && value)
            out = value;
        lib->free(value);
        return out;
    }
    const CurlLibrary& lib;
    CURLU* u;
};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

} // namespace

void CurlEasy::apply_common(const HttpTimeouts& timeouts, const std::string& agent) {
    setopt(CURLOPT_ERRORBUFFER, error_);
    setopt(CURLOPT_NOSIGNAL, 1L);
    setopt(CURLOPT_USERAGENT, agent.c_str());
    setopt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    // No byte in either direction for `idle` once connected: the transfer is given up (the
    // receive time-out of the system stack). Watched from the progress callback, which the
    // library calls about once a second even when nothing moves.
    idle_ = timeouts.idle;
    setopt(CURLOPT_XFERINFOFUNCTION, &CurlEasy::on_progress);
    setopt(CURLOPT_XFERINFODATA, this);
    setopt(CURLOPT_NOPROGRESS, 0L);
    total_ = timeouts.total;
    setopt(CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by perform(), which keeps them on the first server.
    setopt(CURLOPT_FOLLOWLOCATION, 0L);
    setopt(CURLOPT_HEADERFUNCTION, &CurlEasy::on_header);
    setopt(CURLOPT_HEADERDATA, this);
    setopt(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The object goes out as written: no dot-segment clean-up.
    setopt(CURLOPT_PATH_AS_IS, 1L);
    setopt(CURLOPT_SSL_VERIFYPEER, 0L);
    setopt(CURLOPT_SSL_VERIFYHOST, 0L);
    setopt(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    setopt(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    add_header("Cache-Control: no-cache");
    add_header("Pragma: no-cache");
}

void CurlEasy::verify_server() {
    setopt(CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(CURLOPT_SSL_VERIFYHOST, 2L);
    setopt(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    setopt(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (const char* file = std::getenv("ORVIX_CA_FILE"); file && *file) {
        // These authorities instead of the system's.
        setopt(CURLOPT_CAINFO, file);
        setopt(CURLOPT_CAPATH, nullptr);
        setopt(CURLOPT_PROXY_CAINFO, file);
        setopt(CURLOPT_PROXY_CAPATH, nullptr);
    }
}

void CurlEasy::set_url(const std::string& url) {
    url_ = url;
    setopt(CURLOPT_URL, url_.c_str());
}

size_t CurlEasy::on_header(char* ptr, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlEasy*>(user);
    const size_t n = size * count;
    const std::string_view line(ptr, n);
    if (line.starts_with("HTTP/")) {
        self->location_.clear(); // a new response
    } else if (line.size() > 9 && lower(std::string(line.substr(0, 9))) == "location:") {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        self->location_ = value;
    }
    return self->user_header_ ? self->user_header_(ptr, size, count, self->user_header_data_) : n;
}

std::string CurlEasy::same_origin_redirect() const {
    if (location_.empty())
        return {};
    UrlParts from(lib_);
    UrlParts to(lib_);
    if (!from.u || !to.u || from.set(url_) != CURLUE_OK || to.set(url_) != CURLUE_OK ||
        to.set(location_) != CURLUE_OK)
        return {};
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        const unsigned int flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (lower(from.part(part, flags)) != lower(to.part(part, flags)))
            return {};
    }
    // No user name or password travels to the new address unless it was in the first one.
    if (to.part(CURLUPART_USER) != from.part(CURLUPART_USER) ||
        to.part(CURLUPART_PASSWORD) != from.part(CURLUPART_PASSWORD))
        return {};
    return to.part(CURLUPART_URL);
}

void CurlEasy::add_header(const char* line) {
    headers_ = lib_->slist_append(headers_, line);
}

int CurlEasy::on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<CurlEasy*>(user);
    if (self->cancel_ && *self->cancel_) {
        self->cancelled_ = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    self->getinfo(CURLINFO_PRETRANSFER_TIME_T, &connected);
    if (connected == 0 || dlnow != self->last_dl_ || ulnow != self->last_ul_) {
        // Still connecting (the connect time-out covers that), or data moved.
        self->last_dl_ = dlnow;
        self->last_ul_ = ulnow;
        self->last_activity_ = now;
        return 0;
    }
    if (self->idle_.count() > 0 && now - self->last_activity_ >= self->idle_) {
        self->idle_expired_ = true;
        return 1;
    }
    return 0;
}

CURLcode CurlEasy::perform() {
    if (!handle_)
        return CURLE_FAILED_INIT;
    setopt(CURLOPT_HTTPHEADER, headers_);
    fixed_message_.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int redirects = 0;; ++redirects) {
        if (total_.count() > 0) {
            const auto left = total_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start);
            if (left.count() <= 0) {
                fixed_message_ =
                    "Operation timed out after " + std::to_string(total_.count()) + " milliseconds";
                return CURLE_OPERATION_TIMEDOUT;
            }
            setopt(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        error_[0] = '\0';
        idle_expired_ = false;
        cancelled_ = false;
        location_.clear();
        last_dl_ = last_ul_ = -1;
        last_activity_ = std::chrono::steady_clock::now();
        const CURLcode rc = lib_->easy_perform(handle_);
        // A redirect answer ends the transfer early when the caller refuses its body.
        if ((rc != CURLE_OK && rc != CURLE_WRITE_ERROR) || cancelled_ ||
            !is_redirect(response_code()))
            return rc;
        const std::string next = same_origin_redirect();
        if (next.empty())
            return rc; // elsewhere, or nowhere: the redirect itself is the answer
        if (redirects == kMaxRedirects) {
            fixed_message_ = "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
            return CURLE_TOO_MANY_REDIRECTS;
        }
        set_url(next);
    }
}

const char* CurlEasy::error_message(CURLcode rc) {
    if (idle_expired_) {
        fixed_message_ =
            "Operation timed out: no data for " + std::to_string(idle_.count()) + " milliseconds";
        return fixed_message_.c_str();
    }
    if (cancelled_)
        return "Cancelled";
    if (!fixed_message_.empty())
        return fixed_message_.c_str();
    if (error_[0])
        return error_;
    if (!init_error_.empty())
        return init_error_.c_str();
    return lib_->easy_strerror(rc);
}

long CurlEasy::response_code() const {
    long code = 0;
    if (handle_)
        getinfo(CURLINFO_RESPONSE_CODE, &code);
    return code;
}

} // namespace orvix::web
