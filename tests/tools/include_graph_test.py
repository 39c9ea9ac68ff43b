#!/usr/bin/env python3
"""The layout check itself: tools/include_graph.py run on small trees built here, each with one
include that a plausible change could add. A check that passed everything would pass the real
tree too, so every wrong arrow must make it fail and name the include."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "tools" / "include_graph.py"

# A tree whose every include points down: rooms and inspect's sub-rooms.
GOOD = {
    "app/inspect_main.cpp": '#include "inspect/inspect_modes.h"\n#include "platform/files.h"\n',
    "inspect/inspect_modes.cpp": '#include "inspect/inspect_modes.h"\n'
                                 '#include "inspect/plot/plot_modes.h"\n',
    "inspect/inspect_modes.h": '#include "inspect/options/inspect_options.h"\n',
    "inspect/plot/plot_modes.h": '#include "inspect/options/inspect_options.h"\n',
    "inspect/plot/plot_modes.cpp": '#include "inspect/plot/plot_modes.h"\n'
                                   '#include "inspect/common/input_files.h"\n'
                                   '#include "record/record.h"\n',
    "inspect/listing/listing_modes.cpp": '#include <brisel/inspect/common/output_text.h>\n',
    "inspect/options/inspect_options.h": '#include "inspect/common/entry_time.h"\n',
    "inspect/common/entry_time.h": '#include "record/record.h"\n',
    "record/record.h": '#include "zen/calendar.h"\n#include "platform/files.h"\n',
    "zen/calendar.h": '#include <cstdint>\n',
    "platform/files.h": '#include <string>\n',
}


class IncludeGraph(unittest.TestCase):
    def run_on(self, changes):
        with tempfile.TemporaryDirectory() as directory:
            root = pathlib.Path(directory) / "src"
            for name, text in {**GOOD, **changes}.items():
                path = root / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            result = subprocess.run([sys.executable, str(SCRIPT), str(root)],
                                    capture_output=True, text=True)
            return result.returncode, result.stdout, result.stderr

    def test_a_tree_whose_includes_point_down_passes(self):
        status, out, err = self.run_on({})
        self.assertEqual((status, err), (0, ""))
        # The arrows of both levels are printed, so that the graph can be read.
        self.assertIn("app -> inspect (1 include)\n", out)
        self.assertIn("inspect/plot -> inspect/common (1 include)\n", out)
        self.assertIn("inspect/listing -> inspect/common (1 include)\n", out)
        self.assertIn("inspect -> inspect/plot (1 include)\n", out)

    def test_every_wrong_arrow_fails_and_names_its_include(self):
        cases = [
            ("a room includes one above it", "record/record.h",
             '#include "walk/walk.h"\n', "record includes walk"),
            ("a lower room includes an inspector sub-room", "walk/walk.cpp",
             '#include "inspect/common/input_files.h"\n', "walk includes inspect"),
            ("common includes the command line above it", "inspect/common/entry_time.h",
             '#include "inspect/options/inspect_options.h"\n',
             "inspect/common includes inspect/options, above it"),
            ("a product includes another product", "inspect/plot/plot_modes.cpp",
             '#include "inspect/listing/daily_listing.h"\n',
             "inspect/plot includes inspect/listing, beside it"),
            ("a product includes the table of modes", "inspect/listing/listing_modes.cpp",
             '#include <brisel/inspect/inspect_modes.h>\n',
             "inspect/listing includes inspect, above it"),
            ("the command line includes a product", "inspect/options/inspect_options.h",
             '#include "inspect/export/export_entries.h"\n',
             "inspect/options includes inspect/export, above it"),
            ("a file in a directory that is no sub-room", "inspect/quick/look.cpp",
             '#include "inspect/common/entry_time.h"\n', "not in a known sub-room of inspect"),
            ("a file in no room", "extra/thing.cpp", "", "not in a known room"),
        ]
        for fault, name, text, said in cases:
            with self.subTest(fault):
                status, _, err = self.run_on({name: text})
                self.assertEqual(status, 1)
                self.assertIn(said, err)
                self.assertIn(name, err)


if __name__ == "__main__":
    unittest.main()
