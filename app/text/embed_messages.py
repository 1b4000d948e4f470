#!/usr/bin/env python3
"""Writes the C++ tables of the message catalogue from its files, one per language:
    python3 embed_messages.py CATALOGUE_DIR OUTPUT.cpp

Each file (catalogue/CODE.json) is one JSON object from key to text; app/text/README.md gives
the rules. A fault stops the build here, naming the file and line: a file that is no such
object, a key given twice, an empty text, a key that Traditional Chinese does not have or English
lacks, keys in another order than the Traditional Chinese file's. The output is rewritten only
when its content changes, so an unchanged catalogue rebuilds nothing.
"""

import bisect
import json
import pathlib
import re
import sys

# The page codes, each with the InterfaceLanguage value it is read in. The first four are the
# fields of the catalogue's entries: Traditional Chinese and English hold every key; a key
# Simplified Chinese lacks shows the Traditional text converted. French, which must hold every
# key too, and the six others, tables of their own, show English for a key they lack.
ENTRY_FIELDS = ["zh-TW", "en", "fr", "zh-CN"]
TRANSLATED = ["es", "pt-BR", "ja", "de", "ko", "hi"]
LANGUAGES = ENTRY_FIELDS + TRANSLATED


class CatalogueError(Exception):
    pass


def enum_name(code):
    return code.replace("-", "_").lower()


def line_finder(text):
    """The line number of an index into the text."""
    breaks = [found.start() for found in re.finditer("\n", text)]
    return lambda index: bisect.bisect_left(breaks, index) + 1


def skip_space(text, index):
    while index < len(text) and text[index] in " \t\r\n":
        index += 1
    return index


def read_catalogue(path):
    """The file's (key, text, line) triples in file order."""
    raw = path.read_bytes()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        line = raw.count(b"\n", 0, error.start) + 1
        raise CatalogueError(f"{path}:{line}: not UTF-8 text") from None

    line_at = line_finder(text)

    def fail(index, message):
        raise CatalogueError(f"{path}:{line_at(index)}: {message}")

    def expect(index, char, what):
        if index >= len(text) or text[index] != char:
            found = "the end of the file" if index >= len(text) else repr(text[index])
            fail(index, f"expected {what}, found {found}")
        return index + 1

    # The object is read pair by pair, not by json.loads, which would keep the last of two equal
    # keys silently and tell no key's line.
    decoder = json.JSONDecoder()
    entries = []
    seen = {}
    at = expect(skip_space(text, 0), "{", "the opening { of one object from key to text")
    at = skip_space(text, at)
    if at < len(text) and text[at] == "}":
        at += 1
    else:
        while True:
            expect(at, '"', "a key in double quotes")  # the key is read from its opening quote on
            line = line_at(at)
            try:
                key, at = decoder.raw_decode(text, at)
                at = expect(skip_space(text, at), ":", f"a colon after the key {json.dumps(key, ensure_ascii=False)}")
                at = skip_space(text, at)
                value, at = decoder.raw_decode(text, at)
            except json.JSONDecodeError as error:
                raise CatalogueError(f"{path}:{error.lineno}: {error.msg} (column {error.colno})") from None
            name = json.dumps(key, ensure_ascii=False)
            if not isinstance(value, str):
                raise CatalogueError(f"{path}:{line}: the text of {name} is not a string")
            if not key:
                raise CatalogueError(f"{path}:{line}: an empty key")
            if key in seen:
                raise CatalogueError(f"{path}:{line}: {name} is given twice (first on line {seen[key]})")
            if not value:
                raise CatalogueError(f"{path}:{line}: {name} has an empty text; leave the key out instead")
            for part in (key, value):
                if "\0" in part:
                    raise CatalogueError(f"{path}:{line}: {name} holds a NUL character")
                try:
                    part.encode("utf-8")
                except UnicodeEncodeError:
                    raise CatalogueError(f"{path}:{line}: {name} holds a lone surrogate escape") from None
            seen[key] = line
            entries.append((key, value, line))
            at = skip_space(text, at)
            if at < len(text) and text[at] == ",":
                at = skip_space(text, at + 1)
                continue
            at = expect(at, "}", "a comma or the closing }")
            break
    at = skip_space(text, at)
    if at < len(text):
        fail(at, "text after the closing }")
    return entries


def read_all(folder):
    known = {f"{code}.json" for code in LANGUAGES}
    for path in sorted(folder.glob("*.json")):
        if path.name not in known:
            raise CatalogueError(f"{path}: no interface language has this name ({', '.join(LANGUAGES)})")
    catalogues = {}
    for code in LANGUAGES:
        path = folder / f"{code}.json"
        if not path.is_file():
            raise CatalogueError(f"{path}: missing; a language without texts of its own has a file holding {{}}")
        catalogues[code] = (path, read_catalogue(path))

    reference_path, reference = catalogues["zh-TW"]
    order = {key: index for index, (key, _, _) in enumerate(reference)}
    for code in LANGUAGES[1:]:
        path, entries = catalogues[code]
        previous = None
        for key, _, line in entries:
            name = json.dumps(key, ensure_ascii=False)
            if key not in order:
                raise CatalogueError(f"{path}:{line}: {name} is not in {reference_path.name}")
            if previous is not None and order[key] < order[previous[0]]:
                raise CatalogueError(
                    f"{path}:{line}: {name} comes after {json.dumps(previous[0], ensure_ascii=False)} (line {previous[1]});"
                    f" keep the order of {reference_path.name}")
            previous = (key, line)
    english_path, english = catalogues["en"]
    english_keys = {key for key, _, _ in english}
    for key, _, line in reference:
        if key not in english_keys:
            raise CatalogueError(f"{english_path}: {json.dumps(key, ensure_ascii=False)} ({reference_path.name}:{line}) has no English text")
    return {code: entries for code, (_, entries) in catalogues.items()}


# What a C++ string literal cannot hold as it is. "?" is escaped so that no "??x" reads as a
# trigraph; a control character takes three octal digits, so a digit after it is never read into it.
ESCAPES = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "?": "\\?"}
NEEDS_ESCAPE = re.compile(r'[\\"?\x00-\x1f\x7f]')


def literal(text):
    """A C++ string literal of the text's UTF-8 bytes as they are."""
    escaped = NEEDS_ESCAPE.sub(lambda found: ESCAPES.get(found.group(), f"\\{ord(found.group()):03o}"), text)
    return f'"{escaped}"'


def generate(catalogues):
    texts = {code: {key: value for key, value, _ in entries} for code, entries in catalogues.items()}
    tables = [("MessageEntry", "catalogue_entries", [
        [literal(key)] + [literal(texts[code][key]) if key in texts[code] else "nullptr" for code in ENTRY_FIELDS]
        for key, _, _ in catalogues["zh-TW"]])]
    tables += [("MessageTranslation", f"catalogue_{enum_name(code)}", [[literal(key), literal(value)] for key, value, _ in catalogues[code]])
               for code in TRANSLATED]
    lines = [
        "// Generated from app/text/catalogue/*.json by embed_messages.py; do not edit.",
        '#include "text/message_catalogue.hpp"',
        "",
        "namespace tovrinax {",
        "namespace {",
    ]
    # C++ has no array of no elements: an empty table is an empty span.
    spans = {}
    for kind, name, rows in tables:
        spans[name] = name if rows else "{}"
        if rows:
            lines += ["", f"constexpr {kind} {name}[] = {{"] + [f"    {{{', '.join(row)}}}," for row in rows] + ["};"]
    lines += [
        "",
        "}  // namespace",
        "",
        f"std::span<const MessageEntry> message_catalogue() {{ return {spans['catalogue_entries']}; }}",
        "",
        "std::span<const MessageTranslation> message_translations(InterfaceLanguage language) {",
        "  switch (language) {",
    ]
    for code in TRANSLATED:
        lines += [f"    case InterfaceLanguage::{enum_name(code)}:", f"      return {spans['catalogue_' + enum_name(code)]};"]
    lines += [f"    case InterfaceLanguage::{enum_name(code)}:" for code in ENTRY_FIELDS]
    lines += ["      break;", "  }", "  return {};", "}", "", "}  // namespace tovrinax", ""]
    return "\n".join(lines)


def main(arguments):
    if len(arguments) != 2:
        print("usage: embed_messages.py CATALOGUE_DIR OUTPUT.cpp", file=sys.stderr)
        return 2
    folder, output = pathlib.Path(arguments[0]), pathlib.Path(arguments[1])
    try:
        content = generate(read_all(folder))
    except CatalogueError as error:
        print(f"{error}", file=sys.stderr)
        return 1
    encoded = content.encode("utf-8")
    if output.is_file() and output.read_bytes() == encoded:
        return 0
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_bytes(encoded)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
