"""Tests of the keybox module, run by ctest with PYTHONPATH at the build dir."""
import contextlib
import csv
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

import keybox


class ScratchDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="keybox-py-")
        self.ind = os.path.join(self.dir.name, "t.ind")
        self.dat = os.path.join(self.dir.name, "t.dat")
        keybox.create_key_file(self.ind, 8)
        keybox.create_data_file(self.dat, 10)

    def tearDown(self):
        for h in range(10):
            with contextlib.suppress(keybox.KeyboxError):
                keybox.close_key_file(h)
            with contextlib.suppress(keybox.KeyboxError):
                keybox.close_data_file(h)
        self.dir.cleanup()


class ModuleTest(ScratchDir):
    def test_version(self):
        self.assertEqual(keybox.__version__, "4.20")
        self.assertEqual(keybox.get_version(), 420)

    def test_statuses_are_exceptions_with_code_and_text(self):
        rows = [  # (call, exception class, code)
            (lambda: keybox.create_key_file(self.ind, 8), keybox.FileExists, 230),
            (lambda: keybox.create_key_file(self.ind + "x", 65), keybox.KeyboxError, 221),
            (lambda: keybox.open_key_file(self.ind + "x", 0), keybox.FileNotFound, 231),
            (lambda: keybox.get_first(0, 0), keybox.KeyboxError, 222),
        ]
        for call, cls, code in rows:
            with self.assertRaises(cls) as caught:
                call()
            self.assertEqual(caught.exception.code, code)
            self.assertEqual(caught.exception.text, keybox.status_text(code))
            self.assertIn(str(code), str(caught.exception))
        self.assertEqual(keybox.status_text(200), "Key not found")

    def test_family_exceptions_from_the_handle_calls(self):
        keybox.open_key_file(self.ind, 0)
        keybox.open_data_file(self.dat, 0)
        with self.assertRaises(keybox.EmptyFile):
            keybox.get_first(0, 0)
        key, record = keybox.add_record(0, 0, b"B", b"bee")
        self.assertEqual((key, record), (b"B       ", b"bee       "))
        with self.assertRaises(keybox.KeyExists) as caught:
            keybox.add_record(0, 0, b"B", b"again")
        self.assertEqual(caught.exception.code, 201)
        with self.assertRaises(keybox.KeyNotFound):
            keybox.get_equal(0, 0, b"A")
        self.assertEqual(keybox.get_next(0, 0), (b"B       ", b"bee       "))
        with self.assertRaises(keybox.EndOfFile):
            keybox.get_next(0, 0)
        keybox.reset_key_file(0)
        with self.assertRaises(keybox.TopOfFile):
            keybox.get_prev(0, 0)
        self.assertTrue(issubclass(keybox.TopOfFile, keybox.KeyboxError))
        self.assertEqual(keybox.key_file_info(0)[:2], (8, 1))
        self.assertEqual(keybox.data_file_info(0)[:2], (10, 1))
        self.assertEqual(keybox.get_record(0, 1), b"bee       ")
        with self.assertRaises(keybox.KeyboxError) as caught:
            keybox.add_record(0, 0, b"\x00x", b"r")
        self.assertEqual(caught.exception.code, 223)

    def test_pair_adds_looks_up_iterates_in_order_and_closes(self):
        keys = [b"PEAR", b"APPLE", b"\x80HIGH", b"FIG", b"ZED"]
        with keybox.Pair(self.ind, self.dat, 3, 4) as pair:
            for k in keys:
                pair.add(k, k.lower())
            self.assertEqual(len(pair), len(keys))
            self.assertEqual(pair.get(b"FIG"), b"fig       ")
            self.assertIn(b"ZED", pair)
            self.assertNotIn(b"NOPE", pair)
            got = [k.rstrip() for k in pair.keys()]
            self.assertEqual(got, sorted(keys))
            self.assertEqual([r.rstrip() for r in pair.records()], [k.lower() for k in sorted(keys)])
            self.assertEqual(dict(pair)[b"APPLE   "], b"apple     ")
            pair.update(b"FIG", b"new")
            pair.delete(b"PEAR")
            self.assertEqual(pair.get(b"FIG"), b"new       ")
            self.assertEqual(len(list(pair.items())), len(keys) - 1)
        # Closed on leaving the block.
        with self.assertRaises(keybox.KeyboxError) as caught:
            keybox.key_file_info(3)
        self.assertEqual(caught.exception.code, 222)

    def test_pair_closes_on_an_exception_and_empty_pair_iterates_nothing(self):
        with self.assertRaises(RuntimeError):
            with keybox.Pair(self.ind, self.dat) as pair:
                self.assertEqual(list(pair), [])
                raise RuntimeError
        with self.assertRaises(keybox.KeyboxError):
            keybox.key_file_info(0)
        with self.assertRaises(keybox.FileNotFound):
            keybox.Pair(self.ind, self.dat + "x").open()
        with self.assertRaises(keybox.KeyboxError):
            keybox.data_file_info(0)  # nothing left open

    def test_readme_example_runs(self):
        example = pathlib.Path(__file__).with_name("example.py")
        run = subprocess.run([sys.executable, str(example)], cwd=self.dir.name,
                             capture_output=True, text=True, check=True)
        rows = list(csv.reader(io.StringIO(
            pathlib.Path(self.dir.name, "people.csv").read_text())))
        self.assertEqual(rows, [["key", "record"], ["JONES", "Ann Jones, 2 Low Street"],
                                ["SMITH", "John Smith, 1 High Street"]])
        self.assertIn("no BROWN: Key not found (200)", run.stdout)


if __name__ == "__main__":
    unittest.main()
