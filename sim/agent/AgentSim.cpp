// agentsim's server: the listener on 127.0.0.1, one thread per connection, the event list with its held
// waitNextEvent requests, the faults, the request log and the control socket.
//
// Every wait is bounded: reading a request by the read time-out, holds and delays by the time seam's clock
// (checked every few milliseconds, so a test on the virtual clock moves them with advanceClock), sending
// by the send time-out, and every one of them ends at stop().
#define STOR_LINUX_SOCKETS  // this file speaks Linux sockets itself
#include "sim/agent/AgentSim.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/seam.h"
#include "platform/win32.h"
#include "sim/agent/Documents.h"
#include "sim/agent/Request.h"

namespace stor::sim::agent {
namespace {

// A peer's close signals no condition variable, so holdFor has to wake this often to notice one. A
// longer slice would delay the "client" and "time" results by as much.
constexpr int kSliceMs = 5;               // how often held connections look at the clock and the peer
constexpr size_t kMaxConnections = 256;   // more at once are closed as soon as they are accepted
// The budget for one whole sendAll call on the real clock, pauses included: 100 bytes trickled one
// at a time with 500 ms between them need 49.5 s and are cut off at 30.
constexpr uint32_t kSendTimeoutMs = 30000;

using Clock = std::chrono::steady_clock;

// UTC, so 0 gives 1970-01-01T00:00:00Z. gmtime_r fills a local structure, which matters because
// connection threads call this at the same time.
std::string isoTime(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// A socket bound to 127.0.0.1:port; listening unless `listening` is false.
int bindPort(uint16_t port, bool listening, std::string& error) {
    // On success the caller owns the descriptor; on failure the answer is -1 with the reason in
    // `error`, and nothing stays open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets the port be bound again while old connections on it are still in TIME_WAIT, as they are
    // after the agent has closed connections and goes down and up again.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only, never another address
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The text is taken before close, which may overwrite errno.
        error = errno == EADDRINUSE ? "port " + std::to_string(port) + " on 127.0.0.1 is already in use"
                                    : std::string(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (listening && ::listen(fd, 64) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenOn(uint16_t port, std::string& error) { return bindPort(port, true, error); }

// Port 0 in the options lets the kernel choose a free port; this finds out which one it took.
uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// True when the peer has closed or reset its end.
bool peerGone(int fd) {
    // A zero time-out makes this a glance that never blocks and reads no data. POLLRDHUP also
    // reports a client that has only shut down its sending side, so such a client counts as gone.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Control words travel escaped, tab-separated, one request per line.
std::string encodeWords(const std::vector<std::string>& words) {
    // {"hold", "5"} becomes "hold", a tab, "5" and a newline; the newline is what ends the request
    // for controlLoop.
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) line += (i ? "\t" : "") + escapeField(words[i]);
    return line + "\n";
}

std::vector<std::string> decodeWords(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    // The bound includes the end of the line, so a trailing tab yields a last empty word and an
    // empty line yields one empty word, which control() rejects as an empty request.
    while (at <= line.size()) {
        size_t tab = line.find('\t', at);
        words.push_back(unescapeField(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return words;
}

bool unixAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array and the terminating null has to fit too, so a path as long as the
    // array is refused rather than cut.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// The state shared by the accepting thread, the control thread and one thread per connection.
// Methods ending in Locked expect `lock` to be held by the caller; the others take it themselves
// and must not be called with it held, apart from wake and freshRecord, which do not use it.
// logLock is taken inside `lock`, never the other way round.
struct AgentSim::Impl {
    Options options;
    std::string logFile;

    mutable std::mutex lock;  // guards everything below
    // One condition for every kind of change: events, config, held count, records and the
    // listener. Waiters therefore test their own predicate again, and signals go to all of them,
    // since waking a single one might pick a waiter that the change does not concern.
    mutable std::condition_variable changed;
    Scenario scenario;
    std::deque<Event> events;
    // Held requests compare this number and not the text, so setting the same configuration again
    // also ends them.
    uint64_t configGeneration = 0;
    uint64_t eventGeneration = 0;
    std::vector<Fault> faults;
    // Connections still to be reset: two one-time "down" faults reset the next two connections.
    int downOnce = 0;
    bool downAlways = false;
    uint32_t readTimeoutMs = 10000;
    uint32_t lingerLimitMs = 600000;
    // Connections inside holdFor at this moment, which includes stalled, delayed and lingering
    // ones, not just waitNextEvent.
    size_t held = 0;
    // Records written by this agent since it started; lines that were already in the log file do
    // not count.
    size_t records = 0;
    uint64_t nextConnection = 1;
    // Atomic because sending and the polling loops read it without the lock.
    std::atomic<bool> stopping{false};
    std::map<uint64_t, std::thread> connections;
    // A thread cannot join itself, so finish() leaves its id here and the accepting thread joins
    // it when the next connection arrives.
    std::vector<uint64_t> finished;  // connections whose thread has ended, to be joined
    // Connections still being served. The size of `connections` would not do for the limit, as it
    // includes ended threads that nobody has joined yet.
    size_t open = 0;

    int listenFd = -1;
    // While "down": a socket bound to the port but not listening, so connections are refused and no other
    // socket (a client's ephemeral port among them) can take the port before it listens again.
    int reservedFd = -1;
    // Going back to None is also the acknowledgement that addFault and clearFaults wait for.
    enum class Change { None, GoDown, ComeUp } change = Change::None;  // asked of the accepting thread
    int wakeFd = -1;  // eventfd: stop, or the listener changed
    uint16_t port = 0;
    std::thread acceptor;
    int controlFd = -1;
    std::thread controller;
    std::mutex logLock;

    // ---- listener ----

    // Going down and coming back up are done by the accepting thread itself: a listener closed while
    // another thread polls it keeps listening until that poll returns.
    void changeListenerLocked() {
        std::string error;
        if (change == Change::GoDown) {
            // The listener has to go first: the port cannot be bound a second time while a socket
            // still listens on it.
            closeListenerLocked();
            reservedFd = bindPort(port, false, error);
            if (reservedFd < 0) std::fprintf(stderr, "agentsim: cannot keep port %u: %s\n", port, error.c_str());
        } else if (change == Change::ComeUp) {
            // Listening on the reserved socket itself leaves no moment in which the port is free.
            // Binding anew is the fallback for when the reservation had failed.
            if (reservedFd >= 0 && ::listen(reservedFd, 64) == 0) {
                listenFd = reservedFd;
            } else {
                if (reservedFd >= 0) ::close(reservedFd);
                listenFd = listenOn(port, error);
            }
            reservedFd = -1;
            if (listenFd < 0) std::fprintf(stderr, "agentsim: cannot listen again: %s\n", error.c_str());
        }
        // Cleared even when a socket call failed; otherwise the caller of addFault or clearFaults
        // would wait until stop().
        change = Change::None;
        changed.notify_all();
    }

    // The only loop that accepts agent connections and, until stop(), the only code that swaps the
    // listener. Each turn carries out a requested change, copies the descriptor under the lock and
    // polls without it, so connection threads are not blocked by an idle listener.
    void acceptLoop() {
        for (;;) {
            int fd;
            {
                std::lock_guard guard(lock);
                if (change != Change::None) changeListenerLocked();
                fd = listenFd;
            }
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
            // Without a listener only wakeFd is polled. The 100 ms limit bounds how late a stop is
            // noticed.
            int n = ::poll(fds, fd >= 0 ? 2 : 1, 100);
            if (stopping) return;
            if (n <= 0) continue;
            if (fds[0].revents) {
                uint64_t value;
                // Reading sets the eventfd back to zero; left unread, it would make every later
                // poll return at once. Several wakes in a row are taken by one read.
                [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &value, sizeof value);
                continue;  // the listener may have changed
            }
            if (fd < 0 || !(fds[1].revents & POLLIN)) continue;
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard guard(lock);
            uint64_t id = nextConnection++;
            // Done before the new thread is added, so ended threads pile up only between two
            // connections.
            reapLocked();
            // A pending "down" takes precedence over the connection limit, both in what is used up
            // and in the reason logged.
            if (downOnce > 0 || open >= kMaxConnections) {
                bool down = downOnce > 0;
                if (down) --downOnce;
                // Reset at once: the closest a listening agent can come to refusing one connection.
                linger l{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(client);
                // No serving thread exists for this connection, so its record is completed and
                // written here; `open` was not raised and must not be lowered.
                LogRecord record = freshRecord(id);
                record.refused = down ? "down" : "too many connections";
                record.faults = down ? "down" : "-";
                record.answer = "none";
                record.closedBy = "agent";
                record.closedTick = GetTickCount();
                writeRecordLocked(record);
                continue;
            }
            ++open;
            // The lock is held until the thread is in the map. finish() needs the same lock, so an
            // id cannot reach `finished` before reapLocked can find its thread.
            connections.emplace(id, std::thread([this, client, id] { serve(client, id); }));
        }
    }

    // Joins connection threads that have ended (lock held; an ended thread no longer needs it).
    void reapLocked() {
        for (uint64_t id : finished) {
            auto it = connections.find(id);
            if (it != connections.end()) {
                it->second.join();
                connections.erase(it);
            }
        }
        finished.clear();
    }

    void closeListenerLocked() {
        if (listenFd >= 0) ::close(listenFd);
        listenFd = -1;
    }

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }

    // ---- log ----

    LogRecord freshRecord(uint64_t id) {
        LogRecord record;
        record.connection = id;
        record.time = isoTime(stor::seam::time());
        record.openedTick = GetTickCount();
        record.path = record.method = "-";
        record.lastRetrieved = record.start = record.end = "-";
        record.refused = "-";
        record.faults = "-";
        record.answer = "none";
        // These defaults describe a connection that the agent closes without an answer. serve()
        // relies on "agent" here: only if reading has not changed it does a refused request get
        // its 400 answer.
        record.closedBy = "agent";
        return record;
    }

    void writeRecordLocked(const LogRecord& record) {
        {
            std::lock_guard guard(logLock);
            // Opened and closed for each record, so the text has left this process's buffer before
            // anyone is told about it.
            if (FILE* f = std::fopen(logFile.c_str(), "a")) {
                std::string line = formatRecord(record);
                std::fwrite(line.data(), 1, line.size(), f);
                std::fclose(f);
            }
        }
        // Raised after the line is written, so a test returning from waitForRecords can read the
        // log straight away. It counts even if the file could not be opened.
        ++records;
        changed.notify_all();
    }

    void writeRecord(const LogRecord& record) {
        std::lock_guard guard(lock);
        writeRecordLocked(record);
    }

    // ---- waiting ----

    // Waits on the seam clock for `ms`, until `done` holds, the peer leaves or the agent stops.
    // Answers "done", "time", "client" or "stop".
    // While it waits the connection counts as held (waitForHeld).
    template <class Done>
    std::string holdFor(int fd, uint32_t ms, Done done) {
        // The unsigned difference stays right when the tick count wraps: from 4294967290 to 10 it
        // gives 16 ms.
        DWORD start = GetTickCount();
        std::unique_lock guard(lock);
        ++held;
        changed.notify_all();
        std::string why;
        for (;;) {
            // The order decides ties: a stop beats everything, and an event that is there when the
            // time runs out still gives "done". With `ms` 0 the answer comes at once.
            if (stopping) why = "stop";
            else if (done()) why = "done";
            else if (GetTickCount() - start >= ms) why = "time";
            if (!why.empty()) break;
            // The peer is looked at without the lock so that other threads can go on. A signal
            // sent in that gap is missed, which costs one slice at most because the conditions are
            // tested again on the next turn.
            guard.unlock();
            bool gone = fd >= 0 && peerGone(fd);
            guard.lock();
            if (gone) {
                why = "client";
                break;
            }
            changed.wait_for(guard, std::chrono::milliseconds(kSliceMs));
        }
        --held;
        return why;
    }

    // Sends all of `data` (in pieces of `piece` bytes with `pauseMs` between them when trickling).
    bool sendAll(int fd, const std::string& data, size_t piece, uint32_t pauseMs, uint64_t& sent) {
        // Needs `piece` to be at least 1. Ten bytes in pieces of 4 go out as 4, 4 and 2, with a
        // pause after the first two only.
        auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
        size_t at = 0;
        while (at < data.size()) {
            if (stopping || Clock::now() > deadline) return false;
            size_t length = std::min(piece, data.size() - at);
            // MSG_NOSIGNAL turns a closed peer into an error and not a SIGPIPE that would end the
            // process; MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline or
            // a stop.
            ssize_t n = ::send(fd, data.data() + at, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                at += static_cast<size_t>(n);
                // Added piece by piece, so the log shows how much went out even when sending fails
                // halfway.
                sent += static_cast<uint64_t>(n);
                if (pauseMs > 0 && at < data.size()) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            // Waits for room in the buffer, but briefly, so that the stop flag and the deadline
            // are looked at again.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
        return true;
    }

    // ---- one connection ----

    // Reads one request; answers false with the record's refusal set when there is none to check.
    bool readRequest(int fd, std::string& received, LogRecord& record) {
        uint32_t timeoutMs;
        {
            std::lock_guard guard(lock);
            // Copied once, so a new time-out applies to requests whose reading starts later.
            timeoutMs = readTimeoutMs;
        }
        // Real time, unlike holdFor: moving the virtual clock does not end the reading of a
        // request.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[65536];
        for (;;) {
            RequestProgress progress = requestProgress(received);
            if (progress.state == RequestProgress::Refused) {
                record.refused = progress.reason;
                return false;
            }
            if (progress.state == RequestProgress::Complete) {
                // Bytes beyond Content-Length that came with the request make its length a lie.
                ssize_t extra = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (extra > 0) {
                    received.append(buffer, static_cast<size_t>(extra));
                    record.refused = requestProgress(received).reason;
                    return false;
                }
                return true;
            }
            if (stopping) {
                record.refused = "the agent stopped";
                record.closedBy = "stop";
                return false;
            }
            // The time left limits the wait below, which is also capped at 50 ms so that a stop is
            // noticed soon.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                record.refused = received.empty() ? "no request arrived in time"
                                                  : "the request was incomplete when its time ran out (" +
                                                        std::to_string(received.size()) + " bytes)";
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
                // Tested after the append, so `received` can pass the limit by at most one buffer
                // of 64 KiB before the request is refused.
                if (received.size() > kMaxRequestBytes + kMaxHeadBytes) {
                    record.refused = "the request is larger than 1 MiB";
                    return false;
                }
            } else if (n == 0) {
                record.refused = received.empty() ? "the client closed without a request"
                                                  : "the client closed before the request was complete";
                // Tells serve() that nobody is left to read a 400 answer.
                record.closedBy = "client";
                return false;
            } else if (errno != EAGAIN && errno != EINTR) {
                record.refused = std::string("receive failed: ") + std::strerror(errno);
                record.closedBy = "client";
                return false;
            }
        }
    }

    std::vector<Fault> takeFaults(const std::string& method) {
        std::lock_guard guard(lock);
        std::vector<Fault> taken;
        for (auto it = faults.begin(); it != faults.end();) {
            // A fault without a method fits every request. With a one-time fault for getConfig and
            // a lasting one for all methods, the first getConfig takes both and the next one only
            // the lasting fault.
            if (it->method.empty() || it->method == method) {
                taken.push_back(*it);
                if (it->once) {
                    it = faults.erase(it);
                    continue;
                }
            }
            ++it;
        }
        return taken;
    }

    // The first retained event newer than `last`, in list order.
    const Event* newerLocked(int32_t last) const {
        // The first in list order, not the lowest number: with sequences 7, 3, 9 and `last` 3 it
        // is 7. The pointer is good only while the lock is held, since postEvent may drop the
        // event.
        for (const Event& e : events)
            if (e.sequence > last) return &e;
        return nullptr;
    }

    // The body of a connection thread. Both ways out go through finish() exactly once, because it
    // closes the descriptor and lowers `open`.
    void serve(int fd, uint64_t id) {
        LogRecord record = freshRecord(id);
        std::string received;
        bool complete = readRequest(fd, received, record);
        record.request = received;
        CheckedRequest checked;
        if (complete) {
            checked = checkRequest(received);
            if (!checked.ok) record.refused = checked.reason;
        }
        // Filled in before the verdict is looked at, so the log of a refused request still shows
        // whatever could be read from it.
        if (!checked.path.empty()) record.path = checked.path;
        if (!checked.method.empty()) record.method = checked.method;
        if (checked.lastRetrieved) record.lastRetrieved = std::to_string(*checked.lastRetrieved);
        if (checked.start) record.start = std::to_string(*checked.start);
        if (checked.end) record.end = std::to_string(*checked.end);

        if (!checked.ok) {
            // A client that has left, or an agent that is stopping, gets no refusal document; only
            // the record is written.
            if (record.closedBy == "agent") {
                std::string answer = httpAnswer(400, faultBody("env:Sender", record.refused));
                record.answer = "refusal";
                record.status = 400;
                sendAll(fd, answer, answer.size(), 0, record.bytes);
            }
            finish(fd, record);
            return;
        }
        answer(fd, checked, record);
        finish(fd, record);
    }

    void answer(int fd, const CheckedRequest& request, LogRecord& record) {
        // Taken once at the start: a fault added while this request is held applies to later
        // requests only.
        std::vector<Fault> applied = takeFaults(request.method);
        auto has = [&](FaultKind kind) -> const Fault* {
            // When two faults of one kind apply, the first added is used, though both are listed
            // in the record.
            for (const Fault& f : applied)
                if (f.kind == kind) return &f;
            return nullptr;
        };
        std::string names;
        for (const Fault& f : applied) names += (names.empty() ? "" : ",") + faultName(f.kind);
        record.faults = names.empty() ? "-" : names;
        bool soap11 = has(FaultKind::Soap11) != nullptr;

        // The document.
        std::string body;
        {
            std::unique_lock guard(lock);
            auto verbatim = scenario.answers.find(request.method);
            // A text prepared for the method replaces the computed answer and skips the hold of
            // waitNextEvent; the faults below still apply to it.
            if (verbatim != scenario.answers.end()) {
                body = verbatim->second;
                record.answer = "verbatim";
            } else if (request.method == "getConfig") {
                body = answerBody("getConfig", scenario.config, soap11);
                record.answer = "config";
            } else if (request.method == "getEvents") {
                // Bounds are positions in the retained list, both included.
                std::string inner = "<events>";
                // Out-of-range bounds are clamped: with three events, -2 to 10 gives positions 0
                // to 2, and 2 to 1 gives none. The signed type lets an empty list end at -1, so
                // the loop does not run.
                int64_t first = std::max<int64_t>(0, *request.start);
                int64_t last = std::min<int64_t>(static_cast<int64_t>(events.size()) - 1, *request.end);
                for (int64_t i = first; i <= last; ++i) inner += renderEvent(events[static_cast<size_t>(i)]);
                inner += "</events>";
                body = answerBody("getEvents", inner, soap11);
                record.answer = "events";
            }
        }
        if (request.method == "waitNextEvent" && record.answer != "verbatim") {
            int32_t last = *request.lastRetrieved;
            uint64_t configAtStart;
            uint32_t hold;
            {
                std::lock_guard guard(lock);
                // Remembered before holdFor takes the lock again, so a configuration set in
                // between still ends the hold.
                configAtStart = configGeneration;
                hold = scenario.holdMs;
            }
            // A retained event that is already newer answers at once; otherwise the request waits
            // for an event, a new configuration or the end of its time.
            std::string why = holdFor(fd, hold, [&] { return newerLocked(last) || configGeneration != configAtStart; });
            std::lock_guard guard(lock);
            if (why == "client" || why == "stop") {
                record.closedBy = why;
                record.answer = "none";
                return;
            }
            // Looked up again because the lock was released after the hold, and the event may have
            // been dropped meanwhile. A configuration change or an expired hold finds none and
            // gets the empty answer.
            const Event* event = newerLocked(last);
            body = answerBody("waitNextEvent", event ? renderEvent(*event) : "", soap11);
            record.answer = event ? "event" : "no-event";
        }

        // Document faults.
        int status = 200;
        // Comes first because it replaces the document, so the faults after it change the failure
        // document. Cutting comes last, so nothing is added to or swapped in a text already cut.
        if (has(FaultKind::Http500)) {
            status = 500;
            body = faultBody("env:Receiver", "the agent failed to answer");
            record.answer = "http500";
        }
        if (const Fault* f = has(FaultKind::Deep)) body = deepenBody(body, f->value);
        if (const Fault* f = has(FaultKind::Oversized)) body = padBody(body, f->value);
        if (has(FaultKind::SwapTag)) body = swapFirstEndTags(body);
        if (const Fault* f = has(FaultKind::Cut)) body = cutBody(body, f->value);

        // Delivery faults.
        uint32_t linger;
        {
            std::lock_guard guard(lock);
            linger = lingerLimitMs;
        }
        if (has(FaultKind::Stall)) {
            record.answer = "none";
            // The condition never holds, so this ends only when the client leaves, the agent stops
            // or the linger limit passes; that last case is logged as closed by the agent.
            std::string why = holdFor(fd, linger, [] { return false; });
            record.closedBy = why == "client" || why == "stop" ? why : "agent";
            return;
        }
        if (has(FaultKind::Empty)) {
            record.answer = "none";
            return;
        }
        if (const Fault* f = has(FaultKind::Slow)) {
            // The cap of 86400000 ms is one day and keeps the value within 32 bits: uncapped,
            // 5000000000 would become 705032704.
            std::string why = holdFor(fd, static_cast<uint32_t>(std::min<uint64_t>(f->value, 86400000)), [] { return false; });
            if (why == "client" || why == "stop") {
                record.closedBy = why;
                record.answer = "none";
                return;
            }
        }
        std::string answerText = httpAnswer(status, body);
        record.status = status;
        // Without a trickle fault the whole answer is a single piece and there are no pauses.
        const Fault* trickle = has(FaultKind::Trickle);
        bool sent = sendAll(fd, answerText, trickle ? trickle->value : answerText.size(),
                            trickle ? static_cast<uint32_t>(trickle->pause) : 0, record.bytes);
        if (!sent) {
            record.closedBy = stopping ? "stop" : "client";
            return;
        }
        if (has(FaultKind::NoClose)) {
            // The answer is already out in full; the connection is kept open so that a client
            // waiting for the close to mark the end has to wait.
            std::string why = holdFor(fd, linger, [] { return false; });
            record.closedBy = why == "client" || why == "stop" ? why : "agent";
        }
    }

    // The record is written before the descriptor closes, so a client that has seen the close finds it.
    void finish(int fd, LogRecord& record) {
        record.closedTick = GetTickCount();
        // Held to the end, so a thread that sees the new record also sees `open` and `finished` up
        // to date.
        std::lock_guard guard(lock);
        writeRecordLocked(record);
        ::close(fd);
        --open;
        finished.push_back(record.connection);
        changed.notify_all();
    }

    // ---- control socket ----

    void controlLoop(AgentSim& owner) {
        // Serves one control client at a time on its own thread. wakeFd is polled here but left
        // for acceptLoop to read; if that has already emptied it, the 100 ms limit still brings
        // this loop back to the stop flag.
        for (;;) {
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {controlFd, POLLIN, 0}};
            int n = ::poll(fds, 2, 100);
            if (stopping) return;
            if (n <= 0 || !(fds[1].revents & POLLIN)) continue;
            int client = ::accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // One request line, read within a few seconds; a client that sends none is dropped.
            std::string line;
            auto deadline = Clock::now() + std::chrono::seconds(5);
            char c;
            // At most 8 MiB, read byte by byte so that reading stops exactly at the newline. A
            // client that ends its side without a newline still has its words carried out.
            while (line.size() < (8u << 20) && Clock::now() < deadline && !stopping) {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                if (::recv(client, &c, 1, 0) != 1 || c == '\n') break;
                line += c;
            }
            std::string reply;
            try {
                // May block until the accepting thread has changed the listener, which works
                // because this is another thread.
                reply = "ok\n" + owner.control(decodeWords(line));
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole process, so a bad
                // request becomes an "error: " reply, which sendControl throws again on its side.
                reply = std::string("error: ") + e.what() + "\n";
            }
            uint64_t ignored = 0;
            sendAll(client, reply, reply.size(), 0, ignored);
            ::close(client);
        }
    }
};

// The listener comes first because the properties file needs the real port, which may have been
// chosen by the kernel. The threads start last, when the descriptors they poll exist.
AgentSim::AgentSim(Scenario scenario, Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.options = options;
    d.scenario = std::move(scenario);
    for (const Event& e : d.scenario.events) d.events.push_back(e);
    while (d.events.size() > d.scenario.retain) d.events.pop_front();
    d.logFile = agentFolder() + "/requests.log";
    std::string error;
    d.listenFd = listenOn(options.port, error);
    if (d.listenFd < 0) throw AgentSimError("cannot listen: " + error);
    d.port = boundPort(d.listenFd);
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (options.registerAgent) registerExtensionAgent();
    if (options.writeProperties) writePropertiesFile(d.port);
    if (options.serveControl) {
        // A socket file left by an earlier run would make bind fail, so it is removed first.
        std::string path = agentFolder() + "/control";
        ::unlink(path.c_str());
        sockaddr_un address;
        d.controlFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (d.controlFd < 0 || !unixAddress(path, address) ||
            ::bind(d.controlFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(d.controlFd, 8) != 0) {
            ::close(d.listenFd);
            // The destructor does not run when a constructor throws, so the descriptors opened so
            // far are closed here by hand.
            if (d.controlFd >= 0) ::close(d.controlFd);
            ::close(d.wakeFd);
            throw AgentSimError("cannot serve the control socket " + path);
        }
        d.controller = std::thread([this] { impl_->controlLoop(*this); });
    }
    d.acceptor = std::thread([this] { impl_->acceptLoop(); });
}

AgentSim::~AgentSim() { stop(); }

void AgentSim::stop() {
    Impl& d = *impl_;
    // Only the first call does the work; the destructor calls stop() again after an explicit one.
    if (d.stopping.exchange(true)) return;
    d.wake();
    {
        // Taking the lock keeps the signal from falling between a waiter's test of `stopping` and
        // its going to sleep.
        std::lock_guard guard(d.lock);
        d.changed.notify_all();
    }
    // The accepting thread ends first, so no connection can be added to the map once it is emptied
    // below.
    if (d.acceptor.joinable()) d.acceptor.join();
    if (d.controller.joinable()) d.controller.join();
    std::map<uint64_t, std::thread> threads;
    {
        std::lock_guard guard(d.lock);
        // Moved out and joined without the lock, because each connection thread still needs it in
        // finish().
        threads.swap(d.connections);
        d.finished.clear();
        d.closeListenerLocked();
        if (d.reservedFd >= 0) ::close(d.reservedFd);
        d.reservedFd = -1;
    }
    for (auto& [id, t] : threads) t.join();
    if (d.controlFd >= 0) {
        ::close(d.controlFd);
        ::unlink((agentFolder() + "/control").c_str());
    }
    ::close(d.wakeFd);
}

uint16_t AgentSim::port() const { return impl_->port; }

void AgentSim::postEvent(const Event& event) {
    std::lock_guard guard(impl_->lock);
    // The oldest events make room: with `retain` 2, posting 3 to a list of 1 and 2 leaves 2 and 3.
    impl_->events.push_back(event);
    while (impl_->events.size() > impl_->scenario.retain) impl_->events.pop_front();
    ++impl_->eventGeneration;
    impl_->changed.notify_all();
}

void AgentSim::setConfig(const std::string& config) {
    std::lock_guard guard(impl_->lock);
    impl_->scenario.config = config;
    // Ends the held waitNextEvent requests; those without a newer event get the empty answer.
    ++impl_->configGeneration;
    impl_->changed.notify_all();
}

void AgentSim::addFault(const Fault& fault) {
    Impl& d = *impl_;
    std::unique_lock guard(d.lock);
    // Kept apart from the other faults because it acts on the connection, before there is a
    // request whose method could be matched.
    if (fault.kind == FaultKind::Down) {
        if (fault.once) {
            ++d.downOnce;
        } else {
            if (!d.downAlways) {
                // Connections are refused once this returns.
                d.downAlways = true;
                d.change = Impl::Change::GoDown;
                d.wake();
                // Waiting releases the lock, which the accepting thread needs to make the change.
                // A stop ends the wait too, since that thread may then be gone.
                d.changed.wait(guard, [&] { return d.change == Impl::Change::None || d.stopping; });
            }
        }
        return;
    }
    d.faults.push_back(fault);
}

void AgentSim::clearFaults() {
    Impl& d = *impl_;
    std::unique_lock guard(d.lock);
    d.faults.clear();
    d.downOnce = 0;
    // With only one-time "down" faults the listener was never closed, so there is nothing to bring
    // back.
    if (d.downAlways) {
        // Connections are accepted again once this returns.
        d.downAlways = false;
        d.change = Impl::Change::ComeUp;
        d.wake();
        d.changed.wait(guard, [&] { return d.change == Impl::Change::None || d.stopping; });
    }
}

void AgentSim::setHoldMs(uint32_t milliseconds) {
    std::lock_guard guard(impl_->lock);
    // A request already held keeps the duration it copied when its hold began.
    impl_->scenario.holdMs = milliseconds;
    impl_->changed.notify_all();
}

void AgentSim::setReadTimeoutMs(uint32_t milliseconds) {
    std::lock_guard guard(impl_->lock);
    impl_->readTimeoutMs = milliseconds;
}

void AgentSim::setLingerLimitMs(uint32_t milliseconds) {
    std::lock_guard guard(impl_->lock);
    impl_->lingerLimitMs = milliseconds;
    impl_->changed.notify_all();
}

std::string AgentSim::control(const std::vector<std::string>& words) {
    if (words.empty() || words[0].empty()) throw AgentSimError("empty request");
    const std::string& command = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "post-event") {
        postEvent(parseEventWords(rest));
    } else if (command == "config-text" && rest.size() == 1) {
        setConfig(rest[0]);
    } else if (command == "fault" && rest.size() == 1 && rest[0] == "clear") {
        // Has to be tested before the general "fault" branch, which would hand "clear" to
        // parseFault.
        clearFaults();
    } else if (command == "fault") {
        addFault(parseFault(rest));
    } else if (command == "hold" && rest.size() == 1) {
        uint64_t seconds = 0;
        // The upper bound of one day keeps the product in 32 bits: 86400 seconds are 86400000 ms,
        // and "5" sets 5000.
        if (!parseUint64(rest[0], seconds) || seconds > 86400) throw AgentSimError("hold needs seconds from 0 to 86400");
        setHoldMs(static_cast<uint32_t>(seconds * 1000));
    } else if (command == "port" && rest.empty()) {
        return std::to_string(port()) + "\n";
    } else {
        // Also reached by a known command with the wrong number of words, such as "hold" alone.
        throw AgentSimError("unknown request \"" + command + "\"");
    }
    return "";
}

std::string AgentSim::logPath() const { return impl_->logFile; }

// Reads the file and not memory, so records that an earlier agent appended to the same file are
// included.
std::vector<LogRecord> AgentSim::log() const { return readRequestLog(impl_->logFile); }

bool AgentSim::waitForRecords(size_t count, uint32_t limitMs) const {
    std::unique_lock guard(impl_->lock);
    // The limit runs on real time, not the seam clock. Answers whether the count was reached, also
    // when that happened before the call.
    return impl_->changed.wait_for(guard, std::chrono::milliseconds(limitMs),
                                   [&] { return impl_->records >= count; });
}

bool AgentSim::waitForHeld(size_t count, uint32_t limitMs) const {
    std::unique_lock guard(impl_->lock);
    return impl_->changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return impl_->held >= count; });
}

std::string sendControl(const std::vector<std::string>& words) {
    std::string path = agentFolder() + "/control";
    sockaddr_un address;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !unixAddress(path, address) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        throw AgentSimError("no agentsim serves this machine root (" + path + ")");
    }
    std::string line = encodeWords(words);
    size_t at = 0;
    while (at < line.size()) {
        ssize_t n = ::send(fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
        // A failed send is not reported here; the missing or partial reply decides the outcome
        // below.
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The agent closes the connection after its reply, so the end of the stream marks the end
        // of the reply.
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The three characters of the prefix are dropped: the reply to "port" may be "ok", a newline,
    // "8080" and a newline, and the caller gets the last two.
    if (reply.rfind("ok\n", 0) == 0) return reply.substr(3);
    if (reply.rfind("error: ", 0) == 0) {
        std::string why = reply.substr(7);
        if (!why.empty() && why.back() == '\n') why.pop_back();
        throw AgentSimError(why);
    }
    throw AgentSimError("agentsim gave no answer");
}

}  // namespace stor::sim::agent
