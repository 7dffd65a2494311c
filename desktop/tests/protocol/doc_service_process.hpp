/*
 * Runs the fixture doc-service binary from the build directory as a child process for the life of
 * a DocService. The constructor makes a temporary directory, starts the service with --port 0, a
 * port file in that directory and one --doc per spec string, then polls for the file to learn the
 * chosen port. base() gives the URL that tests pass to the reader's commands, and admin() drives
 * the service's control endpoints through a separate client. The destructor terminates and reaps
 * the process, then removes the directory.
 */
#pragma once
// build/doc-service run as a real process on a free port of 127.0.0.1.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "support/process.hpp"
#include "test_state.hpp"

namespace ombrelite::testing {

// Runs build/doc-service on a free port for the life of the object.
class DocService {
 public:
  explicit DocService(std::vector<std::string> docs) {
    char dir[] = "/tmp/ombrelite-doc-service-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    const std::string port_file = dir_ + "/port";
    std::vector<std::string> args = {OMBRELITE_BUILD_DIR "/doc-service", "--port", "0",
                                     "--port-file", port_file};
    for (auto& doc : docs) {
      args.push_back("--doc");
      args.push_back(doc);
    }
    pid_ = test::spawn(std::move(args));
    if (pid_ < 0) throw std::runtime_error("cannot start doc-service");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the file never appeared the read fails, port_ stays 0 and construction throws.
    std::ifstream(port_file) >> port_;
    if (port_ == 0) throw std::runtime_error("doc-service did not start");
  }
  ~DocService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A control endpoint, through a plain client.
  nlohmann::json admin(net::Method method, const std::string& path) {
    auto response = client_->send(client_->request(method, base() + path));
    // No answer gives the JSON string "unreachable"; a body that is not JSON parses to a discarded
    // value instead of throwing.
    if (!response || !response->body) return "unreachable";
    return nlohmann::json::parse(response->body->begin(), response->body->end(), nullptr, false);
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string dir_;
  std::shared_ptr<net::HttpClient> client_ = *net::HttpClient::build(test_client_options());
};

}  // namespace ombrelite::testing
