import tempfile
import unittest
from pathlib import Path

from check_env_reads import problems, table_problems


class CheckEnvReads(unittest.TestCase):
    def tree(self, files, listed):
        root = Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name, text in files.items():
            (root / "src" / name).parent.mkdir(parents=True, exist_ok=True)
            (root / "src" / name).write_text(text)
        (root / "readers.txt").write_text("# readers\n" + "\n".join(listed) + "\n")
        return problems(root / "readers.txt", root / "src")

    def test_every_form_of_read_outside_a_reader_is_found(self):
        found = self.tree(
            {
                "a/options.cpp": 'const char* v = std::getenv("ZARN_A");\n',
                "b/use.cpp": 'int f() {\n  return std::getenv("ZARN_B") != nullptr;\n}\n',
                "c/use.h": 'inline auto g = secure_getenv("ZARN_C");\n',
                "d/spawn.cpp": "extern char** environ;\n",
                "e/pass.cpp": "Read(getenv);\n",
                "f/flag.cpp": 'bool on = Common::EnvFlag("ZARN_F", false);\n',
            },
            ["a/options.cpp"],
        )
        self.assertEqual(
            [line.split(":")[0] + ":" + line.split(":")[1] for line in found],
            ["b/use.cpp:2", "c/use.h:1", "d/spawn.cpp:1", "e/pass.cpp:1", "f/flag.cpp:1"],
        )

    def test_comments_strings_and_longer_names_are_not_reads(self):
        found = self.tree(
            {
                "a/use.cpp": (
                    "// getenv races with setenv\n"
                    "/* environ\n getenv */\n"
                    'const char* text = "getenv";\n'
                    "int my_getenv_count = EnvironmentSize();\n"
                ),
            },
            [],
        )
        self.assertEqual(found, [])

    def test_a_listed_file_that_is_gone_or_reads_nothing_is_a_problem(self):
        found = self.tree({"a/use.cpp": "int x;\n"}, ["a/old_options.cpp", "a/use.cpp"])
        self.assertEqual(len(found), 2)
        self.assertIn("a/use.cpp, which reads no environment", found[0])
        self.assertIn("a/old_options.cpp, which does not exist", found[1])


class CheckSwitchTable(unittest.TestCase):
    def check(self, code, rows):
        root = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (root / "src" / "a").mkdir(parents=True)
        (root / "src" / "a" / "options.cpp").write_text(code)
        table = "| Switch | Read in (src/) | Meaning |\n|---|---|---|\n" + "".join(
            f"| `{name}` | `a/options.cpp` | {meaning} |\n" for name, meaning in rows
        )
        (root / "switches.md").write_text(table)
        return [line.split(": ", 1)[1] for line in table_problems(root / "switches.md", root / "src")]

    def test_each_named_switch_needs_a_row_that_says_what_it_does(self):
        code = (
            'bool a = Flag("ZARN_A");\n'
            'bool b = Flag("ZARN_B");\n'
            'bool c = Flag("ZARN_C");\n'
            'bool d = Flag("ZARN_D");\n'
            'bool e = Flag("ZARN_E");\n'
        )
        found = self.check(
            code,
            [
                ("ZARN_A", "Beginning with '1': the draws are counted."),
                ("ZARN_C", "—"),
                ("ZARN_D", "ZARN_D beginning with '1'."),
                ("ZARN_E", ""),
            ],
        )
        self.assertEqual(
            found,
            [
                "no row for ZARN_B (named in a/options.cpp)",
                "the row of ZARN_C does not say what it does",
                "the row of ZARN_D does not say what it does",
                "the row of ZARN_E does not say what it does",
            ],
        )

    def test_names_in_comments_messages_and_prefixes_need_no_row(self):
        code = (
            "// ZARN_OLD is gone\n"
            '/* "ZARN_GONE" */\n'
            'printf("set ZARN_MESSAGE=1 to see more");\n'
            'const char prefix[] = "ZARN_";\n'
        )
        self.assertEqual(self.check(code, []), [])


if __name__ == "__main__":
    unittest.main()
