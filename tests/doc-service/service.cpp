/*
 * Routes each request to the document it names and applies that document's rules, keeping all
 * state in memory under one mutex. handle logs every request first, then sends
 * /_admin/<token>/<action> to admin and /api/view/<token>[/action[/page]] to api; /_admin/requests
 * returns the log. Admin calls change a Doc's state (pending devices, active session, expiry,
 * offline) and api calls read it, so a test drives a reader by interleaving the two. Each open
 * replaces the active session, and only requests carrying that session may fetch pages.
 */
#include "service.hpp"

#include <charconv>
#include <random>

#include "page_image.hpp"

namespace doc_service {
namespace {

using nlohmann::json;

HttpResponse json_response(int status, const json& body) {
  return {status, "application/json", body.dump()};
}

HttpResponse error(int status, std::string_view text) {
  return json_response(status, json{{"error", text}});
}

HttpResponse hang_up() {
  HttpResponse response;
  response.hang_up = true;
  return response;
}

// Empty segments are dropped, so "//api//view/t/" gives api, view, t; the views point into `path`,
// which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const auto end = path.find('/');
    parts.push_back(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return parts;
}

// The whole text must parse: empty text, a sign, trailing characters or overflow fail, while "0"
// passes, so callers check the range.
template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// A later item overrides an earlier one with the same key, and a flag is matched by its key alone,
// so "expired=no" still sets expired. A value cannot hold a comma, since commas always end an
// item.
std::optional<DocSettings> parse_doc_settings(std::string_view text, std::string& error) {
  DocSettings settings;
  bool has_pages = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if (key == "token") {
      settings.token = value;
    } else if (key == "name") {
      settings.name = value;
    } else if (key == "pages") {
      // A bad or zero count is not reported here; it leaves has_pages false for the final check,
      // and a later valid pages= sets it again.
      has_pages = parse_number(value, settings.pages) && settings.pages > 0;
    } else if (key == "ratio") {
      const auto colon = value.find(':');
      if (colon == std::string_view::npos ||
          !parse_number(value.substr(0, colon), settings.ratio_w) ||
          !parse_number(value.substr(colon + 1), settings.ratio_h) || settings.ratio_w == 0 ||
          settings.ratio_h == 0) {
        error = "ratio must be W:H with two positive whole numbers";
        return std::nullopt;
      }
    } else if (key == "reserve-device") {
      settings.reserve_device = true;
    } else if (key == "app-only") {
      settings.app_only = true;
    } else if (key == "expired") {
      settings.expired = true;
    } else if (key == "destroyed") {
      settings.destroyed = true;
    } else {
      error = "unknown item: " + std::string(item);
      return std::nullopt;
    }
  }
  if (settings.token.empty() || !has_pages) {
    error = "token= and pages= (at least 1) are required";
    return std::nullopt;
  }
  return settings;
}

Service::Service(const std::vector<DocSettings>& docs) {
  // When two documents share a token, the last one's settings win.
  for (const auto& settings : docs) docs_[settings.token].settings = settings;
}

std::string Service::new_session() {
  // 24 hex digits give 96 random bits; new_session runs only while handle holds mutex_, so calls
  // on the shared static source never overlap.
  static std::random_device source;
  std::uniform_int_distribution<unsigned> hex(0, 15);
  std::string session = "s-";
  for (int i = 0; i < 24; ++i) session.push_back("0123456789abcdef"[hex(source)]);
  return session;
}

HttpResponse Service::handle(const HttpRequest& request) {
  // The lock covers the whole request, page rendering included, so requests from different
  // connections run one at a time.
  std::lock_guard lock(mutex_);
  json headers = json::array();
  // Headers are logged as [name, value] pairs in arrival order, repeats kept.
  for (const auto& [name, value] : request.headers) headers.push_back(json::array({name, value}));
  std::string target = request.path;
  if (!request.query.empty()) target += "?" + request.query;
  requests_.push_back(json{{"method", request.method}, {"path", target}, {"headers", headers}});

  const auto parts = split_path(request.path);
  if (parts.size() == 2 && parts[0] == "_admin" && parts[1] == "requests") {
    if (request.method != "GET") return error(405, "method_not_allowed");
    return json_response(200, requests_);
  }
  if (parts.size() == 3 && parts[0] == "_admin") {
    const auto found = docs_.find(std::string(parts[1]));
    if (found == docs_.end()) return error(404, "unknown_document");
    return admin(found->second, parts[2], request);
  }
  if (parts.size() >= 3 && parts.size() <= 5 && parts[0] == "api" && parts[1] == "view") {
    const auto found = docs_.find(std::string(parts[2]));
    if (found == docs_.end()) return error(404, "Document not found");
    const std::string_view action = parts.size() >= 4 ? parts[3] : std::string_view();
    const std::string_view page = parts.size() == 5 ? parts[4] : std::string_view();
    // A page number is required exactly with the page action: /api/view/t/page and
    // /api/view/t/open/3 both give 404.
    if ((parts.size() == 5) != (action == "page")) return error(404, "not_found");
    return api(found->second, action, page, request);
  }
  return error(404, "not_found");
}

HttpResponse Service::api(Doc& doc, std::string_view action, std::string_view page,
                          const HttpRequest& request) {
  // Checked before anything else, so while offline even audit posts are dropped unanswered.
  if (doc.offline) return hang_up();
  const std::string device = request.header("X-Ombrelite-Device").value_or("");
  if (action == "audit") {
    if (request.method != "POST") return error(405, "method_not_allowed");
    // Parsing without exceptions gives a non-object on bad JSON, so both fields are then logged as
    // null, as are missing fields.
    const json body = json::parse(request.body, nullptr, false);
    const bool object = body.is_object();
    doc.audit.push_back(json{
        {"eventType", object ? body.value("eventType", json()) : json()},
        {"pageNumber", object ? body.value("pageNumber", json()) : json()},
        {"device", device},
        {"client", request.header("X-Ombrelite-Client").value_or("")},
    });
    // The empty content type leaves the Content-Type header out of the 204.
    return {204, "", ""};
  }
  // Only open is a POST; the info, session and page actions are GETs. Audit was handled above, so
  // it still works on expired or destroyed documents.
  const bool post = action == "open";
  if (request.method != (post ? "POST" : "GET")) return error(405, "method_not_allowed");
  // Expiry is checked first, so a document both expired and destroyed answers 410.
  if (doc.settings.expired) return error(410, "This link has expired");
  if (doc.settings.destroyed) return error(404, "This document is no longer available");

  if (action.empty()) {
    return json_response(200, json{{"documentName", doc.settings.name},
                                   {"pageCount", doc.settings.pages},
                                   {"appOnly", doc.settings.app_only}});
  }
  if (action == "open") {
    if (doc.settings.app_only) return error(403, "app_only");
    if (doc.settings.reserve_device) {
      // The first device to open becomes the owner; a request without the header counts as the
      // device "".
      if (!doc.owner_device) doc.owner_device = device;
      // admitted is checked before refused, and a refused device is never put in pending again, so
      // a later admit does not reach it.
      if (device != *doc.owner_device && !doc.admitted.contains(device)) {
        if (doc.refused.contains(device)) return error(403, "device_refused");
        doc.pending.insert(device);
        return error(403, "device_pending");
      }
    }
    // A fresh session on each open makes every earlier one inactive: the last open wins.
    doc.active_session = new_session();
    return json_response(200, json{{"session", doc.active_session}});
  }
  const auto session = request.header("X-Ombrelite-Session");
  // An empty active_session means nothing was opened, so no header, not even an empty one, can
  // match it.
  const bool active = session && !doc.active_session.empty() && *session == doc.active_session;
  if (action == "session") return json_response(200, json{{"active", active}});
  if (action == "page") {
    if (!active) return error(409, "session_inactive");
    std::uint32_t number = 0;
    if (!parse_number(page, number) || number < 1 || number > doc.settings.pages) {
      return error(400, "page_out_of_range");
    }
    const auto image = render_page(number, doc.settings.ratio_w, doc.settings.ratio_h);
    return {200, "image/webp", std::string(image.begin(), image.end())};
  }
  return error(404, "not_found");
}

HttpResponse Service::admin(Doc& doc, std::string_view action, const HttpRequest& request) {
  if (action == "audit") {
    if (request.method != "GET") return error(405, "method_not_allowed");
    return json_response(200, doc.audit);
  }
  if (request.method != "POST") return error(405, "method_not_allowed");
  if (action == "admit") {
    // merge leaves in pending any device already admitted, so clear is still needed to empty it.
    doc.admitted.merge(doc.pending);
    doc.pending.clear();
  } else if (action == "refuse") {
    doc.refused.merge(doc.pending);
    doc.pending.clear();
  } else if (action == "takeover") {
    // Opened elsewhere: a session nobody here holds becomes the active one.
    doc.active_session = new_session();
  } else if (action == "expire") {
    doc.settings.expired = true;
  } else if (action == "destroy") {
    doc.settings.destroyed = true;
  } else if (action == "offline" || action == "online") {
    // Only api checks this flag, so admin endpoints keep working while a document is offline.
    doc.offline = action == "offline";
  } else {
    return error(404, "unknown_action");
  }
  return json_response(200, json{{"ok", true}});
}

}  // namespace doc_service
