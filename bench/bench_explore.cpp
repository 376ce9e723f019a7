// flowchamber-explore: how fast one slider move is answered. The request is the page's own: one
// point of the example chamber over 600 s of flow, 60 times and 11 positions (660 rows), sent to
// the explorer's server on the loopback. Prints the server's time (reading the config, the sweep,
// the JSON) and the round trip as the client sees it, median and slowest of the repeats, for the
// page's default coupling ("auto") and for one exchange per time step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "explore/explore_server.hpp"

using namespace flowchamber::explore;

namespace {

Json pageRequest(const Json& coupling) {
    Json config = exampleConfig();
    std::vector<double> times;
    for (int k = 1; k <= 60; ++k) times.push_back(600.0 * k / 60);
    config["run"]["coupling_steps"] = coupling;
    config["run"]["grid_points"] = 11; // the figures of the dialogue's grid; "auto" costs some fifty times more
    config["run"]["times_s"] = times;
    config["run"]["positions"] = Json::array({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1});
    return config;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::stoi(argv[1]) : 50;
    ServerSettings settings;
    settings.port = 0;
    ExploreServer server(settings);
    const int port = server.bind();
    std::thread serving([&] { server.serve(); });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true); // as the browser keeps its connection
    client.set_tcp_nodelay(true); // and sends without waiting

    std::printf("one 600-s point of the example chamber, 60 times x 11 positions, %d repeats, 127.0.0.1:%d\n", repeats, port);
    std::printf("%-22s %8s %14s %14s %14s %14s\n", "coupling", "rows", "server median", "server max", "round median", "round max");
    // What a browser says it accepts: the answer must not be compressed on the way (brotli alone
    // took 150 ms of such an answer).
    const httplib::Headers browserHeaders = {{"Accept-Encoding", "gzip, deflate, br"}};
    for (const Json& coupling : {Json("auto"), Json(1)}) {
        const std::string body = pageRequest(coupling).dump();
        std::vector<double> serverMs, roundMs;
        std::size_t rows = 0;
        int steps = 0;
        for (int k = 0; k < repeats + 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const auto response = client.Post("/api/sweep", browserHeaders, body, "application/json");
            const double round = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!response || response->status != 200) {
                std::fprintf(stderr, "bench_explore: the request failed: %s\n", response ? response->body.c_str() : "no answer");
                server.stop();
                serving.join();
                return 1;
            }
            if (k < 3) continue; // warm-up
            const Json answer = Json::parse(response->body);
            rows = answer["rows"].size();
            steps = answer["rows"][0][14].get<int>();
            serverMs.push_back(answer["server_ms"].get<double>());
            roundMs.push_back(round);
        }
        const std::string label = coupling.is_string() ? "auto (k = " + std::to_string(steps) + ")" : "1 exchange per step";
        std::printf("%-22s %8zu %11.1f ms %11.1f ms %11.1f ms %11.1f ms\n", label.c_str(), rows, percentile(serverMs, 0.5),
                    percentile(serverMs, 1.0), percentile(roundMs, 0.5), percentile(roundMs, 1.0));
    }
    server.stop();
    serving.join();
    return 0;
}
