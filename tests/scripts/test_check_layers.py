"""scripts/check_layers.py against small made-up trees, one fault each."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import check_layers  # noqa: E402


class CheckLayersTest(unittest.TestCase):
    def tree(self, files: dict[str, str]) -> list[str]:
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = Path(root) / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            return check_layers.check(Path(root))

    def test_downward_includes_pass(self):
        self.assertEqual(self.tree({
            "src/error.h": "",
            "src/text/unicode.h": '#include "error.h"\n',
            "src/request/role.h": '#include "text/unicode.h"\n',
            "src/pipeline/stage.h": '#include "request/role.h"\n',
            "src/stages/shared/structured.h": '#include "pipeline/stage.h"\n',
            "src/stages/dedup.cpp": '#include "stages/shared/structured.h"\n',
            "src/stages/retrieve/rank.cpp": '#include "stages/retrieve/rank.h"\n',
            "src/stages/retrieve/rank.h": "#include <vector>\n",
            "src/stages/registry.cpp": '#include "stages/dedup.h"\n#include "stages/retrieve/rank.h"\n',
            "src/stages/dedup.h": "",
            "src/engine.cpp": '#include "stages/registry.h"\n',
            "src/stages/registry.h": "",
            "bindings/compress.cpp": '#include "engine.h"\n#include "quobrel.h"\n',
            "src/engine.h": "",
            "include/quobrel.h": "",
        }), [])

    def test_upward_include_fails(self):
        problems = self.tree({
            "src/provider/adapter.h": '#include "pipeline/stage.h"\n',
            "src/pipeline/stage.h": "",
        })
        self.assertEqual(len(problems), 1)
        self.assertIn("reaches up from provider", problems[0])

    def test_stage_folders_do_not_see_each_other(self):
        problems = self.tree({
            "src/stages/retrieve/rank.cpp": '#include "stages/toolout/detect.h"\n',
            "src/stages/toolout/detect.h": "",
        })
        self.assertEqual(len(problems), 1)
        self.assertIn("may not include its peer stages/toolout", problems[0])

    def test_header_cycle_fails(self):
        problems = self.tree({
            "src/json/a.h": '#include "json/b.h"\n',
            "src/json/b.h": '#include "json/a.h"\n',
        })
        self.assertEqual(len(problems), 1)
        self.assertIn("include cycle", problems[0])

    def test_module_cycle_within_the_base_layer_fails(self):
        problems = self.tree({
            "src/json/value.h": '#include "text/unicode.h"\n',
            "src/text/unicode.h": "",
            "src/text/regex.cpp": '#include "json/value.h"\n',
        })
        self.assertEqual(problems, ["module cycle: json -> text -> json"])

    def test_wrapped_library_outside_its_module_fails(self):
        problems = self.tree({"src/provider/shorten.cpp": "#include <unicode/uchar.h>\n"})
        self.assertEqual(len(problems), 1)
        self.assertIn("belongs to text", problems[0])

    def test_wrapped_library_seen_through_its_module_header_fails(self):
        problems = self.tree({
            "src/config/settings.h": "#include <toml++/toml.h>\n",
            "src/config/resolve.cpp": '#include "config/settings.h"\n',
            "src/engine.h": '#include "config/settings.h"\n',
            "src/engine.cpp": '#include "engine.h"\n',
        })
        self.assertEqual(problems, [
            "src/engine.cpp: sees <toml++/...> through src/config/settings.h",
            "src/engine.h: sees <toml++/...> through src/config/settings.h",
        ])

    def test_unknown_include_and_unplaced_file_fail(self):
        problems = self.tree({
            "src/pipeline/driver.cpp": '#include "pipeline/missing.h"\n',
            "src/loose.cpp": "",
        })
        self.assertEqual(len(problems), 2)


if __name__ == "__main__":
    unittest.main()
