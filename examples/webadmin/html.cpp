/*
 * Builds a page as one string: the head with its inline style, the top bar, then the caller's
 * content. Title and user go through Escape on the way in, but body is appended as it stands, so a
 * caller must escape outside text before putting it there. No state is kept between calls.
 */
#include "html.hpp"

namespace webadmin {

// Reads the input once and never rereads its own output, so "a<b" becomes "a&lt;b". Escaping that
// result again would give "a&amp;lt;b", which shows the reference as text, so each value must be
// escaped exactly once.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Bytes of multi-byte UTF-8 characters also pass through here unchanged, which fits the
      // charset the page declares.
      default: out += c;
    }
  }
  return out;
}

namespace {

// A device's admin look: a dark top bar, cards on grey, readable on a phone.
constexpr std::string_view kStyle = R"(
*{box-sizing:border-box}
body{margin:0;font:16px/1.45 "DejaVu Sans",Arial,sans-serif;background:#eef1f4;color:#1d2630}
header{background:#1f3a56;color:#fff;padding:.7em 1em;display:flex;flex-wrap:wrap;gap:.5em 1.5em;align-items:center}
header .brand{font-weight:bold;letter-spacing:.03em}
header nav a{color:#cfe3f7;margin-right:1em;text-decoration:none}
header .who{margin-left:auto;font-size:.9em;color:#cfe3f7}
header form{display:inline;margin:0}
main{max-width:56em;margin:1.2em auto;padding:0 .8em}
.card{background:#fff;border-radius:6px;box-shadow:0 1px 3px rgba(0,0,0,.15);padding:1em 1.2em;margin-bottom:1em}
h1{font-size:1.35em;margin:.2em 0 .6em}
label{display:block;margin:.6em 0 .2em;font-weight:bold}
input[type=text],input[type=password]{width:100%;padding:.5em;border:1px solid #9aa8b6;border-radius:4px;font-size:1em}
button{background:#2b6cb0;color:#fff;border:0;border-radius:4px;padding:.5em 1em;font-size:.95em;cursor:pointer;white-space:nowrap}
button.danger{background:#b83232}
button.plain{background:#5a6b7c}
.login{max-width:22em;margin:3em auto}
.login button{margin-top:1em;width:100%}
.msg{padding:.6em .8em;border-radius:4px;margin-bottom:.8em}
.error{background:#fde2e2;color:#8a1c1c}
.notice{background:#fff4d6;color:#6b4e00}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.4em 1em;margin:0}
dt{font-weight:bold}
dd{margin:0;word-break:break-all}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.45em .5em;border-bottom:1px solid #dde3e9;overflow-wrap:anywhere}
th{background:#f5f7f9}
.actions{display:flex;flex-wrap:wrap;gap:.5em;margin-top:1em}
.actions form{margin:0}
td form{margin:0}
@media (max-width:30em){body{font-size:15px}main{padding:0 .4em}.card{padding:.8em .6em}th,td{padding:.4em .3em}td button{padding:.45em .6em}}
)";

}  // namespace

std::string Page(std::string_view title, std::string_view body, std::string_view user) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>";
  out += Escape(title);
  out += " - Device admin</title><style>";
  // Added without Escape: character references are not decoded inside a style element, so escaping
  // would break selectors or quoted font names.
  out += kStyle;
  out += "</style></head><body><header><span class=\"brand\">Device admin</span>";
  // Without a user the links are left out along with the name, and the bar holds only the brand.
  if (!user.empty()) {
    out += "<nav><a href=\"/\">Dashboard</a><a href=\"/sessions\">Sessions</a></nav>"
           "<span class=\"who\">";
    out += Escape(user);
    out += "</span>";
  }
  out += "</header><main>";
  out += body;
  out += "</main></body></html>\n";
  return out;
}

}  // namespace webadmin
