# SPDX-License-Identifier: MIT
"""Tests of the keybox package's transactions, run by ctest with PYTHONPATH at the build dir."""
import threading
import unittest

import keybox
from test_keybox import ScratchDir, padded


class TransactionTest(ScratchDir):
    def tearDown(self):
        # A test that failed inside a transaction leaves none to the next.
        try:
            keybox.abort_transaction()
        except keybox.NoTransaction:
            pass
        super().tearDown()

    def test_each_status_raises_its_class(self):
        def begin_twice():
            keybox.begin_transaction(keybox.READ_TRANSACTION)
            try:
                keybox.begin_transaction(keybox.WRITE_TRANSACTION)
            finally:
                keybox.abort_transaction()

        rows = [  # (call, exception class, code)
            (lambda: keybox.commit_transaction(), keybox.NoTransaction, 236),
            (lambda: keybox.commit_transaction(durable=True), keybox.NoTransaction, 236),
            (keybox.abort_transaction, keybox.NoTransaction, 236),
            (lambda: keybox.begin_transaction(0), keybox.KeyboxError, 234),
            (lambda: keybox.begin_transaction(3), keybox.KeyboxError, 234),
            (begin_twice, keybox.TransactionOpen, 235),
        ]
        for call, cls, code in rows:
            with self.subTest(code=code, call=call):
                with self.assertRaises(cls) as caught:
                    call()
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.text, keybox.status_text(code))
                self.assertIn(f"({code})", str(caught.exception))
        for cls, code in [(keybox.TransactionOpen, 235), (keybox.NoTransaction, 236),
                          (keybox.ChangeInReadTransaction, 237), (keybox.TransactionFailed, 238)]:
            with self.subTest(cls=cls):
                self.assertTrue(issubclass(cls, keybox.KeyboxError))
                self.assertIn(str(code), cls.__doc__)
                self.assertNotEqual(keybox.status_text(code), "")
        self.assertEqual((keybox.READ_TRANSACTION, keybox.WRITE_TRANSACTION), (1, 2))
        # Nothing was left open by the refusals.
        with self.assertRaises(keybox.NoTransaction):
            keybox.abort_transaction()

    def test_module_calls_commit_and_abort(self):
        pair = self.pair()
        keybox.begin_transaction(keybox.WRITE_TRANSACTION)
        pair[b"A"] = b"one"
        self.assertEqual(pair[b"A"], b"one".ljust(10))  # its own calls see it
        keybox.abort_transaction()
        self.assertNotIn(b"A", pair)
        for durable in (False, True):
            keybox.begin_transaction(keybox.WRITE_TRANSACTION)
            pair[b"D" if durable else b"N"] = b"kept"
            keybox.commit_transaction(durable=durable)
        self.assertEqual(list(pair.keys()), padded(b"D", b"N"))

    def test_with_commits_on_a_normal_end_and_aborts_when_the_block_raises(self):
        pair = self.pair()
        pair[b"OLD"] = b"old"
        for make in (lambda: keybox.transaction(), lambda: pair.transaction()):
            with self.subTest(make=make):
                with self.assertRaises(RuntimeError):
                    with make() as txn:
                        self.assertTrue(txn.open)
                        self.assertTrue(txn.write)
                        self.assertFalse(txn.durable)
                        del pair[b"OLD"]
                        pair[b"NEW"] = b"old"
                        raise RuntimeError("the block fails")
                self.assertFalse(txn.open)
                self.assertEqual(list(pair.keys()), padded(b"OLD"))
        for make in (lambda: keybox.transaction(durable=True),
                     lambda: pair.transaction(durable=True)):
            with self.subTest(make=make):
                with make() as txn:
                    self.assertTrue(txn.durable)
                    pair[b"C"] = b"c"
                self.assertFalse(txn.open)
                self.assertEqual(pair[b"C"], b"c".ljust(10))
                del pair[b"C"]
        with pair.transaction():
            del pair[b"OLD"]
            pair[b"NEW"] = b"moved"
        self.assertEqual(dict(pair), {b"NEW".ljust(8): b"moved".ljust(10)})

    def test_a_read_transaction_refuses_changes(self):
        pair = self.filled()
        with keybox.transaction(write=False) as txn:
            self.assertFalse(txn.write)
            self.assertEqual(pair[b"B"], b"b".ljust(10))
            for change in (lambda: pair.add(b"X", b"x"), lambda: pair.delete(b"B"),
                           lambda: pair.update(b"D", b"new")):
                with self.subTest(change=change):
                    with self.assertRaises(keybox.ChangeInReadTransaction) as caught:
                        change()
                    self.assertEqual(caught.exception.code, 237)
        # The refused changes left nothing, and the block still committed.
        self.assertEqual(list(pair.keys()), padded(b"B", b"D", b"F", b"H"))
        self.assertEqual(pair[b"D"], b"d".ljust(10))
        with self.assertRaises(keybox.ChangeInReadTransaction):
            with pair.transaction(write=False):
                pair[b"Y"] = b"y"
        self.assertNotIn(b"Y", pair)

    def test_commit_or_abort_inside_the_block_ends_it(self):
        pair = self.pair()
        with keybox.transaction() as txn:
            pair[b"A"] = b"a"
            txn.commit()
            self.assertFalse(txn.open)
            with self.assertRaises(keybox.NoTransaction):
                txn.commit()
            pair[b"B"] = b"b"  # outside any transaction now
        with keybox.transaction() as txn:
            pair[b"C"] = b"c"
            txn.abort()
            with self.assertRaises(keybox.NoTransaction):
                txn.abort()
        self.assertEqual(list(pair.keys()), padded(b"A", b"B"))

    def test_a_second_begin_fails_and_leaves_the_first_open(self):
        pair = self.pair()
        with self.assertRaises(keybox.TransactionOpen):
            with keybox.transaction() as outer:
                pair[b"A"] = b"a"
                inner = keybox.transaction(write=False)
                with self.assertRaises(keybox.TransactionOpen):
                    with inner:
                        self.fail("the inner block ran")
                self.assertFalse(inner.open)
                self.assertTrue(outer.open)
                # The same object entered again.
                with outer:
                    self.fail("the block ran")
        # The outer block raised: aborted.
        self.assertNotIn(b"A", pair)

    def test_closing_a_pair_the_transaction_holds_is_refused(self):
        pair = self.pair()
        with keybox.transaction():
            pair[b"A"] = b"one"
            with self.assertRaises(keybox.TransactionOpen):
                pair.close()
            self.assertFalse(pair.closed)
            self.assertEqual(pair[b"A"], b"one".ljust(10))
            with self.assertRaises(keybox.TransactionOpen):
                with pair:  # entering an open Pair opens nothing; leaving closes
                    pass
            self.assertFalse(pair.closed)
        key_handle = pair.key_handle
        pair.close()
        self.assertTrue(pair.closed)
        with self.assertStatus(222):
            keybox.key_file_info(key_handle)
        with keybox.Pair(self.ind, self.dat) as again:
            self.assertEqual(again[b"A"], b"one".ljust(10))

    def test_a_closed_pair_gives_no_transaction(self):
        pair = keybox.Pair(self.ind, self.dat)
        with self.assertRaises(keybox.KeyboxError) as caught:
            pair.transaction()
        self.assertEqual(caught.exception.code, 222)
        with self.assertRaises(keybox.NoTransaction):
            keybox.abort_transaction()

    def test_an_iterator_keeps_its_place_across_an_abort(self):
        # The abort moves the handle's position back to the begin's; the
        # walk goes on after the last key it gave.
        pair = self.filled()
        walk = pair.keys()
        self.assertEqual(next(walk), b"B".ljust(8))
        with self.assertRaises(RuntimeError):
            with pair.transaction():
                self.assertEqual(next(walk), b"D".ljust(8))
                self.assertEqual(next(walk), b"F".ljust(8))
                raise RuntimeError
        self.assertEqual(list(walk), padded(b"H"))

    def test_a_transaction_belongs_to_its_thread(self):
        keybox.begin_transaction(keybox.WRITE_TRANSACTION)
        seen = []

        def other():
            for call in (keybox.commit_transaction, keybox.abort_transaction):
                try:
                    call()
                    seen.append(0)
                except keybox.KeyboxError as e:
                    seen.append(e.code)
            with keybox.transaction(write=False):
                seen.append(1)

        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
        self.assertEqual(seen, [236, 236, 1])
        keybox.commit_transaction()  # still this thread's, and open

    def test_another_thread_never_sees_a_write_transactions_middle(self):
        # The writer's transaction holds the files; the main thread's call
        # cannot have them and answers 229 within the lock timeout (it keeps
        # Python's GIL while it waits, so the writer cannot commit meanwhile),
        # changing nothing. After the commit it sees the whole transaction.
        pair = self.filled()
        holding, release = threading.Event(), threading.Event()
        errors = []

        def writer():
            try:
                with pair.transaction():
                    del pair[b"B"]
                    pair[b"C"] = b"moved"
                    holding.set()
                    release.wait()
            except BaseException as e:  # reported by the main thread
                errors.append(e)
                holding.set()

        thread = threading.Thread(target=writer)
        keybox.set_lock_timeout(0)
        try:
            thread.start()
            holding.wait()
            for look in (lambda: pair[b"B"], lambda: list(pair.keys())):
                with self.assertStatus(229):
                    look()
        finally:
            keybox.set_lock_timeout(1000)
            release.set()
            thread.join()
        self.assertEqual(errors, [])
        self.assertEqual(list(pair.keys()), padded(b"C", b"D", b"F", b"H"))
        self.assertEqual(pair[b"C"], b"moved".ljust(10))

    def test_docstrings(self):
        for thing in (keybox.transaction, keybox.Transaction, keybox.Transaction.commit,
                      keybox.Transaction.abort, keybox.Pair.transaction, keybox.begin_transaction,
                      keybox.commit_transaction, keybox.abort_transaction):
            with self.subTest(thing):
                self.assertGreater(len((thing.__doc__ or "").strip()), 30)
        self.assertIn("durable", keybox.transaction.__doc__)
        self.assertIn("transaction", keybox.__doc__)


if __name__ == "__main__":
    unittest.main()
