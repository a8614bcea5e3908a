"""Reads a tree's XML file with Python's xml.etree, as another program would.

Prints one line per node, in document order: the node's path and its text,
both as hex of their bytes, separated by a tab; the root is "/". The file
format's own rules apply (the element `node` with attribute `name`, the
attribute `value`, base64 marked by `encoding` and `name-encoding`); the
text of an element without children is all its character data, whitespace
included. Exits 1 with the parser's message when the file is not XML.
"""
import base64
import sys
import xml.etree.ElementTree as ET


def b64(text):
    return base64.b64decode("".join(text.split()), validate=True)


def walk(element, path, is_root, out):
    attrs = element.attrib
    children = list(element)
    if "value" in attrs:
        raw = attrs["value"]
    elif children:
        raw = ""
    else:
        raw = "".join(element.itertext())
    text = b64(raw) if attrs.get("encoding") == "base64" else raw.encode()
    out.append(path.hex() + "\t" + text.hex())
    for child in children:
        if child.tag == "node" and "name" in child.attrib:
            name = child.attrib["name"]
            name = b64(name) if child.attrib.get("name-encoding") == "base64" else name.encode()
        else:
            name = child.tag.encode()
        walk(child, (b"" if is_root else path) + b"/" + name, False, out)


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print(error, file=sys.stderr)
        return 1
    out = []
    walk(root, b"/", True, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
