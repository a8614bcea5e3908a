// HTML text of the admin's pages: escaping and the shared page frame.
#pragma once

#include <string>
#include <string_view>

namespace webadmin {

// `text` with & < > " ' replaced by their character references, so that it
// can stand in element content and in quoted attribute values.
std::string Escape(std::string_view text);

// A whole document: the title (escaped here), the device's style sheet and
// `body`, which must already be HTML. `user` (escaped here), when not empty,
// is shown in the top bar.
std::string Page(std::string_view title, std::string_view body, std::string_view user = {});

}  // namespace webadmin
