// The live view of vexa-scan: a small web server that shows the scan in the browser while it is
// taken (the view from above filling in, the panorama, the progress figures, at the end the
// summary) and afterwards until the program is ended.
//
// It serves two things and nothing else: its own page, compiled into the program, at "/", and
// the stream of server-sent events the page listens to at "/events". No request path ever
// reaches the file system. Other paths get 404, other methods 405, oversized headers 431, a
// foreign Host header on a loopback address 403 (a page of another site that had its name point
// here cannot read the scan), more pages than kMaxPages at once 503.
//
// Threads: Start() runs the server on threads of its own. The acquisition thread calls begin(),
// add() and finish(), which only copy into the bounded state of live_state.h and never wait for
// a page or a socket. Builds without the HTTP library have the same class, whose Start() fails
// with a message saying so.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "live_state.h"
#include "vexa.h"

namespace vexa::scan::live {

class LiveView {
public:
    static constexpr int kMaxPages = 4;

    LiveView();
    ~LiveView();  // stops serving, ending the streams of open pages
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // Whether this build has the live view at all.
    static bool Available();

    // Listens on "[HOST:]PORT" (HOST 127.0.0.1 when left out, "[ADDR]" for IPv6; PORT 0 for a
    // free one) and prints the page's address to `messages`, with a warning when the address
    // reaches beyond this machine. Empty on success, else what went wrong.
    std::string Start(const std::string &address, std::FILE *messages);
    // Waits until a page listens to the stream, or until `stop` is set.
    void WaitForPage(const volatile std::sig_atomic_t &stop, std::FILE *messages);

    void Begin(const char *source, std::uint64_t target, std::int32_t calValue) {
        state_.begin(source, target, calValue);
    }
    void Add(const ProcessedSample *samples, std::size_t count, std::uint64_t tallied, std::uint64_t valid,
             std::uint64_t warnings, std::uint64_t overflows) {
        state_.add(samples, count, tallied, valid, warnings, overflows);
    }
    void Finish(const Summary &summary) { state_.finish(summary); }

    // After the scan: tells what the page shows and serves on until `stop` is set.
    void Linger(const volatile std::sig_atomic_t &stop, std::FILE *messages);

    const std::string &url() const { return url_; }

private:
    struct Server;
    LiveState state_;
    std::unique_ptr<Server> server_;
    std::string url_;
};

}  // namespace vexa::scan::live
