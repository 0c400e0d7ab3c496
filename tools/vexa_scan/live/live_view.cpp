// The live view's server, on cpp-httplib. The library parses requests and runs connections on
// a pool of its threads; every request passes the gate below before any handler sees it.
#include "live_view.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace vexa::scan::live {

// The page, compiled in from page.html.
extern const char kLivePage[];
extern const std::size_t kLivePageSize;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 8;                                 // connections served at once
constexpr std::size_t kMaxHeaderBytes = 16384;              // request line and headers together
constexpr auto kInterval = std::chrono::milliseconds(200);  // at most five batches a second
constexpr auto kPing = std::chrono::seconds(2);             // a comment line to an idle page: a closed one ends

// The listening socket of httplib's server, for the address it took.
class HttpServer : public httplib::Server {
public:
    bool localAddress(sockaddr_storage &address) const {
        socklen_t size = sizeof address;
        return getsockname(svr_sock_, reinterpret_cast<sockaddr *>(&address), &size) == 0;
    }
};

bool ParseAddress(const std::string &text, std::string &host, int &port, std::string &error) {
    std::string portText = text;
    host = "127.0.0.1";
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "'" + text + "' is no [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (std::size_t colon = text.find(':'); colon != std::string::npos) {
        if (text.find(':', colon + 1) != std::string::npos) {
            error = "'" + text + "': write an IPv6 address in brackets, as [::1]:8080";
            return false;
        }
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    if (host.empty()) {
        error = "'" + text + "' names no host before the port";
        return false;
    }
    if (portText.empty() || portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(portText) > 65535) {
        error = "'" + portText + "' is no port number from 0 to 65535";
        return false;
    }
    port = std::stoi(portText);
    return true;
}

// The host part of a Host header, lower case, brackets kept.
std::string HostName(const std::string &header) {
    std::string h = header;
    if (!h.empty() && h[0] == '[') {
        h = h.substr(0, h.find(']') == std::string::npos ? h.size() : h.find(']') + 1);
    } else {
        h = h.substr(0, h.find(':'));
    }
    for (char &c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

bool LoopbackName(const std::string &name) {
    in_addr a{};
    if (name == "localhost" || name == "[::1]") return true;
    return inet_pton(AF_INET, name.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

httplib::Server::HandlerResponse Refuse(httplib::Response &res, int status, const std::string &why,
                                        const char *allow = nullptr) {
    res.status = status;
    if (allow != nullptr) res.set_header("Allow", allow);
    if (status == 503) res.set_header("Retry-After", "5");
    res.set_content(why + "\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

struct LiveView::Server {
    HttpServer http;
    std::thread thread;
    bool loopback = true;
    std::atomic<int> pages{0};             // streams open now
    std::atomic<std::uint64_t> opened{0};  // streams opened so far
    std::mutex mutex;                      // with `wake`: ends the streams' pauses early
    std::condition_variable wake;
    bool closing = false;

    // Waits until `due`; false when the server is closing.
    bool pause(Clock::time_point due) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_until(lock, due, [this] { return closing; });
        return !closing;
    }
};

LiveView::LiveView(bool replay) : replay_(replay) {}

LiveView::~LiveView() {
    if (!server_) return;
    {
        std::lock_guard<std::mutex> lock(server_->mutex);
        server_->closing = true;
    }
    server_->wake.notify_all();
    server_->http.stop();
    if (server_->thread.joinable()) server_->thread.join();
}

bool LiveView::Available() { return true; }

std::string LiveView::Start(const std::string &address, std::FILE *messages) {
    std::string host, error;
    int port = 0;
    if (!ParseAddress(address, host, port, error)) return error;
    // A page that went away must end its stream with a write error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    auto server = std::make_unique<Server>();
    Server *s = server.get();
    HttpServer &http = s->http;
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    // One request per connection: a connection never waits in a worker for a next request,
    // and an unread request body can never be taken for one.
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(0);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy",
                               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                               "connect-src 'self'; frame-ancestors 'none'"}});

    http.set_pre_routing_handler([s](const httplib::Request &req, httplib::Response &res) {
        std::size_t bytes = req.method.size() + req.target.size() + req.version.size();
        for (const auto &h : req.headers) bytes += h.first.size() + h.second.size() + 4;
        if (bytes > kMaxHeaderBytes) return Refuse(res, 431, "request headers too large");
        if (s->loopback) {
            if (!req.has_header("Host")) return Refuse(res, 400, "no Host header");
            if (!LoopbackName(HostName(req.get_header_value("Host"))))
                return Refuse(res, 403, "this server answers to its loopback address only");
        }
        bool page = req.path == "/", events = req.path == "/events";
        if (!page && !events) return Refuse(res, 404, "not found: this server has its page at / only");
        if (page && req.method != "GET" && req.method != "HEAD") return Refuse(res, 405, "GET or HEAD", "GET, HEAD");
        if (events && req.method != "GET") return Refuse(res, 405, "GET only", "GET");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kLivePage, kLivePageSize, "text/html; charset=utf-8");
    });

    http.Get("/events", [this, s](const httplib::Request &, httplib::Response &res) {
        if (s->pages.fetch_add(1) >= kMaxPages) {
            s->pages.fetch_sub(1);
            Refuse(res, 503, "too many pages open: close one and reload");
            return;
        }
        s->opened.fetch_add(1);
        auto cursor = std::make_shared<LiveState::Cursor>();
        auto due = std::make_shared<Clock::time_point>();
        auto written = std::make_shared<Clock::time_point>(Clock::now());
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, s, cursor, due, written](std::size_t offset, httplib::DataSink &sink) {
                if (offset == 0) {
                    static const char hello[] = "retry: 3000\n\n";
                    return sink.write(hello, sizeof hello - 1);
                }
                // One batch per call, at most one per interval; the state is read afresh each
                // time, so a page that reads slowly gets thinned batches, never a backlog.
                for (;;) {
                    if (!s->pause(*due)) return false;
                    std::string batch = state_.batch(*cursor);
                    Clock::time_point now = Clock::now();
                    *due = now + kInterval;
                    if (!batch.empty()) {
                        *written = now;
                        batch = "data: " + batch + "\n\n";
                        return sink.write(batch.data(), batch.size());
                    }
                    if (now - *written >= kPing) {
                        *written = now;
                        return sink.write(": ping\n\n", 8);
                    }
                }
            },
            [s](bool) { s->pages.fetch_sub(1); });
    });

    bool bound = port != 0 ? http.bind_to_port(host, port) : (port = http.bind_to_any_port(host)) > 0;
    if (!bound) return "cannot listen on " + address + ": the port is taken, or the address is none of this machine's";
    sockaddr_storage local{};
    char text[INET6_ADDRSTRLEN] = "?";
    if (http.localAddress(local) && local.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(local);
        inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
        s->loopback = IN6_IS_ADDR_LOOPBACK(&a6.sin6_addr) ||
                      (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr) && a6.sin6_addr.s6_addr[12] == 127);
        url_ = "http://[" + std::string(text) + "]:" + std::to_string(port) + "/";
    } else {
        const auto &a4 = reinterpret_cast<const sockaddr_in &>(local);
        inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
        s->loopback = (ntohl(a4.sin_addr.s_addr) >> 24) == 127;
        url_ = "http://" + std::string(text) + ":" + std::to_string(port) + "/";
    }
    server_ = std::move(server);
    server_->thread = std::thread([s] { s->http.listen_after_bind(); });
    // stop() has no effect on a server that has not begun to listen.
    for (int i = 0; i < 5000 && !http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::fprintf(messages, "vexa-scan: live view at %s\n", url_.c_str());
    if (!s->loopback)
        std::fprintf(messages,
                     "vexa-scan: warning: the live view listens on %s, beyond this machine: whoever reaches that "
                     "address and port can watch the scan\n",
                     text);
    std::fflush(messages);
    return {};
}

void LiveView::WaitForPage(const volatile std::sig_atomic_t &stop, std::FILE *messages) {
    if (!server_ || server_->opened.load() > 0) return;
    std::fprintf(messages, "vexa-scan: waiting for a page to open %s\n", url_.c_str());
    std::fflush(messages);
    while (!stop && server_->opened.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void LiveView::Linger(const volatile std::sig_atomic_t &stop, std::FILE *messages) {
    if (!server_) return;
    std::fprintf(messages, "live view: %zu points seen from above, %zu cells of the panorama, at %s (Ctrl-C ends)\n",
                 state_.points(), state_.panoCells(), url_.c_str());
    std::fflush(messages);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace vexa::scan::live
