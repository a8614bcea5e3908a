// What a node can take in a dump, at most: the measure behind the tree's
// size limit, so that every tree the daemon holds dumps to a file its own
// reload accepts.
//
// The bound holds for any of the XML forms a node may be written in: a name
// once as a `node` attribute or twice as an element name, text as content
// or as an attribute, each with entity or character references (at most six
// bytes for one byte) or in base64, indented two spaces a level on at most
// two lines, with at most kNodeMarkup bytes of tags and attributes.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfgtree {

inline constexpr std::size_t kNodeMarkup = 96;

// Bytes the text can take in a dump however it is written.
std::size_t EncodedBound(std::string_view text);

// Bytes a node at `depth` (1 for a child of the root) can take in a dump.
std::size_t NodeDumpBound(std::string_view name, std::string_view text, std::size_t depth);

}  // namespace cfgtree
