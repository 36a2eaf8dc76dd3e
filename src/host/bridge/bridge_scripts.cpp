/*
 * Builds JavaScript source text for a page to evaluate and keeps no state between calls. Text is
 * spliced in through js_string, which dumps it as a JSON string and then escapes that. Structured
 * values go through js_value, which dumps the value first and quotes the dump, while identifiers
 * are written as plain decimal numbers.
 */
#include "host/bridge/bridge_scripts.hpp"

namespace ql::host::bridge {

namespace {

// JSON allows U+2028/U+2029 raw inside strings; older script engines end a line there, so they
// are escaped. "</" is escaped too, so the text is safe wherever a script is pasted.
std::string escape_for_script(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else if (text.compare(i, 2, "</") == 0) {
      // In a string literal `\/` reads as `/`, so the page still gets the same text.
      out += "<\\/";
      i += 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Non-ASCII text stays raw (third argument false), which is why escape_for_script looks for UTF-8
// bytes; `replace` turns invalid UTF-8 into U+FFFD where the default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string optional_label(const std::optional<std::string>& label) { return label ? js_string(*label) : "null"; }

}  // namespace

std::string js_string(std::string_view text) { return escape_for_script(dump(Json(std::string(text)))); }

// Dumped twice: {"a":1} becomes JSON.parse("{\"a\":1}").
std::string js_value(const Json& value) { return "JSON.parse(" + js_string(dump(value)) + ")"; }

std::string reply_script(std::uint32_t id, const Json& value) {
  std::string name = "_" + std::to_string(id);
  return "(function(){var f=window[\"" + name + "\"];if(typeof f===\"function\"){f(" + js_value(value) +
         ");}else{console.warn(\"[Quillore] no reply function " + name +
         ": the call was answered already or the page was reloaded\");}})();";
}

std::string emit_script(std::string_view event, const std::optional<std::string>& source_label, const Json& payload) {
  return "(function(){var d=window.__QUILLORE_EMIT__;if(typeof d===\"function\"){d(" + js_string(event) + "," +
         optional_label(source_label) + "," + js_value(payload) + ");}})();";
}

std::string listen_script(std::string_view event, std::uint32_t id, const std::optional<std::string>& window_label,
                          std::uint32_t handler) {
  // Tests own properties only: on an ordinary object an event named "toString" would otherwise
  // find the inherited function, which has no push. The handler is looked up when the script runs,
  // so the page must have set it by then.
  return "(function(){var t=window.__QUILLORE_LISTENERS__;if(!t){return;}var e=" + js_string(event) +
         ";if(!Object.prototype.hasOwnProperty.call(t,e)){t[e]=[];}t[e].push({id:" + std::to_string(id) +
         ",windowLabel:" + optional_label(window_label) + ",handler:window[\"_" + std::to_string(handler) +
         "\"]});})();";
}

std::string unlisten_script(std::string_view event, std::uint32_t id) {
  return "(function(){var t=window.__QUILLORE_LISTENERS__;var e=" + js_string(event) +
         ";if(!t||!Object.prototype.hasOwnProperty.call(t,e)){return;}t[e]=t[e].filter(function(l){return l.id!==" +
         std::to_string(id) + ";});})();";
}

std::string console_error_script(std::string_view text) { return "console.error(" + js_string(text) + ");"; }

}  // namespace ql::host::bridge
