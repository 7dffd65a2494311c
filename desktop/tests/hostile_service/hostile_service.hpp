#pragma once
// A document service on 127.0.0.1 that answers like an attacker would, with
// a second listener on 127.0.0.2, another host, that answers as a
// well-behaved service and records what it receives. The
// token of the link chooses how it misbehaves, for every endpoint of that
// token:
//
//   well-behaved  the answers a reader expects; the redirects lead here
//   huge-json     a 30 MiB JSON document (hard to parse), with its length
//   huge-json-chunked the same without a length
//   huge-error    a 404 whose 30 MiB JSON body names an error
//   huge-page-error a 500 for a page with a 31 MiB body, with its length
//   huge-page-error-chunked the same without a length
//   two-space-page-error and two-space-page-error-chunked: the same two
//                 with "HTTP/1.1  500" for a status line
//   at-bound      valid JSON exactly as long as the reader's JSON bound
//   past-bound    the same one byte longer
//   slow-redirect a 302 to well-behaved whose body comes a byte a second
//   huge-redirect a 302 to well-behaved with a 40 MiB body
//   bad-location  a 302 whose Location cannot be parsed, a JSON error body
//   nul-name      metadata whose document name holds a NUL
//   elsewhere     every endpoint redirects to well-behaved on 127.0.0.2:
//                 302 for the GETs, 307 for the POST
//
// It records, for each answer, whether all of it could be sent before the
// reader went away.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "raw_server.hpp"

namespace ombrelite::testing {

class HostileService {
 public:
  HostileService();

  std::string base() const;
  // What the listener on 127.0.0.2 has received.
  std::vector<RawRequest> elsewhere_requests() const;
  struct Outcomes {
    int cut_short = 0;   // the reader went away before the end
    int sent_whole = 0;  // handed to the kernel whole
  };
  // The answers to that token, once `answers` of them have ended (the server
  // learns that the reader went away some time after the reader has moved
  // on), or as they stand after 20 s.
  Outcomes outcomes(std::string_view token, int answers) const;

 private:
  void serve(Connection& connection);
  void count(std::string_view token, bool whole);

  mutable std::mutex mutex_;
  mutable std::condition_variable counted_;
  std::map<std::string, Outcomes, std::less<>> outcomes_;
  // The huge JSON text, built before the listeners start.
  const std::string& huge_;
  std::unique_ptr<RawServer> elsewhere_;
  RawServer server_;
};

}  // namespace ombrelite::testing
