// The HTTP of the live view: the head of one request as read off a connection, the route it
// takes, and the head of an answer.
//
// A request head keeps the request line and the Host field, and counts the other fields
// without storing them: with the size limit that the parser enforces before it looks at a
// field, a connection's memory is its read buffer and these few strings, whatever it sends.
// A request body is never read.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <string>

namespace vexa::scan::live {

// The request line and headers together, and the header fields of one request, at most.
constexpr std::size_t kMaxHeaderBytes = 8192;
constexpr int kMaxHeaderFields = 64;

class RequestHead : public boost::beast::http::basic_parser<true> {
public:
    RequestHead() { header_limit(kMaxHeaderBytes); }

    std::string method, target, host;
    bool hasHost = false;
    int fields = 0;

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using verb = boost::beast::http::verb;
    using field = boost::beast::http::field;
    void on_request_impl(verb, string_view method, string_view target, int, error_code &) override;
    void on_response_impl(int, string_view, int, error_code &) override {}
    void on_field_impl(field name, string_view, string_view value, error_code &ec) override;
    void on_header_impl(error_code &) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t> &, error_code &) override {}
    std::size_t on_body_impl(string_view body, error_code &) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code &) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code &) override { return body.size(); }
    void on_finish_impl(error_code &) override {}
};

// What a request gets: the page, the event stream, or a refusal with its status and reason.
struct Route {
    enum Resource { kRefused, kPage, kEvents } resource = kRefused;
    bool headOnly = false;  // HEAD: the page's head without its body
    int status = 200;
    std::string why;              // the refusal's text
    const char *allow = nullptr;  // the methods a 405 names
};

// The route of a complete head. `loopback`: the server listens on a loopback address, and
// answers only requests that name one in their Host field (a page of another site that had
// its name point here cannot read the scan).
Route RouteOf(const RequestHead &head, bool loopback);
// The refusal of a head the parser rejected with `error`; `lineEnded`: the end of the request
// line arrived (a head too large without one has a request target too long).
Route RefusalOf(const boost::beast::error_code &error, bool lineEnded);
Route Refusal(int status, std::string why, const char *allow = nullptr);

// The head of an answer of `status` with a body of `type` (empty: none) and `length` bytes
// (-1: until the connection closes). Every answer ends its connection.
std::string AnswerHead(int status, const char *type, long long length, const char *allow = nullptr);
// The head and the text of a refusal, as one answer.
std::string RefusalAnswer(const Route &route);

}  // namespace vexa::scan::live
