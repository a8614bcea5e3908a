// The fields of an application/x-www-form-urlencoded request body.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace webadmin {

using Fields = std::map<std::string, std::string, std::less<>>;

// Decodes `body` ("a=1&b=x+y%21"): '+' is a space, %XX a byte. Returns
// nothing when a % is not followed by two hex digits. A name given twice
// keeps its first value; a part without '=' is a name with an empty value.
std::optional<Fields> ParseForm(std::string_view body);

// The field's value, or an empty text when it is missing.
std::string_view Field(const Fields& fields, std::string_view name);

}  // namespace webadmin
