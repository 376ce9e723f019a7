/*
 * Gives a test a live explorer server and a folder on disk, both tied to the lifetime of a local
 * variable. The server binds before its thread starts, so the port is known once construction
 * ends. Each request goes through a new client, so threads can post at once.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "explore/explore_server.hpp"

namespace flowchamber::explore {

// The explorer's server on a free loopback port, serving from a thread for the test's duration.
class RunningServer {
public:
    explicit RunningServer(ServerSettings settings = {}) {
        settings.host = "127.0.0.1";
        // Port 0 lets the system pick a free port.
        settings.port = 0;
        server_.emplace(std::move(settings));
        port_ = server_->bind();
        thread_ = std::thread([this] { server_->serve(); });
    }
    ~RunningServer() {
        // Stopping comes first, because join() waits for serve() to return.
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(std::chrono::seconds(120));
        return client;
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& type = "application/json") const {
        return client().Post(path.c_str(), body, type.c_str());
    }
    httplib::Result post(const std::string& path, const Json& body) const { return post(path, body.dump()); }

private:
    std::optional<ExploreServer> server_;
    int port_ = 0;
    std::thread thread_;
};

// A folder of its own for the files a test writes, removed afterwards.
class ScratchFolder {
public:
    // Two live folders with the same name in one process would share a path and delete each
    // other's files.
    explicit ScratchFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / ("flowchamber-explore-" + std::to_string(::getpid()) + "-" + name)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace flowchamber::explore
