"""Work side by side: every item's result in the items' order, no more at a
time than asked, and an exception raised only once every item has ended."""
import threading
import time

import pytest

from faultcheck.parallel import pool, side_by_side


def test_the_results_come_in_the_items_order_whatever_order_they_end_in():
    assert side_by_side(lambda n: time.sleep(0.02 * (3 - n)) or n * 10, range(4)) == [0, 10, 20, 30]
    assert side_by_side(lambda n: n, []) == []


@pytest.mark.parametrize("at_once, items, most", [(None, 6, 6), (2, 6, 2), (1, 3, 1), (8, 3, 3)])
def test_no_more_run_at_a_time_than_asked_and_all_by_default(at_once, items, most):
    lock, running, seen = threading.Lock(), [0], [0]

    def work(_):
        with lock:
            running[0] += 1
            seen[0] = max(seen[0], running[0])
        time.sleep(0.05)
        with lock:
            running[0] -= 1
    side_by_side(work, range(items), at_once)
    assert seen[0] == most


def test_an_exception_is_raised_once_every_item_has_ended():
    ended = []

    def work(n):
        if n == 0:
            raise ValueError("the first")
        time.sleep(0.1)
        ended.append(n)
    with pytest.raises(ValueError, match="the first"):
        side_by_side(work, range(4))
    assert sorted(ended) == [1, 2, 3]


def test_a_pool_has_at_least_one_worker():
    with pool(0) as one:
        assert one.submit(lambda: 7).result() == 7
