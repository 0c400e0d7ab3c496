// The live view's request heads at their field limit: 64 fields are read, a 65th is refused
// with a 431. (The 8 KiB of a head are the connection's buffer: live_test.py sends heads of
// 8192 and 8193 bytes to the server itself.)
#include "http.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

namespace vexa::scan::live {
namespace {

// A GET of / whose head has `fields` fields, Host first.
std::string Head(int fields) {
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 1; i < fields; ++i) head += "X-" + std::to_string(i) + ": a\r\n";
    return head + "\r\n";
}

// The parser's verdict on one head given whole: no error when it is complete.
boost::beast::error_code Parse(const std::string &text, RequestHead &head) {
    boost::beast::error_code ec;
    head.put(boost::asio::buffer(text), ec);
    return ec;
}

TEST(LiveHttp, The64thFieldIsReadAndThe65thRefused) {
    for (int fields : {kMaxHeaderFields - 1, kMaxHeaderFields, kMaxHeaderFields + 1}) {
        SCOPED_TRACE(fields);
        RequestHead head;
        const boost::beast::error_code ec = Parse(Head(fields), head);
        if (fields <= kMaxHeaderFields) {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(head.fields, fields);
            EXPECT_TRUE(head.hasHost);
            EXPECT_EQ(RouteOf(head, true).resource, Route::kPage);
        } else {
            EXPECT_EQ(ec, boost::beast::http::error::header_limit) << ec.message();
            EXPECT_EQ(RefusalOf(ec, true).status, 431);
        }
    }
    EXPECT_EQ(kMaxHeaderFields, 64);
}

}  // namespace
}  // namespace vexa::scan::live
