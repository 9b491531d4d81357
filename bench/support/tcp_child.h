// The client process of a benchmark's "tcp" rows: forked before the benchmark sets
// anything up (a process that publishes "tcp" cannot be a TCP client of itself), it
// waits for the go, runs its measurement and hands one figure back, while this process
// serves the server it started.
#pragma once

#include <string>

namespace qx::bench {

// The main of a benchmark with "tcp" rows: in a build that prints no figures only
// run_in_server_root's message; otherwise a free port of 127.0.0.1 becomes the server's
// name (*server_name, which the child reads too), the child is forked, `run` runs in
// the server root and the child is reaped. The exit status.
int run_with_tcp_client(const char* program, const char* prefix, std::string* server_name, double (*measure)(),
                        int (*run)(const std::string& root));
// Gives the child its go and serves until it has measured (`measure`: a figure per
// operation, < 0 on failure); the figure, or < 0.
double serve_tcp_client();

}  // namespace qx::bench
