// The live view of vexa-scan: a small web server that shows the scan in the browser while it is
// taken (the points in 3D as they arrive, the view from above, the panorama, the progress
// figures, at the end the summary) and afterwards until the program is ended.
//
// It serves two things and nothing else: its own page, compiled into the program, at "/" (with
// any query string, which only the page reads: the view it opens with), and
// the stream of server-sent events the page listens to at "/events". No request path ever
// reaches the file system. Other paths get 404, other methods 405, oversized headers 431, a
// foreign Host header on a loopback address 403 (a page of another site that had its name point
// here cannot read the scan), more pages than kMaxPages at once 503. Every connection is
// bounded in size, time and number (live_view.cpp), so that no client can keep another out.
//
// Threads: Start() runs the server on a thread of its own. As an observer of the run it is
// called on the road's thread, and only copies into the bounded state of live_state.h: it never
// waits for a page or a socket. Builds without the live view have the same class, whose Start()
// fails with a message saying so.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "../report.h"
#include "live_state.h"
#include "vexa.h"

namespace vexa::scan::live {

class LiveView : public Observer {
public:
    static constexpr int kMaxPages = 4;

    explicit LiveView(bool replay = false);
    // Stops serving, ending the streams of open pages. When the scan has ended (also when it
    // was interrupted), first gives every open page a moment (kFinalGrace in live_view.cpp)
    // to be sent the final summary.
    ~LiveView() override;
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // Whether this build has the live view at all.
    static bool Available();

    // Why Start() failed; `usage`: for the address given (not an address and port, or none of
    // this machine's), else for the machine (the port is taken).
    struct Failure {
        std::string what;
        bool usage = false;
    };
    // Listens on "[HOST:]PORT" (HOST 127.0.0.1 when left out, "[ADDR]" for IPv6; PORT 0 for a
    // free one) and tells `messages` the page's address (a note), with a warning when the
    // address reaches beyond this machine. Nothing on success.
    std::optional<Failure> Start(const std::string &address, Observer &messages);
    // Waits until a page listens to the stream, or until `stop` is set.
    void WaitForPage(const volatile std::sig_atomic_t &stop, Observer &messages);
    // After the run: tells what the page shows (an afterword) and serves on until `stop` is set.
    void Linger(const volatile std::sig_atomic_t &stop, Observer &messages);

    const std::string &url() const { return url_; }

    // The run, as the road reports it.
    void stepBegun(const std::string &what) override { state_.stepBegun(what); }
    void stepEnded(const std::string &result) override { state_.stepEnded(result); }
    void note(const std::string &text) override { state_.note(text); }
    void calValue(std::int32_t value) override { calValue_ = value; }
    void acquisitionBegun(std::uint64_t target) override {
        state_.begin(replay_ ? "replay" : "scan", target, calValue_);
    }
    void samples(const ProcessedSample *s, const SamplePoint *points, std::size_t count, const Tally &t,
                 bool) override {
        state_.add(s, points, count, t.samples, t.valid, t.warnings, t.overflows);
    }
    void summary(const Summary &s) override { state_.finish(s); }

private:
    struct Server;
    bool replay_;
    std::int32_t calValue_ = 0;
    LiveState state_;
    std::unique_ptr<Server> server_;
    std::string url_;
};

}  // namespace vexa::scan::live
