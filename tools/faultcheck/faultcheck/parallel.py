"""How the check does work side by side, in one place: the long-lived pools of
the scheduler (the build trees, the runs) and every fan-out (the toolchains'
DLLs, the baseline's shards, the repeats, the copies of the tree) go through
here."""
from concurrent.futures import ThreadPoolExecutor


def side_by_side(work, items, at_once=None):
    """work(item) for each item, at most at_once at a time (by default all of
    them): the results in the items' order. Every item runs and ends, whatever
    another raised; then the first exception in the items' order is raised."""
    items = list(items)
    with ThreadPoolExecutor(max_workers=max(1, at_once or len(items))) as workers:
        # Not Executor.map: it cancels the items not yet started once one
        # raises. Leaving the pool waits for every item submitted.
        started = [workers.submit(work, item) for item in items]
    return [each.result() for each in started]


def pool(width):
    """A pool for work handed in as it comes (submit): its width, at least one."""
    return ThreadPoolExecutor(max_workers=max(1, width))
