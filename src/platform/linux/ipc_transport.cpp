// The command transport between the program's own pages and the core: calls over the command
// scheme and over the views' script message handler, both held to the same checks, and the
// events, focus and theme changes the core delivers into the pages.
#include <atomic>
#include <memory>
#include <optional>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "platform/linux/scheme_response.hpp"
#include "platform/linux/web_context.hpp"
#include "platform/ui.hpp"

namespace platform {

using linux_backend::finish;

namespace {

constexpr std::size_t kMaxCallBody = 64u << 20;

std::string read_body(WebKitURISchemeRequest* request, bool& too_large) {
  std::string body;
  too_large = false;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buffer[16384];
  while (true) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (body.size() + std::size_t(n) > kMaxCallBody) {
      too_large = true;
      break;
    }
    body.append(buffer, std::size_t(n));
  }
  g_object_unref(in);
  return body;
}

std::string percent_decode(std::string_view s) {
  gchar* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
  if (!d) return {};
  std::string out(d);
  g_free(d);
  return out;
}

}  // namespace

void WebContext::note_refused(WebKitWebView* view, std::string_view why) {
  if (view && refused_once_.insert(view).second && hooks_.on_refused_call) hooks_.on_refused_call(label_of(view), why);
}

void WebContext::refuse(WebKitURISchemeRequest* request, WebKitWebView* view, std::string_view why) {
  note_refused(view, why);
  finish(request, 403, "text/plain; charset=utf-8", "refused", {});
}

std::optional<std::string_view> WebContext::refusal(WebKitWebView* view) const {
  if (!view || label_of(view).empty()) return "the calling view is not the program's";
  const char* shown = webkit_web_view_get_uri(view);
  if (!shown || !is_own_page(shown)) return "the calling view does not show one of the program's pages";
  return std::nullopt;
}

void WebContext::serve_ipc(WebKitURISchemeRequest* request) {
  // A foreign page can aim a request at this scheme too (CORS only hides the answer), so
  // nothing is decoded before the caller is known to be one of our own pages.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string label = label_of(view);
  if (!view || label.empty()) return refuse(request, view, "the calling view is not the program's");
  if (!origin || std::string_view(origin) != own_pages_origin())
    return refuse(request, view, "the call did not come from the program's own origin");
  if (!method || std::string_view(method) != "POST") return refuse(request, view, "the call was not a POST");
  if (auto why = refusal(view)) return refuse(request, view, *why);

  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", std::string(own_pages_origin())}, {"Cache-Control", "no-store"}};
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path.empty() ? path : std::string_view(path).substr(1));
  bool too_large = false;
  std::string body = read_body(request, too_large);
  if (too_large) {
    finish(request, 413, "application/json", "\"the call's arguments are too large\"", cors);
    return;
  }
  g_object_ref(request);
  dispatch(view, std::move(command), std::move(body), [request, cors](IpcAnswer answer) {
    finish(request, answer.status, answer.content_type, std::move(answer.body), cors);
    g_object_unref(request);
  });
}

namespace {

// One page call over the message handler. It is answered exactly once: with the command's
// answer, or, when the answer never comes (the work was dropped), with an error, so WebKit's
// reply is never left unanswered.
class MessageCall {
 public:
  MessageCall(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  MessageCall(const MessageCall&) = delete;
  MessageCall& operator=(const MessageCall&) = delete;
  ~MessageCall() {
    if (!reply_) return;
    auto* reply = reply_;
    auto* context = context_;
    auto drop = [reply, context] {
      webkit_script_message_reply_return_error_message(reply, "the call ended without an answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (ui::on_main_thread())
      drop();
    else
      ui::post(std::move(drop));
  }

  // On the main thread.
  void answer(IpcAnswer a) {
    if (!reply_) return;
    JSCValue* value = encode(std::move(a));
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  JSCValue* text_value(const std::string& text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* v = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    return v;
  }
  JSCValue* pair(const char* kind, const std::string& text) {
    JSCValue* array = jsc_value_new_array(context_, G_TYPE_NONE);
    JSCValue* k = jsc_value_new_string(context_, kind);
    JSCValue* t = text_value(text);
    jsc_value_object_set_property_at_index(array, 0, k);
    jsc_value_object_set_property_at_index(array, 1, t);
    g_object_unref(k);
    g_object_unref(t);
    return array;
  }
  // A JSON answer is its text; text ["text", t]; raw bytes ["bytes", one character per byte];
  // a failure ["fail", its JSON text] (what the page reads from a refused fetch, too).
  JSCValue* encode(IpcAnswer a) {
    std::string_view type = a.content_type;
    if (a.status != 200) return pair("fail", a.body);
    if (type.starts_with("application/octet-stream")) {
      // A reply cannot carry an ArrayBuffer, so each byte becomes the character of its
      // value (bulk answers keep the command scheme; this is the rare small one).
      std::string chars;
      chars.reserve(a.body.size() * 2);
      for (unsigned char c : a.body) {
        if (c < 0x80) {
          chars.push_back(char(c));
        } else {
          chars.push_back(char(0xC0 | (c >> 6)));
          chars.push_back(char(0x80 | (c & 0x3F)));
        }
      }
      return pair("bytes", chars);
    }
    if (type.starts_with("text/plain")) return pair("text", a.body);
    return text_value(a.body);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The message the page-side interface posts: [command, the arguments' JSON text].
std::optional<std::pair<std::string, std::string>> read_message(JSCValue* message) {
  if (!message || !jsc_value_is_array(message)) return std::nullopt;
  auto element = [message](guint i) -> std::optional<std::string> {
    JSCValue* v = jsc_value_object_get_property_at_index(message, i);
    std::optional<std::string> out;
    if (v && jsc_value_is_string(v)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(v);
      gsize n = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
      // The bytes end with the string's terminating NUL.
      if (data && n > 0 && data[n - 1] == '\0') --n;
      out.emplace(data ? data : "", n);
      g_bytes_unref(bytes);
    }
    if (v) g_object_unref(v);
    return out;
  };
  JSCValue* length = jsc_value_object_get_property(message, "length");
  bool two = length && jsc_value_is_number(length) && jsc_value_to_int32(length) == 2;
  if (length) g_object_unref(length);
  if (!two) return std::nullopt;
  auto command = element(0);
  if (!command) return std::nullopt;
  auto body = element(1);
  if (!body) return std::nullopt;
  return std::make_pair(std::move(*command), std::move(*body));
}

}  // namespace

void WebContext::serve_message(WebKitUserContentManager* content, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The signal does not say which page sent the message, only which view's handler got it:
  // the view must show one of the program's pages now, and views with the handler never
  // navigate anywhere else (see create_view), so no foreign page can have sent it.
  auto call = std::make_shared<MessageCall>(reply, jsc_value_get_context(message));
  auto it = message_views_.find(content);
  WebKitWebView* view = it == message_views_.end() ? nullptr : it->second;
  if (auto why = refusal(view)) {
    note_refused(view, *why);
    return call->answer(IpcAnswer{403, "text/plain; charset=utf-8", "refused"});
  }
  auto read = read_message(message);
  if (!read) return call->answer(IpcAnswer{400, "application/json", "\"the call could not be read\""});
  if (read->second.size() > kMaxCallBody)
    return call->answer(IpcAnswer{413, "application/json", "\"the call's arguments are too large\""});
  dispatch(view, std::move(read->first), std::move(read->second),
           [call](IpcAnswer answer) { call->answer(std::move(answer)); });
}

void WebContext::dispatch(WebKitWebView* view, std::string command, std::string body, IpcReply answer) {
  std::string label = label_of(view);
  if (command == "__window/set_title") {
    auto granted = access_.find(view);
    if (granted == access_.end() || !granted->second.shell_operations)
      return answer(IpcAnswer{403, "application/json", "\"not allowed in this window\""});
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("title") || !parsed["title"].is_string())
      return answer(IpcAnswer{400, "application/json", "\"the title must be a string\""});
    std::string title = parsed["title"].get<std::string>();
    if (hooks_.set_title) hooks_.set_title(label, title);
    return answer(IpcAnswer{200, "application/json", "null"});
  }
  auto settled = std::make_shared<std::atomic<bool>>(false);
  IpcReply reply = [answer = std::move(answer), settled](IpcAnswer a) mutable {
    if (settled->exchange(true)) return;
    if (ui::on_main_thread()) return answer(std::move(a));
    ui::post([answer = std::move(answer), a = std::move(a)]() mutable { answer(std::move(a)); });
  };
  if (hooks_.on_ipc)
    hooks_.on_ipc(IpcCall{std::move(command), std::move(body), label}, std::move(reply));
  else
    reply(IpcAnswer{404, "application/json", "\"no command handler\""});
}

void WebContext::deliver_event(std::string_view event, const std::string& payload_json, std::string_view target) {
  nlohmann::json name = std::string(event);
  nlohmann::json to = std::string(target);
  std::string script = "window[" + nlohmann::json(dispatcher_).dump() + "](\"event\"," + name.dump() + "," +
                       payload_json + "," + to.dump() + ");";
  for (const auto& [view, label] : views_) {
    if (!target.empty() && label != target) continue;
    if (scripts_[view].empty()) continue;  // no interface in this window
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_own_page(uri)) continue;
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

void WebContext::deliver_focus(WebKitWebView* view, bool focused) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_own_page(uri) || scripts_[view].empty()) return;
  std::string script =
      "window[" + nlohmann::json(dispatcher_).dump() + "](\"focus\"," + (focused ? "true" : "false") + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace platform
