// A small HTTP server on 127.0.0.1 for the browser test: it serves a page
// and files from memory (with byte ranges, as media elements ask for them)
// and takes the page's report, a POST to /result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace exporttest {

class LocalHttpServer {
 public:
  // Listens on a free port; throws std::runtime_error when it cannot.
  LocalHttpServer();
  // Stops listening and waits for every connection to end.
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // Serves body at path ("/page.html") with this content type.
  void Add(const std::string& path, std::string body, const std::string& contentType);
  // The body of the first POST to /result, once one came within timeout.
  std::optional<std::string> WaitForReport(std::chrono::seconds timeout);

 private:
  struct Resource {
    std::string body;
    std::string contentType;
  };
  void Accept();
  void Serve(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable reported_;
  std::map<std::string, Resource> resources_;
  std::optional<std::string> report_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace exporttest
