// The live view's server: event-driven, on Boost.Asio, with Boost.Beast's parser for request
// heads (http.h). One thread runs every connection; none ever blocks it, and none can hold
// more than its bounds:
//
//   - a head (request line and fields) of at most kMaxHeaderBytes and kMaxHeaderFields, read
//     into the connection's own buffer of that size; nothing else of a request is kept;
//   - a head that arrives within kRequestTimeout of the connect, with no pause longer than
//     kIdleTimeout: a slow or silent client is dropped after a few seconds;
//   - an answer written within kWriteTimeout; after it, the client's further bytes are read
//     and dropped for at most kLinger (so that the close does not reset the answer away);
//   - at most kMaxConnections open at once (fewer where the process may not open as many
//     descriptors, ConnectionCap): a new one closes the oldest that is waiting for its request
//     (or lingering), so idle connections can never keep a page out; a lingering one is closed
//     without a reset, so that the answer still on its way is not thrown away;
//   - at most kMaxPages event streams; a stream's next batch is taken from the state only once
//     its last one is written (so a slow page gets thinned batches, never a backlog), and a
//     batch not written within kWriteTimeout ends the stream. Once the scan has ended, the
//     rest goes out as fast as the page reads it, so that a page of an interrupted scan has
//     its final summary before the program ends.
//
// One request per connection: every answer ends its connection, so an unread body can never be
// taken for a next request.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <string_view>
#include <thread>

#include "http.h"
#include "live_view.h"

namespace vexa::scan::live {

// The page, compiled in from page.html.
extern const char kLivePage[];
extern const std::size_t kLivePageSize;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr std::size_t kMaxConnections = 256;
// Descriptors left to the rest of the program beside the server's connections: the standard
// streams, the listening socket and the event loop's own, the lookup file, every output and
// its folder.
constexpr std::size_t kSpareDescriptors = 64;
constexpr auto kIdleTimeout = 2s, kRequestTimeout = 5s, kWriteTimeout = 10s, kLinger = 1s;
constexpr std::size_t kLingerBytes = 65536;  // read and dropped after an answer, at most
constexpr auto kTick = 100ms;                // the server's clock: time-outs, the streams' pace
constexpr auto kInterval = 200ms;            // at most five batches a second to a page
constexpr auto kPing = 2s;                   // a comment line to an idle page: a closed one ends
constexpr auto kFinalGrace = 2s;             // for open pages to be sent the final summary

constexpr const char kStreamHello[] = "retry: 3000\n\n";

class Connection;

// The listening socket, the connections and the clock that drives them.
struct Service {
    explicit Service(LiveState &s) : state(s) {}

    LiveState &state;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer tick{io}, acceptPause{io};
    bool loopback = true;
    std::size_t cap = kMaxConnections;  // connections open at once, at most
    bool stopped = false;
    std::list<Connection *> open;  // in the order accepted, the oldest first
    int streams = 0;
    std::size_t busiest = 0;               // connections open at once since memory was last given back
    std::atomic<std::uint64_t> opened{0};  // streams opened so far
    std::atomic<int> awaitingFinal{0};     // open streams not yet sent the final batch
    std::thread thread;

    void run();
    void accept();
    void admit(tcp::socket socket);
    bool closeOldestIdle();
    void onTick();
    void giveBack();
    void stop();
};

// One client connection, owned by its pending operations; the server lists it while it is open.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase { kReading, kAnswering, kLingering, kStreaming, kClosed };

    Connection(Service &server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void start() {
        self_ = server_.open.insert(server_.open.end(), this);
        accepted_ = Clock::now();
        deadline_ = accepted_ + kIdleTimeout;
        read();
    }

    // Done with its request, or not yet begun one: what a new connection may close.
    bool idle() const { return phase_ == Phase::kReading || phase_ == Phase::kLingering; }
    bool reading() const { return phase_ == Phase::kReading; }

    void expire(Clock::time_point now) {
        if (now >= deadline_) close(phase_ == Phase::kReading);
    }

    // A stream's next batch, when its last one is written and the interval has passed.
    void pump(Clock::time_point now) {
        if (phase_ != Phase::kStreaming || writing_ || now < due_) return;
        std::string batch = server_.state.batch(cursor_);
        due_ = now + kInterval;
        if (!batch.empty()) {
            send("data: " + batch + "\n\n", cursor_.final);
        } else if (now - written_ >= kPing) {
            send(": ping\n\n", false);
        }
    }

    // `reset`: a connection dropped before its answer is reset, so that neither end keeps its
    // address and port in TIME_WAIT for a client that is only taking them.
    void close(bool reset = false) {
        if (phase_ == Phase::kClosed) return;
        if (phase_ == Phase::kStreaming) {
            --server_.streams;
            if (!finalSent_) --server_.awaitingFinal;
        }
        if (self_) server_.open.erase(*self_);
        phase_ = Phase::kClosed;
        error_code ignored;
        if (reset) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        // Pending transfers are cancelled before the close: Wine's Winsock leaves a write to a
        // peer that reads nothing pending through the close, and Asio's context, on Windows,
        // waits at its end for every pending operation.
        socket_.cancel(ignored);
        socket_.close(ignored);
    }

private:
    void read() {
        socket_.async_read_some(asio::buffer(buffer_.data() + filled_, buffer_.size() - filled_),
                                [self = shared_from_this()](error_code ec, std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(error_code ec, std::size_t n) {
        if (phase_ != Phase::kReading) return;
        if (ec) return close();
        filled_ += n;
        deadline_ = std::min(accepted_ + kRequestTimeout, Clock::now() + kIdleTimeout);
        boost::beast::error_code parsed;
        head_.put(asio::buffer(buffer_.data(), filled_), parsed);
        if (parsed == boost::beast::http::error::need_more) {
            if (filled_ < buffer_.size()) return read();
            parsed = boost::beast::http::error::header_limit;
        }
        if (parsed) {
            std::string_view got(buffer_.data(), filled_);
            return answer(RefusalOf(parsed, got.find("\r\n") != std::string_view::npos));
        }
        Route route = RouteOf(head_, server_.loopback);
        if (route.resource != Route::kEvents) return answer(route);
        if (server_.streams >= LiveView::kMaxPages)
            return answer(Refusal(503, "too many pages open: close one and reload"));
        stream();
    }

    void answer(const Route &route) {
        phase_ = Phase::kAnswering;
        deadline_ = Clock::now() + kWriteTimeout;
        asio::const_buffer body;
        if (route.resource == Route::kPage) {
            // The page with the system's rules written in, made once.
            static const std::string page = ServedPage({kLivePage, kLivePageSize});
            out_ = AnswerHead(200, "text/html; charset=utf-8", static_cast<long long>(page.size()));
            if (!route.headOnly) body = asio::buffer(page);
        } else {
            out_ = RefusalAnswer(route);
        }
        asio::async_write(socket_, std::array<asio::const_buffer, 2>{asio::buffer(out_), body},
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->phase_ != Phase::kAnswering) return;
                              if (ec) return self->close();
                              self->linger();
                          });
    }

    // The answer is out: no more is sent, and what the client still sends is dropped until it
    // closes, kLinger passes or kLingerBytes came.
    void linger() {
        phase_ = Phase::kLingering;
        deadline_ = Clock::now() + kLinger;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        filled_ = 0;
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (self->phase_ != Phase::kLingering) return;
            self->filled_ += n;
            if (ec || self->filled_ > kLingerBytes) return self->close();
            self->drain();
        });
    }

    // The event stream: its head and the whole state so far at once, then batches as pump()
    // takes them. The client's further bytes are read and dropped, so that a page that goes
    // away ends its stream at once.
    void stream() {
        phase_ = Phase::kStreaming;
        ++server_.streams;
        ++server_.awaitingFinal;
        server_.opened.fetch_add(1);
        Clock::time_point now = Clock::now();
        std::string batch = server_.state.batch(cursor_);
        due_ = now + kInterval;
        std::string text = AnswerHead(200, "text/event-stream", -1) + kStreamHello;
        if (!batch.empty()) text += "data: " + batch + "\n\n";
        send(std::move(text), cursor_.final);
        watch();
    }

    void send(std::string text, bool final) {
        out_ = std::move(text);
        writing_ = true;
        written_ = Clock::now();
        deadline_ = written_ + kWriteTimeout;
        asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this(), final](error_code ec, std::size_t) {
            if (self->phase_ != Phase::kStreaming) return;
            if (ec) return self->close();
            self->writing_ = false;
            self->deadline_ = Clock::time_point::max();
            if (final && !self->finalSent_) {
                self->finalSent_ = true;
                --self->server_.awaitingFinal;
            } else if (self->server_.state.finished()) {
                // The rest of a finished scan goes out as fast as the page reads it.
                self->due_ = Clock::now();
                self->pump(self->due_);
            }
        });
    }

    void watch() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (self->phase_ != Phase::kStreaming) return;
            if (ec) return self->close();
            self->watch();
        });
    }

    Service &server_;
    tcp::socket socket_;
    Phase phase_ = Phase::kReading;
    std::optional<std::list<Connection *>::iterator> self_;  // in the server's list while open
    Clock::time_point accepted_, deadline_;
    std::array<char, kMaxHeaderBytes> buffer_;
    std::size_t filled_ = 0;
    RequestHead head_;
    std::string out_;  // what is being written
    // The stream's.
    LiveState::Cursor cursor_;
    bool writing_ = false, finalSent_ = false;
    Clock::time_point due_, written_;
};

void Service::run() {
    // A handler that throws (memory exhausted) loses its connection, never the server.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &) {
        }
    }
}

// A connection reset or aborted before it was taken, which concerns no other. Asio takes the
// next one itself where the system names it so; Wine's accept reports such a connection as an
// unexpected network error (ERROR_UNEXP_NET_ERR), Windows' as a deleted network name. A pause
// after each of them would let a client that resets its connections hold every other out.
bool GoneBeforeTaken(const error_code &ec) {
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) return true;
#ifdef _WIN32
    if (ec.category() == asio::error::get_system_category() &&
        (ec.value() == ERROR_UNEXP_NET_ERR || ec.value() == ERROR_NETNAME_DELETED))
        return true;
#endif
    return false;
}

void Service::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;  // stopped
        if ((ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) &&
            closeOldestIdle()) {
            // The rest of the program holds more descriptors than it was left: one connection
            // fewer, and the newcomer is taken at once.
            return accept();
        }
        if (GoneBeforeTaken(ec)) return accept();  // that one alone: the next is taken at once
        if (ec) {
            // Out of descriptors or buffers: a moment for connections to end, then on.
            acceptPause.expires_after(kTick);
            acceptPause.async_wait([this](error_code e) {
                if (!e && !stopped) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void Service::admit(tcp::socket socket) {
    if (open.size() >= cap && !closeOldestIdle()) {
        error_code ignored;
        socket.close(ignored);  // every one is answering or streaming: this one waits its turn
        return;
    }
    std::make_shared<Connection>(*this, std::move(socket))->start();
}

// One that never sent its request is reset (nothing of it stays in TIME_WAIT); one that was
// answered is closed in order, its answer still delivered from the socket's buffer.
bool Service::closeOldestIdle() {
    auto oldest = std::find_if(open.begin(), open.end(), [](const Connection *c) { return c->idle(); });
    if (oldest == open.end()) return false;
    (*oldest)->close((*oldest)->reading());
    return true;
}

void Service::onTick() {
    tick.expires_after(kTick);
    tick.async_wait([this](error_code ec) {
        if (ec || stopped) return;
        Clock::time_point now = Clock::now();
        for (auto at = open.begin(); at != open.end();) {
            Connection *c = *at++;  // expire() may take it off the list
            c->expire(now);
        }
        for (Connection *c : open) c->pump(now);
        giveBack();
        onTick();
    });
}

// After a burst of connections, once they have all ended (streams aside), the memory they
// held goes back to the system: glibc's allocator keeps freed memory of the server's thread in
// its arena otherwise.
void Service::giveBack() {
    busiest = std::max(busiest, open.size());
    if (busiest < 32 || open.size() > static_cast<std::size_t>(streams)) return;
    busiest = 0;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// On the server's thread: no more connections, every open one closed, and run() returns at
// once. A cancel reaches only a wait still pending: a tick that expired while this was queued
// runs after it with no error, which is why handlers also look at `stopped`, and why the loop
// stops rather than waits for the handlers still queued (they are dropped with the context,
// their connections already closed).
void Service::stop() {
    stopped = true;
    error_code ignored;
    acceptor.close(ignored);
    tick.cancel();
    acceptPause.cancel();
    while (!open.empty()) open.front()->close();
    io.stop();
}

bool ParseAddress(const std::string &text, std::string &host, std::string &port, std::string &error) {
    port = text;
    host = "127.0.0.1";
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            error = "'" + text + "' is no [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (std::size_t colon = text.find(':'); colon != std::string::npos) {
        if (text.find(':', colon + 1) != std::string::npos) {
            error = "'" + text + "': write an IPv6 address in brackets, as [::1]:8080";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) {
        error = "'" + text + "' names no host before the port";
        return false;
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(port) > 65535) {
        error = "'" + port + "' is no port number from 0 to 65535";
        return false;
    }
    return true;
}

// The connections the server may hold open: kMaxConnections within the process's limit on
// descriptors, with kSpareDescriptors left to the rest of the program. A soft limit below that
// is raised, for the whole process, as far as the hard limit allows (never beyond what is
// needed, which stays below select()'s bound); under a hard limit too low, the server holds
// fewer connections rather than keep the scan from its files.
std::size_t ConnectionCap() {
#ifdef RLIMIT_NOFILE
    constexpr rlim_t kWanted = kMaxConnections + kSpareDescriptors;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kWanted)
        return kMaxConnections;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur >= kWanted) return kMaxConnections;
    // Under twice the spare ones, each gets half.
    rlim_t room = limit.rlim_cur > kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : 0;
    return static_cast<std::size_t>(std::max<rlim_t>({room, limit.rlim_cur / 2, 1}));
#else
    return kMaxConnections;
#endif
}

bool IsLoopback(const asio::ip::address &a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

}  // namespace

struct LiveView::Server : Service {
    using Service::Service;
};

LiveView::LiveView(bool replay) : replay_(replay) {}

LiveView::~LiveView() {
    if (!server_) return;
    // The scan has ended: the open pages get their final batch, unless they do not read it.
    if (state_.finished()) {
        auto end = Clock::now() + kFinalGrace;
        while (server_->awaitingFinal.load() > 0 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    }
    asio::post(server_->io, [s = server_.get()] { s->stop(); });
    server_->thread.join();
}

bool LiveView::Available() { return true; }

std::optional<LiveView::Failure> LiveView::Start(const std::string &address, Observer &messages) {
    std::string host, port, error;
    if (!ParseAddress(address, host, port, error)) return Failure{error, true};
    auto server = std::make_unique<Server>(state_);
    tcp::resolver resolver(server->io);
    error_code ec;
    auto found = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return Failure{"'" + host + "' is no address of this machine (" + ec.message() + ")", true};
    // The first of the host's addresses that takes the port.
    tcp::acceptor &acceptor = server->acceptor;
    ec = make_error_code(boost::system::errc::address_not_available);
    for (const auto &entry : found) {
        acceptor.close(ec);
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec) continue;
#ifndef _WIN32
        // Listen again at once on a port whose earlier connections are still closing. (On
        // Windows this would let another program take the port as well: there it stays off.)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(entry.endpoint(), ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) break;
    }
    if (ec) {
        bool foreign = ec == boost::system::errc::address_not_available;
        return Failure{
            "cannot listen on " + address + ": " + (foreign ? "the address is none of this machine's" : ec.message()),
            foreign};
    }
    tcp::endpoint local = acceptor.local_endpoint(ec);
    server->loopback = IsLoopback(local.address());
    server->cap = ConnectionCap();
    std::string text = local.address().to_string();
    url_ = "http://" + (local.address().is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(local.port()) + "/";
    server_ = std::move(server);
    server_->accept();
    server_->onTick();
    server_->thread = std::thread([s = server_.get()] { s->run(); });
    messages.note("live view at " + url_);
    if (!server_->loopback)
        messages.warning("the live view listens on " + text +
                         ", beyond this machine: whoever reaches that address and port can watch the scan");
    return std::nullopt;
}

void LiveView::WaitForPage(const volatile std::sig_atomic_t &stop, Observer &messages) {
    if (!server_ || server_->opened.load() > 0) return;
    messages.note("waiting for a page to open " + url_);
    while (!stop && server_->opened.load() == 0) std::this_thread::sleep_for(20ms);
}

void LiveView::Linger(const volatile std::sig_atomic_t &stop, Observer &messages) {
    if (!server_) return;
    messages.afterword("live view: " + std::to_string(state_.points()) + " points, " +
                       std::to_string(state_.panoCells()) + " cells of the panorama, at " + url_ + " (Ctrl-C ends)");
    while (!stop) std::this_thread::sleep_for(50ms);
}

}  // namespace vexa::scan::live
