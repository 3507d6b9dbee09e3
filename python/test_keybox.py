# SPDX-License-Identifier: MIT
"""Tests of the keybox package, run by ctest with PYTHONPATH at the build dir."""
import array
import contextlib
import csv
import gc
import io
import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import keybox

HERE = pathlib.Path(__file__).resolve().parent


class ScratchDir(unittest.TestCase):
    """A directory with a key file of 8-byte keys and a data file of 10-byte
    records; every handle the test left open is closed afterwards."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="keybox-py-")
        self.ind = os.path.join(self.dir.name, "t.ind")
        self.dat = os.path.join(self.dir.name, "t.dat")
        keybox.create_key_file(self.ind, 8)
        keybox.create_data_file(self.dat, 10)
        self.pairs = []

    def tearDown(self):
        for pair in self.pairs:
            pair.close()
        self.pairs.clear()
        gc.collect()
        for h in range(10):
            with contextlib.suppress(keybox.KeyboxError):
                keybox.close_key_file(h)
            with contextlib.suppress(keybox.KeyboxError):
                keybox.close_data_file(h)
        self.dir.cleanup()

    def files(self, name, key_length=8, record_length=10):
        ind = os.path.join(self.dir.name, name + ".ind")
        dat = os.path.join(self.dir.name, name + ".dat")
        keybox.create_key_file(ind, key_length)
        keybox.create_data_file(dat, record_length)
        return ind, dat

    def pair(self, ind=None, dat=None, **kwargs):
        """An open Pair, closed at the end of the test."""
        pair = keybox.Pair(ind or self.ind, dat or self.dat, **kwargs).open()
        self.pairs.append(pair)
        return pair

    def filled(self, keys=(b"B", b"D", b"F", b"H"), **kwargs):
        pair = self.pair(**kwargs)
        for k in keys:
            pair[k] = k.lower()
        return pair

    def assertStatus(self, code, cls=keybox.KeyboxError):
        test = self

        class Catch(contextlib.AbstractContextManager):
            def __exit__(self, exc_type, exc, tb):
                test.assertIsNotNone(exc, "nothing raised")
                test.assertIsInstance(exc, cls)
                test.assertEqual(exc.code, code, str(exc))
                return True

        return Catch()


def padded(*keys, length=8):
    return [k.ljust(length) for k in keys]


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
            with self.subTest(code=code):
                with self.assertRaises(cls) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.text, keybox.status_text(code))
                self.assertIn(str(code), str(caught.exception))
        self.assertEqual(keybox.status_text(200), "Key not found")

    def test_lock_timeout_bounds_the_wait_for_a_held_file(self):
        keybox.open_key_file(self.ind, 0)
        keybox.open_data_file(self.dat, 0)
        with self.assertStatus(234):
            keybox.set_lock_timeout(-1)
        # Another process holds the key file's lock word: its id at offset 64
        # of the lock file, until the parent closes the pipe.
        to_child_r, to_child_w = os.pipe()
        to_parent_r, to_parent_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            code = 2
            try:
                os.close(to_child_w)
                fd = os.open(self.ind + "-lock", os.O_RDWR)
                os.pwrite(fd, struct.pack("<I", os.getpid()), 64)
                os.write(to_parent_w, b"h")
                os.read(to_child_r, 1)
                os.pwrite(fd, bytes(4), 64)
                code = 0
            finally:
                os._exit(code)
        try:
            self.assertEqual(os.read(to_parent_r, 1), b"h")
            for timeout in (0, 200):
                with self.subTest(timeout=timeout):
                    keybox.set_lock_timeout(timeout)
                    start = time.monotonic()
                    with self.assertStatus(229):
                        keybox.get_first(0, 0)
                    took = time.monotonic() - start
                    self.assertGreaterEqual(took, timeout / 1000)
                    self.assertLess(took, 0.2 if timeout == 0 else timeout / 1000 + 1)
        finally:
            keybox.set_lock_timeout(1000)
            os.close(to_child_w)
            _, status = os.waitpid(pid, 0)
            for fd in (to_child_r, to_parent_r, to_parent_w):
                os.close(fd)
        self.assertEqual(status, 0)
        with self.assertRaises(keybox.EmptyFile):
            keybox.get_first(0, 0)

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

    def test_read_only_opens_read_and_write_nothing(self):
        keybox.open_key_file(self.ind, 0)
        keybox.open_data_file(self.dat, 0)
        keybox.add_record(0, 0, b"B", b"bee")
        keybox.close_key_file(0)
        keybox.close_data_file(0)
        before = [(open(f, "rb").read(), os.stat(f).st_mtime_ns) for f in (self.ind, self.dat)]
        keybox.open_key_file_read_only(self.ind, 1)
        keybox.open_data_file_read_only(self.dat, 1)
        self.assertEqual(keybox.get_first(1, 1), (b"B       ", b"bee       "))
        with self.assertRaises(keybox.KeyboxError) as caught:
            keybox.add_record(1, 1, b"C", b"sea")
        self.assertEqual(caught.exception.code, 213)
        keybox.close_key_file(1)
        keybox.close_data_file(1)
        after = [(open(f, "rb").read(), os.stat(f).st_mtime_ns) for f in (self.ind, self.dat)]
        self.assertEqual(before, after)

    def test_pair_adds_looks_up_iterates_in_order_and_closes(self):
        keys = [b"PEAR", b"APPLE", b"\x80HIGH", b"FIG", b"ZED"]
        with keybox.Pair(self.ind, self.dat, 3, 4) as pair:
            self.assertEqual((pair.key_handle, pair.data_handle), (3, 4))
            for k in keys:
                pair.add(k, k.lower())
            self.assertEqual(len(pair), len(keys))
            self.assertEqual(pair[b"FIG"], b"fig       ")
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
        with self.assertStatus(222):
            keybox.key_file_info(3)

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


class HandleTest(ScratchDir):
    """Every Pair owns its handles."""

    def test_two_pairs_on_other_files_write_their_own(self):
        a_ind, a_dat = self.files("a")
        b_ind, b_dat = self.files("b")
        a = self.pair(a_ind, a_dat)
        b = self.pair(b_ind, b_dat)
        self.assertNotEqual(a.key_handle, b.key_handle)
        self.assertNotEqual(a.data_handle, b.data_handle)
        a[b"A1"] = b"a"
        b[b"B1"] = b"b"
        a[b"A2"] = b"a"
        a.close()
        b.close()
        for ind, dat, keys in ((a_ind, a_dat, [b"A1", b"A2"]), (b_ind, b_dat, [b"B1"])):
            with keybox.Pair(ind, dat) as again:
                self.assertEqual(list(again.keys()), padded(*keys))
                self.assertEqual(keybox.data_file_info(again.data_handle)[1], len(keys))

    def test_handles_taken_by_other_calls_are_passed_over(self):
        keybox.open_key_file(self.ind, 0)
        keybox.open_data_file(self.dat, 0)
        pair = self.pair()
        self.assertEqual((pair.key_handle, pair.data_handle), (1, 1))
        with self.assertStatus(225):
            keybox.Pair(self.ind, self.dat, key_handle=0).open()
        with self.assertStatus(225):
            keybox.Pair(self.ind, self.dat, data_handle=1).open()
        with self.assertStatus(222):
            keybox.Pair(self.ind, self.dat, key_handle=10).open()
        # The refused opens left nothing open or held.
        self.assertEqual(self.pair().key_handle, 2)

    def test_all_handles_taken_is_a_clear_error_and_nothing_is_held(self):
        pairs = [self.pair() for _ in range(10)]
        self.assertEqual(sorted(p.key_handle for p in pairs), list(range(10)))
        with self.assertStatus(225):
            keybox.Pair(self.ind, self.dat).open()
        with self.assertRaisesRegex(keybox.KeyboxError, r"No more handles \(225\): all 10 key"):
            keybox.Pair(self.ind, self.dat).open()
        pairs[4].close()
        self.assertEqual(self.pair().key_handle, 4)

    def test_module_calls_may_not_open_or_close_a_pairs_handles(self):
        pair = self.pair()
        rows = [
            lambda: keybox.open_key_file(self.ind, pair.key_handle),
            lambda: keybox.open_data_file(self.dat, pair.data_handle),
            lambda: keybox.close_key_file(pair.key_handle),
            lambda: keybox.close_data_file(pair.data_handle),
        ]
        for i, call in enumerate(rows):
            with self.subTest(row=i), self.assertRaisesRegex(ValueError, "belongs to an open Pair"):
                call()
        pair[b"K"] = b"still"
        self.assertEqual(pair[b"K"], b"still     ")

    def test_handles_come_back_at_close_with_exit_and_collection(self):
        journal = pathlib.Path(self.ind + "-journal")

        def by_close():
            p = keybox.Pair(self.ind, self.dat).open()
            p.close()
            p.close()  # closing twice is harmless
            return p

        def by_with():
            with keybox.Pair(self.ind, self.dat) as p:
                self.assertTrue(journal.exists())
            return p

        def by_collection():
            keybox.Pair(self.ind, self.dat).open()[b"GC"] = b"kept"
            gc.collect()
            return None

        for release in (by_close, by_with, by_collection):
            with self.subTest(release.__name__):
                p = release()
                if p is not None:
                    self.assertTrue(p.closed)
                    self.assertIsNone(p.key_handle)
                self.assertFalse(journal.exists())
                with self.assertStatus(222):
                    keybox.key_file_info(0)
                with self.assertStatus(222):
                    keybox.data_file_info(0)
                self.assertEqual(self.pair().key_handle, 0)
                self.pairs.pop().close()
        with keybox.Pair(self.ind, self.dat) as p:
            self.assertEqual(p[b"GC"], b"kept      ")

    def test_nested_with_closes_at_the_outermost_exit(self):
        pair = keybox.Pair(self.ind, self.dat)
        with pair as outer:
            self.assertIs(outer, pair)
            with pair:
                with pair:
                    pair[b"X"] = b"x"
                self.assertFalse(pair.closed)
            self.assertFalse(pair.closed)
            self.assertEqual(pair[b"X"], b"x         ")
        self.assertTrue(pair.closed)
        # open() then with: the with block closes it, as with a file.
        with pair.open():
            pass
        self.assertTrue(pair.closed)

    def test_a_closed_pair_refuses_every_call(self):
        pair = self.filled()
        walk = pair.keys()
        self.assertEqual(next(walk), b"B       ")
        pair.close()
        other = self.pair()  # now on the handles pair had
        other[b"Z"] = b"other"
        rows = [
            ("getitem", lambda: pair[b"B"]),
            ("setitem", lambda: pair.__setitem__(b"B", b"x")),
            ("delitem", lambda: pair.__delitem__(b"B")),
            ("contains", lambda: b"B" in pair),
            ("get", lambda: pair.get(b"B")),
            ("len", lambda: len(pair)),
            ("add", lambda: pair.add(b"Q", b"q")),
            ("update", lambda: pair.update(b"B", b"x")),
            ("delete", lambda: pair.delete(b"B")),
            ("keys", lambda: pair.keys()),
            ("iterator", lambda: next(walk)),
            ("key_length", lambda: pair.key_length),
        ]
        for name, call in rows:
            with self.subTest(name), self.assertStatus(222):
                call()
        self.assertEqual(list(other.keys()), padded(b"B", b"D", b"F", b"H", b"Z"))

    def test_a_failed_open_leaves_nothing_open_or_held(self):
        with self.assertRaises(keybox.FileNotFound):
            keybox.Pair(self.ind + "x", self.dat).open()
        with self.assertStatus(222):
            keybox.data_file_info(0)
        self.assertEqual(self.pair().data_handle, 0)


class IterationTest(ScratchDir):
    """Each iterator keeps its own place."""

    KEYS = padded(b"B", b"D", b"F", b"H")

    def test_lookups_and_other_calls_inside_a_loop_do_not_move_it(self):
        pair = self.filled()
        meddlers = [
            ("lookup", lambda k: pair.get(b"H")),
            ("missing lookup", lambda k: b"A" in pair),
            ("getitem", lambda k: pair[b"B"]),
            ("len", lambda k: len(pair)),
            ("module reset", lambda k: keybox.reset_key_file(pair.key_handle)),
            ("module last", lambda k: keybox.get_last(pair.key_handle, pair.data_handle)),
            ("another walk", lambda k: list(pair.keys(reverse=True))),
            ("rewrite", lambda k: pair.__setitem__(k, b"new")),
        ]
        for name, meddle in meddlers:
            with self.subTest(name):
                seen = []
                for k in pair.keys():
                    seen.append(k)
                    meddle(k)
                    self.assertLess(len(seen), 10, "the loop does not end")
                self.assertEqual(seen, self.KEYS)

    def test_nested_and_interleaved_iterators(self):
        pair = self.filled()
        self.assertEqual(len([(a, b) for a in pair.keys() for b in pair.keys()]), 16)
        self.assertEqual([(a, b) for a, b in zip(pair.keys(), pair.keys(reverse=True))],
                         list(zip(self.KEYS, reversed(self.KEYS))))
        other = self.pair()  # the same files on other handles
        self.assertEqual([(a, b) for a in pair.keys() for b in other.keys()],
                         [(a, b) for a in self.KEYS for b in self.KEYS])

    def test_changes_during_a_loop(self):
        rows = [  # (reverse, change after the first key, expected keys)
            (False, lambda p: p.__delitem__(b"B"), padded(b"B", b"D", b"F", b"H")),
            (False, lambda p: p.__delitem__(b"D"), padded(b"B", b"F", b"H")),
            (False, lambda p: p.__setitem__(b"C", b"c"), padded(b"B", b"C", b"D", b"F", b"H")),
            (False, lambda p: p.__setitem__(b"A", b"a"), padded(b"B", b"D", b"F", b"H")),
            (True, lambda p: p.__delitem__(b"H"), padded(b"H", b"F", b"D", b"B")),
            (True, lambda p: p.__delitem__(b"F"), padded(b"H", b"D", b"B")),
            (True, lambda p: p.__setitem__(b"G", b"g"), padded(b"H", b"G", b"F", b"D", b"B")),
            (False, lambda p: [p.__delitem__(k) for k in list(p.keys())], padded(b"B")),
        ]
        for i, (reverse, change, expected) in enumerate(rows):
            with self.subTest(row=i):
                pair = self.filled()
                seen = []
                for k in pair.keys(reverse=reverse):
                    if not seen:
                        change(pair)
                    seen.append(k)
                self.assertEqual(seen, expected)
                pair.close()
                os.remove(self.ind)
                os.remove(self.dat)
                keybox.create_key_file(self.ind, 8)
                keybox.create_data_file(self.dat, 10)

    def test_a_change_by_another_pair_between_steps(self):
        pair = self.filled()
        other = self.pair()
        walk = pair.keys()
        self.assertEqual(next(walk), b"B       ")
        del other[b"D"]
        other[b"E"] = b"e"
        self.assertEqual(list(walk), padded(b"E", b"F", b"H"))

    def test_ranges(self):
        # In stored order: keys are blank-padded, so B\x01 comes before B.
        keys = [b"A", b"B\x01", b"B", b"BA", b"BB", b"C", b"\xfe\xffX"]
        pair = self.filled(keys)
        stored = padded(*keys)
        rows = [  # (arguments, expected keys unpadded)
            ({}, keys),
            ({"reverse": True}, keys[::-1]),
            ({"start": b"B"}, keys[1:]),
            ({"start": b"B "}, [b"B", b"BA", b"BB", b"C", b"\xfe\xffX"]),
            ({"start": b"B", "stop": b"C"}, [b"B\x01", b"B", b"BA", b"BB"]),
            ({"start": b"B", "stop": b"C", "reverse": True}, [b"BB", b"BA", b"B", b"B\x01"]),
            ({"stop": b"B"}, [b"A"]),
            ({"stop": b"B", "reverse": True}, [b"A"]),
            ({"stop": b"B       "}, [b"A", b"B\x01"]),
            ({"stop": b"B        x"}, [b"A", b"B\x01", b"B"]),
            ({"stop": b"B        x", "reverse": True}, [b"B", b"B\x01", b"A"]),
            ({"start": b"B       x"}, [b"BA", b"BB", b"C", b"\xfe\xffX"]),
            ({"prefix": b"B"}, [b"B\x01", b"B", b"BA", b"BB"]),
            ({"prefix": b"B", "reverse": True}, [b"BB", b"BA", b"B", b"B\x01"]),
            ({"prefix": b"BA"}, [b"BA"]),
            ({"prefix": "B", "start": "BA"}, [b"BA", b"BB"]),
            ({"prefix": b"B", "stop": b"BB"}, [b"B\x01", b"B", b"BA"]),
            ({"prefix": b"\xfe\xff"}, [b"\xfe\xffX"]),
            ({"prefix": b"\xfe\xff", "reverse": True}, [b"\xfe\xffX"]),
            ({"prefix": b"\xfe"}, [b"\xfe\xffX"]),
            ({"prefix": b"\xff"}, []),
            ({"prefix": b"\xff", "reverse": True}, []),
            ({"prefix": b"Q"}, []),
            ({"prefix": b"B" * 9}, []),
            ({"prefix": b""}, keys),
            ({"start": b"D"}, [b"\xfe\xffX"]),
            ({"start": b"\x00"}, keys),
            ({"stop": b"", "reverse": True}, []),
            ({"stop": b"\x00z"}, []),
            ({"start": b"C", "stop": b"B"}, []),
            ({"start": b"C", "stop": b"B", "reverse": True}, []),
            ({"start": bytearray(b"C"), "stop": memoryview(b"D")}, [b"C"]),
        ]

        def oracle(start=None, stop=None, prefix=None, reverse=False):
            start, stop, prefix = (bytes(v, "latin-1") if isinstance(v, str) else
                                   None if v is None else bytes(v) for v in (start, stop, prefix))
            got = [k for k in stored if (start is None or k >= start) and
                   (stop is None or k < stop) and (prefix is None or k.startswith(prefix))]
            return got[::-1] if reverse else got

        for args, expected in rows:
            with self.subTest(args):
                want = padded(*expected)
                self.assertEqual(want, oracle(**args))
                self.assertEqual(list(pair.keys(**args)), want)
                self.assertEqual(list(pair.range(**args)), [(k, pair[k]) for k in want])
                self.assertEqual(list(pair.items(**args)), list(pair.range(**args)))
                self.assertEqual(list(pair.records(**args)), [pair[k] for k in want])

    def test_an_empty_pair_and_a_pair_emptied_during_a_walk(self):
        pair = self.pair()
        for walk in (pair, pair.keys(), pair.records(), pair.items(), pair.range(),
                     pair.keys(reverse=True), pair.keys(start=b"A"), pair.keys(stop=b"Z", reverse=True)):
            self.assertEqual(list(walk), [])
        pair[b"A"] = b"a"
        walk = pair.keys()
        self.assertEqual(next(walk), b"A       ")
        del pair[b"A"]
        self.assertEqual(list(walk), [])
        self.assertEqual(list(walk), [])  # an ended iterator stays ended

    def test_a_walk_goes_on_after_the_pair_is_reopened(self):
        pair = self.filled()
        walk = pair.keys()
        self.assertEqual(next(walk), b"B       ")
        pair.close()
        pair.open()
        self.assertEqual(list(walk), self.KEYS[1:])


class MappingTest(ScratchDir):
    """Pair as a mapping, and the values every call takes."""

    def test_key_not_found_is_a_key_error(self):
        self.assertTrue(issubclass(keybox.KeyNotFound, KeyError))
        self.assertTrue(issubclass(keybox.KeyNotFound, keybox.KeyboxError))
        pair = self.pair()
        rows = [  # an empty file, then one without the key
            ("getitem", lambda: pair[b"NO"]),
            ("delitem", lambda: pair.__delitem__(b"NO")),
        ]
        for state in ("empty", "filled"):
            for name, call in rows:
                with self.subTest(state=state, call=name):
                    with self.assertRaises(KeyError) as caught:
                        call()
                    self.assertIsInstance(caught.exception, keybox.KeyNotFound)
                    self.assertEqual(caught.exception.code, 200)
                    self.assertEqual(str(caught.exception), "Key not found (200)")
            pair[b"YES"] = b"y"

    def test_mapping_methods(self):
        pair = self.pair()
        self.assertEqual(len(pair), 0)
        self.assertIsNone(pair.get(b"K"))
        self.assertEqual(pair.get(b"K", b"dflt"), b"dflt")
        self.assertEqual(pair.get(b"K", default=3), 3)
        self.assertNotIn(b"K", pair)
        pair[b"K"] = b"one"
        self.assertEqual(len(pair), 1)
        self.assertIn(b"K", pair)
        self.assertEqual(pair[b"K"], b"one       ")
        self.assertEqual(pair.get(b"K", b"dflt"), b"one       ")
        pair[b"K"] = b"two"  # replaces, adds no record
        self.assertEqual(pair[b"K"], b"two       ")
        self.assertEqual((len(pair), keybox.data_file_info(pair.data_handle)[1]), (1, 1))
        with self.assertRaises(keybox.KeyExists):
            pair.add(b"K", b"three")
        del pair[b"K"]
        self.assertNotIn(b"K", pair)
        self.assertEqual((len(pair), keybox.data_file_info(pair.data_handle)[1]), (0, 0))
        with self.assertRaises(keybox.KeyNotFound):
            pair.update(b"K", b"x")
        with self.assertRaises(keybox.KeyNotFound):
            pair.delete(b"K")
        with self.assertStatus(223):
            pair[b"\x00K"] = b"x"
        self.assertEqual((pair.key_length, pair.record_length), (8, 10))
        self.assertEqual((pair.encoding, pair.cut), ("latin-1", False))
        self.assertRegex(repr(pair), r"<keybox.Pair '.*t.ind' '.*t.dat' open on key handle 0")

    def test_every_accepted_value_type(self):
        rows = [  # (key, record, stored key, stored record, Pair options)
            (b"BY", b"bytes", b"BY", b"bytes", {}),
            (bytearray(b"BA"), bytearray(b"array"), b"BA", b"array", {}),
            (memoryview(b"xMVx")[1:3], memoryview(b"view"), b"MV", b"view", {}),
            (array.array("B", b"AR"), array.array("B", b"ray"), b"AR", b"ray", {}),
            ("ST", "\xe9t\xe9", b"ST", b"\xe9t\xe9", {}),
            ("U8", "\xe9t\xe9", b"U8", "\xe9t\xe9".encode(), {"encoding": "utf-8"}),
            ("CP", "\u2502", b"CP", b"\xb3", {"encoding": "cp437"}),
        ]
        for key, record, stored_key, stored_record, options in rows:
            with self.subTest(key=stored_key):
                pair = self.pair(**options)
                pair[key] = record
                self.assertEqual(pair[key], stored_record.ljust(10))
                self.assertIn(key, pair)
                self.assertEqual(list(pair.range(prefix=key)), [(stored_key.ljust(8), stored_record.ljust(10))])
                del pair[key]
                self.assertNotIn(stored_key, pair)
                self.assertEqual(pair.add(key, record), stored_key.ljust(8))
                pair.update(key, record)
                pair.delete(key)
                self.assertEqual(len(pair), 0)
                pair.close()
        keybox.open_key_file(self.ind, 0)
        keybox.open_data_file(self.dat, 0)
        self.assertEqual(keybox.add_record(0, 0, "M1", bytearray(b"r"))[0], b"M1      ")
        self.assertEqual(keybox.get_equal(0, 0, memoryview(b"M1"))[1], b"r         ")
        self.assertEqual(keybox.update_record(0, "\xe9", encoding="utf-8"), b"\xc3\xa9        ")
        keybox.delete_record(0, 0, "M1")

    def test_refused_value_types(self):
        pair = self.pair()
        rows = [  # (call, exception)
            (lambda: pair[1], TypeError),
            (lambda: pair.__setitem__(b"K", None), TypeError),
            (lambda: pair.__setitem__([1], b"r"), TypeError),
            (lambda: 1.5 in pair, TypeError),
            (lambda: pair.keys(start=3), TypeError),
            (lambda: pair.__setitem__("\u2502", b"r"), UnicodeEncodeError),
            (lambda: keybox.add_record(0, 0, 5, b"r"), TypeError),
            (lambda: keybox.Pair(self.ind, self.dat, encoding="no-such-codec"), LookupError),
        ]
        for i, (call, error) in enumerate(rows):
            with self.subTest(row=i), self.assertRaises(error):
                call()
        self.assertEqual(len(pair), 0)

    def test_file_names(self):
        class Named:
            def __init__(self, path):
                self.path = path

            def __fspath__(self):
                return self.path

        rows = [  # (make a name from a str path)
            str,
            pathlib.Path,
            os.fsencode,
            Named,
            lambda p: Named(os.fsencode(p)),
        ]
        for i, make in enumerate(rows):
            with self.subTest(row=i):
                ind = os.path.join(self.dir.name, f"n{i}.ind")
                dat = os.path.join(self.dir.name, f"n{i}.dat")
                keybox.create_key_file(make(ind), 4)
                keybox.create_data_file(make(dat), 4)
                with keybox.Pair(make(ind), make(dat)) as pair:
                    pair[b"K"] = b"r"
                keybox.open_key_file(make(ind), 5)
                self.assertEqual(keybox.key_file_info(5)[:2], (4, 1))
                keybox.close_key_file(5)
        with self.assertRaisesRegex(ValueError, "null byte"):
            keybox.Pair(self.ind + "\0x", self.dat)
        with self.assertRaisesRegex(ValueError, "null byte"):
            keybox.create_key_file(self.ind + "\0x", 8)
        with self.assertRaises(TypeError):
            keybox.Pair(3, self.dat)
        with self.assertRaises(TypeError):
            keybox.open_data_file(None, 0)

    def test_over_long_values_raise_unless_cut(self):
        pair = self.pair()
        pair[b"LONGKEY_"] = b"exactly 10"  # the files' lengths exactly
        keybox.open_key_file(self.ind, 7)
        keybox.open_data_file(self.dat, 7)
        long_key, long_record = b"LONGKEY_12", b"eleven byte"
        rows = [  # (name, call)
            ("setitem key", lambda: pair.__setitem__(long_key, b"r")),
            ("setitem record", lambda: pair.__setitem__(b"K", long_record)),
            ("add", lambda: pair.add(long_key, b"r")),
            ("getitem", lambda: pair[long_key]),
            ("get", lambda: pair.get(long_key)),
            ("contains", lambda: long_key in pair),
            ("delitem", lambda: pair.__delitem__(long_key)),
            ("update", lambda: pair.update(b"LONGKEY_", long_record)),
            ("delete", lambda: pair.delete(long_key)),
            ("str", lambda: pair.__setitem__("\xe9" * 9, b"r")),
            ("add_record key", lambda: keybox.add_record(7, 7, long_key, b"r")),
            ("add_record record", lambda: keybox.add_record(7, 7, b"K", long_record)),
            ("put_key", lambda: keybox.put_key(7, 7, long_key)),
            ("get_equal", lambda: keybox.get_equal(7, 7, long_key)),
            ("update_record", lambda: keybox.update_record(7, long_record)),
            ("delete_record", lambda: keybox.delete_record(7, 7, long_key)),
            ("delete_key", lambda: keybox.delete_key(7, long_key)),
        ]
        for name, call in rows:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, r"longer than the file's (8|10) \(pass cut=True"):
                    call()
        self.assertEqual(list(pair.items()), [(b"LONGKEY_", b"exactly 10")])
        # Asked for, values are cut as the library does: the two keys collide.
        cutting = self.pair(cut=True)
        self.assertEqual(cutting[b"LONGKEY_99"], b"exactly 10")
        with self.assertRaises(keybox.KeyExists):
            cutting.add(b"LONGKEY_99", b"r")
        cutting[b"LONGKEY_12"] = long_record
        self.assertEqual(pair[b"LONGKEY_"], b"eleven byt")
        self.assertEqual(keybox.get_equal(7, 7, long_key, cut=True), (b"LONGKEY_", b"eleven byt"))

    def test_docstrings_on_everything(self):
        public = [getattr(keybox, name) for name in keybox.__all__ if name != "__version__"]
        members = [getattr(keybox.Pair, name) for name in dir(keybox.Pair)
                   if not name.startswith("_") or name in (
                       "__getitem__", "__setitem__", "__delitem__", "__contains__", "__len__",
                       "__iter__", "__enter__", "__exit__")]
        for thing in [keybox] + public + members:
            with self.subTest(thing):
                doc = getattr(thing, "__doc__", None)
                self.assertTrue(doc and len(doc.strip()) > 10, f"{thing!r} has no docstring")
        self.assertIn("cut=True", keybox.__doc__)
        self.assertIn("latin-1", keybox.Pair.__doc__)
        self.assertIn("prefix", keybox.Pair.range.__doc__)


class ShippedFilesTest(unittest.TestCase):
    """The stubs and the example: typed, checked against the module, run."""

    def run_mypy(self, *args, cwd=None):
        env = dict(os.environ, MYPYPATH=os.pathsep.join(p for p in sys.path if p and
                                                         pathlib.Path(p, "keybox").is_dir()))
        run = subprocess.run([sys.executable, "-m", "mypy", *args], capture_output=True, text=True,
                             env=env, cwd=cwd)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_package_ships_stubs_and_py_typed(self):
        package = pathlib.Path(keybox.__file__).parent
        for name in ("__init__.pyi", "py.typed"):
            self.assertTrue((package / name).is_file(), name)

    def test_mypy_on_the_stubs_and_the_example(self):
        with tempfile.TemporaryDirectory() as cache:
            self.run_mypy("--strict", "--cache-dir", cache, str(HERE / "example.py"),
                          str(pathlib.Path(keybox.__file__).with_name("__init__.pyi")))

    def test_mypy_refuses_misuse(self):
        # The stubs say enough to catch a wrong type.
        with tempfile.TemporaryDirectory() as work:
            bad = pathlib.Path(work, "bad.py")
            bad.write_text("import keybox\n"
                           "with keybox.Pair('a.ind', 'a.dat') as p:\n"
                           "    p[1] = b'x'\n"
                           "    n: str = p.key_length\n")
            env = dict(os.environ, MYPYPATH=str(pathlib.Path(keybox.__file__).parent.parent))
            run = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", work + "/c", str(bad)],
                                 capture_output=True, text=True, env=env)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertEqual(len(re.findall(r"error:", run.stdout)), 2, run.stdout)

    def test_stubs_match_the_module(self):
        run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "keybox", "--allowlist",
                              str(HERE / "stubtest-allowlist.txt")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_readme_example_is_example_py_and_runs(self):
        readme = (HERE.parent / "README.md").read_text()
        block = re.search(r"^```python\n(.*?)^```$", readme, re.S | re.M)
        self.assertIsNotNone(block, "no Python example in README.md")
        example = HERE / "example.py"
        self.assertEqual(block.group(1), example.read_text())
        with tempfile.TemporaryDirectory() as work:
            for _ in range(2):  # the second run finds the files and the keys there
                run = subprocess.run([sys.executable, str(example)], cwd=work,
                                     capture_output=True, text=True, check=True)
            rows = list(csv.reader(io.StringIO(pathlib.Path(work, "people.csv").read_text())))
        self.assertEqual(rows, [["key", "record"], ["JONES", "Ann Jones, 2 Low Street"],
                                ["SMITH", "John Smith, 1 High Street"]])
        exists = keybox.status_text(201)
        self.assertEqual(run.stdout.splitlines()[:7], [
            f"b'SMITH' 201 {exists}",
            f"b'JONES' 201 {exists}",
            "b'John Smith, 1 High Street'",
            "no BROWN: Key not found (200)",
            "b'-' 2 True",
            "JONES",
            "True False",
        ])


if __name__ == "__main__":
    unittest.main()
