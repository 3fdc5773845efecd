#pragma once

// A link to the test server that can go silent: a TCP forwarder on 127.0.0.1 to the server's Unix socket, on a
// thread of its own. Silent, it forwards nothing either way and closes nothing, and holds new connections without
// answering them, as a link does whose Wi-Fi went out of range; they go on once it carries again. It counts what
// it carries: bytes each way, and exchanges (what the client sends after the server last spoke: a round trip).
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

class SilentLink
{
public:
    explicit SilentLink(std::string socketPath) : socketPath_(std::move(socketPath))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SilentLink()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const Pair& pair : pairs_) {
            ::close(pair.client);
            if (pair.server >= 0)
                ::close(pair.server);
        }
        if (listener_ >= 0)
            ::close(listener_);
    }
    SilentLink(const SilentLink&) = delete;
    SilentLink& operator=(const SilentLink&) = delete;

    // 0 when the forwarder could not listen.
    int Port() const { return port_; }
    void SetSilent(bool silent) { silent_ = silent; }

    struct Counts
    {
        long long exchanges = 0, up = 0, down = 0;
    };
    // What was carried since the last take; the counts start again from nothing.
    Counts Take()
    {
        Counts counts{exchanges_.exchange(0), up_.exchange(0), down_.exchange(0)};
        return counts;
    }

private:
    struct Pair
    {
        int client = -1, server = -1;
    };

    int connectToServer() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Moves what one side has to the other; false when a side closed.
    bool forward(int from, int to, bool up)
    {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        if (up) {
            if (serverSpoke_.exchange(false))
                ++exchanges_;
            up_ += got;
        } else {
            serverSpoke_ = true;
            down_ += got;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put <= 0)
                return false;
            done += put;
        }
        return true;
    }

    void run()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            const bool silent = silent_;
            if (!silent) {
                // Held while silent: they reach the server now, as a handshake sent again does.
                for (Pair& pair : pairs_) {
                    if (pair.server < 0)
                        pair.server = connectToServer();
                }
                for (const Pair& pair : pairs_) {
                    fds.push_back({pair.client, POLLIN, 0});
                    fds.push_back({pair.server, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                // Silent, the connection is held and not answered until the link carries again.
                if (client >= 0)
                    pairs_.push_back({client, -1});
            }
            if (silent)
                continue;
            std::vector<Pair> kept;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                Pair pair = pairs_[i];
                const short up = i * 2 + 1 < fds.size() ? fds[i * 2 + 1].revents : 0;
                const short down = i * 2 + 2 < fds.size() ? fds[i * 2 + 2].revents : 0;
                bool open = true; // a pair without a server is held
                if (pair.server >= 0 && up)
                    open = forward(pair.client, pair.server, true);
                if (pair.server >= 0 && open && down)
                    open = forward(pair.server, pair.client, false);
                if (open) {
                    kept.push_back(pair);
                } else {
                    ::close(pair.client);
                    if (pair.server >= 0)
                        ::close(pair.server);
                }
            }
            pairs_ = std::move(kept);
        }
    }

    std::string socketPath_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> silent_{false}, stop_{false}, serverSpoke_{true};
    std::atomic<long long> exchanges_{0}, up_{0}, down_{0};
    std::vector<Pair> pairs_;
    std::thread thread_;
};
