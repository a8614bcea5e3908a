// Byte tests on the ASCII subset the XML files and their base64 use,
// free of the C locale that <cctype> consults.
#pragma once

namespace cfgtree {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// XML's white space (S): space, TAB, LF, CR.
constexpr bool XmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace cfgtree
