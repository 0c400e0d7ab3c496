"""The life of an object that holds something the library opened (a card's slot, a port)."""

from __future__ import annotations

from typing import TypeVar

_T = TypeVar("_T", bound="Closing")


class Closing:
    """Base of ``Card`` and ``Port``: a context manager whose ``close()`` gives back what the
    object holds, at the end of a ``with`` block and again, silently, when the object is
    collected. A subclass's ``close`` may be called any number of times."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _T) -> _T:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - nothing to report to at collection time
            pass
