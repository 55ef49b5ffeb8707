"""iter_records over bytes and files, as the tool's --each cuts a stream."""

import io

import pytest

import qarmsg61 as q

A = b"<msg><stat>a</stat></msg>"
B = b"<msg><addt><name>x</name></addt></msg>"


class Trickle(io.RawIOBase):
    """A file that gives a few bytes a read, as a pipe may."""

    def __init__(self, data, step):
        self._data, self._at, self._step = data, 0, step

    def readable(self):
        return True

    def read(self, n=-1):
        n = self._step if n < 0 else min(n, self._step)
        out = self._data[self._at:self._at + n]
        self._at += len(out)
        return out


def sources(data):
    return [data, bytearray(data), io.BytesIO(data), Trickle(data, 3)]


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_messages_back_to_back_with_newlines(which):
    data = b"\r\n" + A + b"\n" + B + A + b"\n\n"
    assert list(q.iter_records(sources(data)[which])) == [
        q.State(state=b"a"), q.AddTargets(targets=(b"x",)), q.State(state=b"a")]


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_a_bad_message_is_refused_with_its_index_and_offset(which):
    data = A + b"\n" + b"junk</msg>" + A
    it = q.iter_records(sources(data)[which])
    assert next(it) == q.State(state=b"a")
    with pytest.raises(q.Refused) as e:
        next(it)
    assert (e.value.index, e.value.offset) == (1, len(A) + 1)
    assert e.value.trace == "lpReadMsg - Not a message: it does not begin with <msg>\n"


@pytest.mark.parametrize("which", range(4), ids=["bytes", "bytearray", "file", "trickle"])
def test_a_stream_cut_inside_a_message_is_refused(which):
    it = q.iter_records(sources(A + b"\n<msg><stat>b</st")[which])
    assert next(it) == q.State(state=b"a")
    with pytest.raises(q.Refused) as e:
        next(it)
    assert (e.value.index, e.value.offset) == (1, len(A) + 1)
    assert "ends inside a message" in str(e.value)


def test_a_long_stream_from_a_file():
    recs = [q.Broadcast(data=bytes([65 + i % 26]) * (i % 3000)) for i in range(500)]
    data = b"\n".join(q.build(r) for r in recs)
    assert list(q.iter_records(io.BytesIO(data))) == recs
    assert list(q.iter_records(b"")) == [] and list(q.iter_records(b"\n\n")) == []
