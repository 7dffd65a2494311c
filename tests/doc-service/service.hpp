#pragma once
// The document service's rules: documents by token, reading sessions (the
// last open wins), links reserved to the first device, app-only documents,
// expiry and destruction, the audit record, and the admin endpoints that
// tests and the demo use to play the sender or to cut a document off.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.hpp"

namespace doc_service {

struct DocSettings {
  std::string token;
  std::string name;
  std::uint32_t pages = 1;
  bool reserve_device = false;
  bool app_only = false;
  bool expired = false;
  bool destroyed = false;
  unsigned ratio_w = 1000;
  unsigned ratio_h = 1414;
};

// "token=T,name=NAME,pages=N[,reserve-device][,app-only][,expired]
// [,destroyed][,ratio=W:H]", or nullopt with `error` set.
std::optional<DocSettings> parse_doc_settings(std::string_view text, std::string& error);

class Service {
 public:
  explicit Service(const std::vector<DocSettings>& docs);
  HttpResponse handle(const HttpRequest& request);

 private:
  struct Doc {
    DocSettings settings;
    std::optional<std::string> owner_device;
    std::set<std::string> pending, admitted, refused;
    std::string active_session;
    bool offline = false;
    nlohmann::json audit = nlohmann::json::array();
  };

  HttpResponse api(Doc& doc, std::string_view action, std::string_view page,
                   const HttpRequest& request);
  HttpResponse admin(Doc& doc, std::string_view action, const HttpRequest& request);
  std::string new_session();

  std::mutex mutex_;
  std::map<std::string, Doc> docs_;
  nlohmann::json requests_ = nlohmann::json::array();
};

}  // namespace doc_service
