// A fixture document service for tests and the demo, on 127.0.0.1 only.
//
//   doc-service [--port N] [--port-file F] --doc token=T,name=NAME,pages=N[,flags]...
//
// Flags of --doc: reserve-device, app-only, expired, destroyed, ratio=W:H.
// Admin endpoints: POST /_admin/<token>/{admit,refuse,takeover,expire,destroy},
// POST /_admin/<token>/{offline,online} (while offline, every request for the
// document loses its connection unanswered), GET /_admin/<token>/audit,
// GET /_admin/requests.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.hpp"
#include "service.hpp"

namespace {

constexpr std::string_view usage_line =
    "usage: doc-service [--port N] [--port-file F] "
    "--doc token=T,name=NAME,pages=N[,reserve-device][,app-only][,expired]"
    "[,destroyed][,ratio=W:H] ...\n";

constexpr std::string_view help_text =
    "Serves the documents given with --doc on 127.0.0.1, port N (0 or none: a free one,\n"
    "written to F when --port-file is given).\n"
    "Admin: POST /_admin/<token>/{admit,refuse,takeover,expire,destroy,offline,online},\n"
    "GET /_admin/<token>/audit, GET /_admin/requests.\n";

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "doc-service: " << problem << "\n" << usage_line;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  std::string port_file;
  std::vector<doc_service::DocSettings> docs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage_line << help_text;
      return 0;
    }
    if (i + 1 >= argc) usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) usage("bad port: " + value);
    } else if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--doc") {
      std::string problem;
      auto settings = doc_service::parse_doc_settings(value, problem);
      if (!settings) usage("bad --doc " + value + ": " + problem);
      docs.push_back(std::move(*settings));
    } else {
      usage("unknown option " + std::string(arg));
    }
  }
  try {
    doc_service::Service service(docs);
    doc_service::HttpServer server(
        static_cast<std::uint16_t>(port),
        [&](const doc_service::HttpRequest& request) { return service.handle(request); });
    if (!port_file.empty()) {
      // Written whole under another name, then renamed: a reader never sees
      // half a number.
      const std::string partial = port_file + ".partial";
      std::ofstream(partial) << server.port() << "\n";
      if (std::rename(partial.c_str(), port_file.c_str()) != 0) usage("cannot write " + port_file);
    }
    std::cout << "doc-service listening on http://127.0.0.1:" << server.port() << std::endl;
    server.serve_forever();
  } catch (const std::exception& failure) {
    std::cerr << "doc-service: " << failure.what() << "\n";
    return 1;
  }
}
