"""Work side by side: every item's result in the items' order, no more at a
time than asked, and an exception raised only once every item has ended.
Nothing here waits on a sleep being long enough: the threads meet at barriers
and events, whose timeouts only detect a hang."""
import threading
import time

import pytest

from faultcheck.parallel import pool, side_by_side

HANG = 120


def test_the_results_come_in_the_items_order_whatever_order_they_end_in():
    # Each item waits for the one after it to end: they end in reverse order.
    ended = [threading.Event() for _ in range(4)]

    def work(n):
        if n < 3:
            assert ended[n + 1].wait(HANG)
        ended[n].set()
        return n * 10
    assert side_by_side(work, range(4)) == [0, 10, 20, 30]
    assert side_by_side(lambda n: n, []) == []


@pytest.mark.parametrize("at_once, items, most", [(None, 6, 6), (2, 6, 2), (1, 3, 1), (8, 3, 3)])
def test_no_more_run_at_a_time_than_asked_and_all_by_default(at_once, items, most):
    # Each batch of `most` must be running at once (a narrower pool breaks the
    # barrier), and holds a moment, in which a wider pool shows one more.
    lock, running, seen = threading.Lock(), [0], [0]
    together = threading.Barrier(most, timeout=HANG)

    def work(_):
        with lock:
            running[0] += 1
            seen[0] = max(seen[0], running[0])
        together.wait()
        time.sleep(0.05)
        with lock:
            running[0] -= 1
    side_by_side(work, range(items), at_once)
    assert seen[0] == most


@pytest.mark.parametrize("at_once", [None, 1, 2, 3])
def test_an_exception_is_raised_once_every_item_has_ended(at_once):
    ended = []

    def work(n):
        if n == 0:
            raise ValueError("the first")
        ended.append(n)
    with pytest.raises(ValueError, match="the first"):
        side_by_side(work, range(5), at_once)
    assert sorted(ended) == [1, 2, 3, 4]


def test_the_first_exception_in_the_items_order_is_the_one_raised():
    # Item 3 raises first in time; item 1's exception is the one raised.
    third_raised = threading.Event()

    def work(n):
        if n == 1:
            assert third_raised.wait(HANG)
            raise ValueError("item 1")
        if n == 3:
            third_raised.set()
            raise KeyError("item 3")
        return n
    with pytest.raises(ValueError, match="item 1"):
        side_by_side(work, range(5))


def test_a_pool_has_at_least_one_worker():
    with pool(0) as one:
        assert one.submit(lambda: 7).result() == 7
