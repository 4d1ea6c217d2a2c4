/*
 * Serves resources held in memory over HTTP on the loopback interface and hands one posted report
 * to the thread that waits for it. The constructor starts an accept thread, which gives each
 * connection a thread of its own, where Serve answers a single request. mutex_ guards the
 * resources and the report, which the caller and the serving threads share. On destruction
 * stopping_ ends the accept loop first, and then the connection threads are joined.
 */
#include "local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace exporttest {

namespace {

// Sends all of data; false when the peer went away.
bool SendAll(int connection, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. With MSG_NOSIGNAL a closed peer gives
    // an error here instead of a SIGPIPE that would end the process.
    const ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon must follow the name directly, so a longer header with the same beginning does not
    // match. The size check comes first to keep the index and the comparison inside the line.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::string value = line.substr(name.size() + 1);
      // getline leaves the '\r' of each line ending, so it is trimmed with the spaces: "Range:
      // bytes=0-99\r" gives "bytes=0-99".
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
  }
  return {};
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  // Only the accept thread adds to connections_, so it must have ended before the loop below walks
  // them. It also polls listener_, which is therefore closed last.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  close(listener_);
}

void LocalHttpServer::Add(const std::string& path, std::string body,
                          const std::string& contentType) {
  std::lock_guard lock(mutex_);
  resources_[path] = Resource{std::move(body), contentType};
}

std::optional<std::string> LocalHttpServer::WaitForReport(std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate makes a report that came before this call return at once. After a timeout the
  // result is empty.
  reported_.wait_for(lock, timeout, [this] { return report_.has_value(); });
  return report_;
}

void LocalHttpServer::Accept() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // Waits at most 100 ms at a time, so that stopping_ is noticed even when nobody connects.
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // A browser may keep a connection open without a request; give up on
    // it after a while so the server can end.
    timeval limit{2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connections_.emplace_back([this, connection] {
      Serve(connection);
      close(connection);
    });
  }
}

// One request per connection ("Connection: close").
void LocalHttpServer::Serve(int connection) {
  std::string request;
  char buffer[8192];
  std::size_t headEnd;
  // The head may arrive in pieces, and the last piece may already hold the start of the body.
  while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
    if (stopping_) return;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = request.substr(0, headEnd);
  std::istringstream firstLine(head);
  std::string method, target;
  firstLine >> method >> target;
  // Drops the query: "/page?x=1" is looked up as "/page". Without a '?', find gives npos and the
  // whole target stays.
  const std::string path = target.substr(0, target.find('?'));

  if (method == "POST" && path == "/result") {
    const std::size_t length =
        std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
    std::string body = request.substr(headEnd + 4);
    while (body.size() < length) {
      const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // The first report wins; a later one is answered the same way but not kept.
      if (!report_) report_ = body;
    }
    reported_.notify_all();
    SendAll(connection, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    return;
  }

  Resource resource;
  {
    std::lock_guard lock(mutex_);
    const auto found = resources_.find(path);
    if (method != "GET" || found == resources_.end()) {
      SendAll(connection,
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // Copied so that the lock is not held while a slow client reads, and Add can replace the
    // resource meanwhile.
    resource = found->second;
  }
  // "Range: bytes=FIRST-" or "bytes=FIRST-LAST", the forms media elements use.
  const std::size_t size = resource.body.size();
  // last is inclusive. An empty body needs its own case, since size - 1 would wrap.
  std::size_t first = 0, last = size == 0 ? 0 : size - 1;
  const std::string range = HeaderValue(head, "Range");
  const bool partial = range.rfind("bytes=", 0) == 0;
  if (partial) {
    const std::string byteRange = range.substr(6);
    const std::size_t dash = byteRange.find('-');
    first = std::strtoul(byteRange.substr(0, dash).c_str(), nullptr, 10);
    if (dash != std::string::npos && dash + 1 < byteRange.size()) {
      // For 1000 bytes, "bytes=900-5000" is cut to 900-999 and sends 100 bytes, while "bytes=200-"
      // keeps last at 999 and sends 800.
      last = std::min<std::size_t>(last,
                                   std::strtoul(byteRange.substr(dash + 1).c_str(), nullptr, 10));
    }
    if (first >= size || first > last) {
      SendAll(connection, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                              std::to_string(size) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  const std::size_t count = size == 0 ? 0 : last - first + 1;
  std::string reply = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  reply += "Content-Type: " + resource.contentType + "\r\n";
  reply += "Accept-Ranges: bytes\r\n";
  if (partial) {
    reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
             std::to_string(size) + "\r\n";
  }
  // The length of the part sent, not of the whole resource, whose size stands in Content-Range.
  reply += "Content-Length: " + std::to_string(count) + "\r\nConnection: close\r\n\r\n";
  if (SendAll(connection, reply) && count > 0) {
    SendAll(connection, resource.body.substr(first, count));
  }
}

}  // namespace exporttest
