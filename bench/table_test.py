"""Tests of bench/table.py, the table ./scripts/bench closes with, on programs' JSON written
by hand: python3 bench/table_test.py. Also checks that every pairing of bench/pairings.txt
names a program of bench/ and a goal the table reads."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run(name, index, **fields):
    row = {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": index,
           "time_unit": "ns"}
    row.update(fields)
    return row


class TableTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="benchtable.")
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def write(self, program, rows, load="3.50 2.00 1.00 1/100 42"):
        with open(os.path.join(self.dir, program + ".json"), "w") as f:
            json.dump({"benchmarks": rows}, f)
        with open(os.path.join(self.dir, program + ".load"), "w") as f:
            f.write(load + "\n")

    def pairings(self, text):
        path = os.path.join(self.dir, "pairings.txt")
        with open(path, "w") as f:
            f.write(text)
        return table.read_pairings(path)

    def rows(self, text):
        lines, met = table.table(self.pairings(text), self.dir)
        return [line.split("  ") for line in lines[2:]], met, lines

    def cells(self, line):
        return [c.strip() for c in line if c.strip()]

    def test_rates_times_and_counters_round_by_round(self):
        self.write("a", [
            run("BM_Ours/real_time", 0, items_per_second=960.0, **{"allocs/packet": 0.0}),
            run("BM_Plain/real_time", 0, items_per_second=1000.0),
            run("BM_Ours/real_time", 1, items_per_second=900.0, **{"allocs/packet": 0.25}),
            run("BM_Plain/real_time", 1, items_per_second=1000.0),
            {"name": "BM_Ours/real_time_mean", "run_name": "BM_Ours/real_time",
             "run_type": "aggregate", "items_per_second": 1.0},
            run("Fast/720", 0, real_time=2.0, time_unit="ms"),
            run("Slow/720", 0, real_time=3000.0, time_unit="us"),
        ])
        rows, met, lines = self.rows(
            "# a comment\n"
            "path | a | BM_Ours | BM_Plain | items_per_second | >=0.95\n"
            "allocations | a | BM_Ours | - | allocs/packet | <=0\n"
            "decode | a | Fast/720 | Slow/720 | real_time | >=1.0\n")
        cells = [self.cells(r) for r in rows]
        self.assertEqual(len(cells), 5, "\n".join(lines))
        self.assertEqual(cells[0][:2] + cells[0][4:], ["path", "1", "0.96", ">=0.95", "yes", "3.50"])
        self.assertEqual(cells[1][4], "0.9")
        self.assertEqual(cells[1][6], "no")
        self.assertEqual(cells[2][4:7], ["0", "<=0", "yes"])
        self.assertEqual(cells[3][4:7], ["0.25", "<=0", "no"])
        # 3 ms against 2 ms: 1.5 times as fast.
        self.assertEqual(cells[4][2:7], ["2 ms", "3 ms", "1.5", ">=1.0", "yes"])
        self.assertEqual(met, 1)

    def test_missing_programs_rows_and_errors_say_so(self):
        self.write("b", [
            run("BM_Ours", 0, error_occurred=True, error_message="a steady-state packet allocated"),
            run("BM_Plain", 0, items_per_second=5.0),
        ])
        rows, met, lines = self.rows(
            "errs | b | BM_Ours | BM_Plain | items_per_second | >=1\n"
            "gone | b | BM_Other | BM_Plain | items_per_second | >=1\n"
            "absent | c | BM_X | BM_Y | real_time | >=1\n")
        text = "\n".join(lines)
        self.assertIn("error: a steady-state packet allocated", text)
        self.assertIn("no row BM_Other", text)
        self.assertIn("not run", text)
        self.assertEqual(met, 0)

    def test_a_prefix_names_a_row_but_not_a_longer_name(self):
        self.write("d", [run("BM_Reader/10", 0, bytes_per_second=1.0),
                         run("BM_Reader/1", 0, bytes_per_second=2.0),
                         run("BM_Ref/1", 0, bytes_per_second=2.0)])
        rows, met, _ = self.rows("r | d | BM_Reader/1 | BM_Ref/1 | bytes_per_second | >=1\n")
        self.assertEqual(self.cells(rows[0])[4], "1")
        self.assertEqual(met, 1)

    def test_bad_lines_are_refused(self):
        with self.assertRaises(ValueError):
            self.pairings("a | b | c\n")
        with self.assertRaises(ValueError):
            self.pairings("a | b | c | d | real_time | about 1\n")

    def test_the_committed_pairings_name_programs_of_bench(self):
        pairings = table.read_pairings(os.path.join(HERE, "pairings.txt"))
        self.assertGreater(len(pairings), 5)
        for p in pairings:
            self.assertTrue(os.path.exists(os.path.join(HERE, p.program + ".cpp")), p.program)


if __name__ == "__main__":
    unittest.main()
