#!/usr/bin/env python3
"""The message catalogue's generator: it refuses a faulty file, naming the file and line, and
the tables it writes hold every text byte for byte. Run by ctest; CXX names the compiler that
builds the generated tables back into a program."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
GENERATOR = HERE / "embed_messages.py"
LANGUAGES = ["zh-TW", "en", "fr", "zh-CN", "es", "pt-BR", "ja", "de", "ko", "hi"]

# The smallest whole catalogue: two keys, French and Simplified Chinese without texts of their own.
VALID = {
    "zh-TW": '{\n  "a.one": "一",\n  "a.two": "二"\n}\n',
    "en": '{\n  "a.one": "one",\n  "a.two": "two"\n}\n',
    "fr": "{}\n",
    "zh-CN": "{}\n",
    **{code: '{\n  "a.one": "x",\n  "a.two": "y"\n}\n' for code in ["es", "pt-BR", "ja", "de", "ko", "hi"]},
}


def run_generator(test, files):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="catalogue-"))
    test.addCleanup(shutil.rmtree, folder)
    for code, content in files.items():
        if content is not None:
            data = content if isinstance(content, bytes) else content.encode("utf-8")
            (folder / f"{code}.json").write_bytes(data)
    output = folder / "out" / "message_catalogue.cpp"
    done = subprocess.run([sys.executable, str(GENERATOR), str(folder), str(output)], capture_output=True, text=True)
    return done, output


class RefusesFaultyFiles(unittest.TestCase):
    def test_each_fault_names_its_file_and_line(self):
        cases = [
            ("de", '{\n  "a.one": "eins"\n  "a.two": "zwei"\n}\n', "de.json:3: expected a comma or the closing }"),
            ("fr", '{\n  "a.one": "un",\n}\n', "fr.json:3: expected a key in double quotes"),
            ("de", '[\n  "a.one"\n]\n', "de.json:1: expected the opening {"),
            ("de", '{\n  "a.one": "x"\n}\n{}\n', "de.json:4: text after the closing }"),
            ("de", '{\n  "a.one" "x"\n}\n', 'de.json:2: expected a colon after the key "a.one"'),
            ("de", '{\n  "a.one": "C:\\q"\n}\n', "de.json:2: Invalid \\escape"),
            ("de", '{\n  "a.one": "two\nlines"\n}\n', "de.json:2: Invalid control character"),
            ("de", '{\n  "a.one": "unclosed\n}\n', "de.json:2: "),
            ("de", b'{\n  "a.one": "\xff"\n}\n', "de.json:2: not UTF-8 text"),
            ("es", '{\n  "a.one": 1\n}\n', 'es.json:2: the text of "a.one" is not a string'),
            ("ja", '{\n  "a.one": "x",\n  "a.one": "y"\n}\n', 'ja.json:3: "a.one" is given twice (first on line 2)'),
            ("zh-TW", '{\n  "a.one": "一",\n  "a.two": "二",\n  "a.one": "三"\n}\n', '"a.one" is given twice'),
            ("ko", '{\n  "a.one": ""\n}\n', 'ko.json:2: "a.one" has an empty text'),
            ("hi", '{\n  "a.one": "x\\u0000y"\n}\n', 'hi.json:2: "a.one" holds a NUL character'),
            ("hi", '{\n  "a.one": "\\ud800"\n}\n', 'hi.json:2: "a.one" holds a lone surrogate'),
            ("hi", '{\n  "a.one": "x",\n  "a.three": "y"\n}\n', 'hi.json:3: "a.three" is not in zh-TW.json'),
            ("en", '{\n  "a.one": "one",\n  "a.two": "two",\n  "b.one": "b"\n}\n', 'en.json:4: "b.one" is not in zh-TW.json'),
            ("pt-BR", '{\n  "a.two": "x",\n  "a.one": "y"\n}\n',
             'pt-BR.json:3: "a.one" comes after "a.two" (line 2); keep the order of zh-TW.json'),
            ("en", '{\n  "a.one": "one"\n}\n', 'en.json: "a.two" (zh-TW.json:3) has no English text'),
            ("ko", None, "ko.json: missing"),
        ]
        for code, content, expected in cases:
            with self.subTest(file=code, expected=expected):
                done, output = run_generator(self, {**VALID, code: content})
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(expected, done.stderr)
                self.assertFalse(output.exists())

    def test_a_file_of_no_interface_language_is_refused(self):
        done, _ = run_generator(self, {**VALID, "pt": "{}\n"})
        self.assertEqual(done.returncode, 1)
        self.assertIn("pt.json: no interface language has this name", done.stderr)


# Reads the generated tables back: each field as its bytes, a missing one as <null>.
READ_BACK = r"""
#include "text/message_catalogue.hpp"
#include <cstdio>
using namespace tovrinax;
static void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); std::fputc('\x1e', stdout); }
int main() {
  for (const auto& entry : message_catalogue()) {
    put(entry.key); put(entry.zh_tw); put(entry.en);
    put(entry.fr ? entry.fr : "<null>"); put(entry.zh_cn ? entry.zh_cn : "<null>");
  }
  for (int language = 0; language < 10; ++language)
    for (const auto& translation : message_translations(static_cast<InterfaceLanguage>(language))) {
      put(translation.key); put(translation.text);
    }
}
"""


class WritesEveryTextAsItIs(unittest.TestCase):
    def test_tables_compile_and_hold_the_texts_byte_for_byte(self):
        tricky = [
            'a "quoted" \\ back; semi|plural',
            "two\nlines\tand a tab",
            "??= ??/ ??' stay question marks",
            "\x01" + "1 a control character before a digit",
            "中文「引號」 « » → 😀",
        ]
        zh_tw = {"t.a": tricky[0], "t.b": tricky[1], "t.c": tricky[2]}
        english = {"t.a": tricky[3], "t.b": tricky[4], "t.c": "c"}
        files = {code: "{}\n" for code in LANGUAGES}
        files["zh-TW"] = json.dumps(zh_tw, ensure_ascii=False, indent=2)
        files["en"] = json.dumps(english, indent=2)  # \u escapes as a tool might write them
        files["zh-CN"] = json.dumps({"t.b": tricky[4]}, ensure_ascii=False)
        files["de"] = json.dumps({"t.a": tricky[1], "t.c": tricky[0]}, ensure_ascii=False)
        done, output = run_generator(self, files)
        self.assertEqual(done.returncode, 0, done.stderr)

        program = output.parent / "read_back"
        (output.parent / "main.cpp").write_text(READ_BACK)
        compiler = os.environ.get("CXX", "c++")
        built = subprocess.run([compiler, "-std=c++23", "-I", str(HERE.parent), str(output), str(output.parent / "main.cpp"),
                                "-o", str(program)], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        fields = subprocess.run([str(program)], capture_output=True, check=True).stdout.split(b"\x1e")[:-1]
        expected = []
        for key in zh_tw:
            expected += [key, zh_tw[key], english[key], "<null>", tricky[4] if key == "t.b" else "<null>"]
        expected += ["t.a", tricky[1], "t.c", tricky[0]]
        self.assertEqual([field.decode("utf-8") for field in fields], expected)

    def test_an_unchanged_catalogue_leaves_the_output_untouched(self):
        done, output = run_generator(self, VALID)
        self.assertEqual(done.returncode, 0, done.stderr)
        os.utime(output, ns=(1_000_000_000, 1_000_000_000))
        again = subprocess.run([sys.executable, str(GENERATOR), str(output.parent.parent), str(output)])
        self.assertEqual(again.returncode, 0)
        self.assertEqual(output.stat().st_mtime_ns, 1_000_000_000)


if __name__ == "__main__":
    unittest.main()
