/*
 * Collects a request head through the parser's callbacks, chooses a route for it and formats the
 * head of the answer. A head that parsed goes to RouteOf, one that the parser rejected to
 * RefusalOf. Both build their refusals with Refusal, and RefusalAnswer turns such a route into a
 * complete answer. Nothing here touches a socket or keeps state between requests.
 */
#include "http.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>

namespace vexa::scan::live {

namespace http = boost::beast::http;

namespace {

// The headers of every answer: nothing cached, nothing sniffed or referred, and a page that
// runs its own inline script and reads its own stream, never framed.
constexpr const char *kAnswerHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; frame-ancestors 'none'\r\n"
    "Connection: close\r\n";

// The host part of a Host field, lower case, brackets kept.
std::string HostName(const std::string &field) {
    std::string h = field;
    // An IPv6 literal has colons of its own, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]", while "LOCALHOST:80" is cut at the colon and gives "localhost".
    if (!h.empty() && h[0] == '[') {
        std::size_t close = h.find(']');
        h = h.substr(0, close == std::string::npos ? h.size() : close + 1);
    } else {
        h = h.substr(0, h.find(':'));
    }
    for (char &c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

bool LoopbackName(const std::string &name) {
    if (name == "localhost" || name == "[::1]") return true;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address_v4(name, ec);
    return !ec && a.is_loopback();
}

}  // namespace

void RequestHead::on_request_impl(verb, string_view method_, string_view target_, int, error_code &) {
    // Copied, because the views last only as long as the parser's input.
    method.assign(method_.data(), method_.size());
    target.assign(target_.data(), target_.size());
}

void RequestHead::on_field_impl(field name, string_view, string_view value, error_code &ec) {
    // Counts every field, Host included. Setting the error stops the parse, and it is the parser's
    // own size error, so RefusalOf needs no separate case for it.
    if (++fields > kMaxHeaderFields) {
        ec = http::error::header_limit;
        return;
    }
    if (name == field::host) {
        host.assign(value.data(), value.size());
        hasHost = true;
    }
}

Route Refusal(int status, std::string why, const char *allow) {
    Route r;
    r.status = status;
    r.why = std::move(why);
    r.allow = allow;
    return r;
}

Route RouteOf(const RequestHead &head, bool loopback) {
    if (loopback) {
        // The Host check precedes the target's, so a foreign name gets 403 whatever path it asks
        // for.
        if (!head.hasHost) return Refusal(400, "no Host header");
        if (!LoopbackName(HostName(head.host))) return Refusal(403, "this server answers to its loopback address only");
    }
    // The page's address may carry a query (the view it opens with, which only the page reads).
    bool page = head.target == "/" || head.target.rfind("/?", 0) == 0, events = head.target == "/events";
    // "/?a=1" is the page, but "/events" must match exactly: with a query it gets 404.
    if (!page && !events) return Refusal(404, "not found: this server has its page at / only");
    if (page && head.method != "GET" && head.method != "HEAD") return Refusal(405, "GET or HEAD", "GET, HEAD");
    if (events && head.method != "GET") return Refusal(405, "GET only", "GET");
    Route r;
    r.resource = page ? Route::kPage : Route::kEvents;
    // True only for the page, as HEAD on the event stream was refused above.
    r.headOnly = head.method == "HEAD";
    return r;
}

Route RefusalOf(const boost::beast::error_code &error, bool lineEnded) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return lineEnded ? Refusal(431, "request headers too large") : Refusal(414, "request target too long");
    if (error == http::error::body_limit) return Refusal(413, "request body too large");
    return Refusal(400, "bad request");
}

std::string AnswerHead(int status, const char *type, long long length, const char *allow) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    head += kAnswerHeaders;
    if (*type != '\0') head += std::string("Content-Type: ") + type + "\r\n";
    // A length of 0 is still announced; only a negative one leaves the field out.
    if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (allow != nullptr) head += std::string("Allow: ") + allow + "\r\n";
    if (status == 503) head += "Retry-After: 5\r\n";
    return head + "\r\n";
}

std::string RefusalAnswer(const Route &route) {
    // The newline is added before the length is taken: "GET only" is announced as 9 bytes.
    std::string text = route.why + "\n";
    return AnswerHead(route.status, "text/plain; charset=utf-8", static_cast<long long>(text.size()), route.allow) +
           text;
}

}  // namespace vexa::scan::live
