"""Match patterns over the records, by place (__match_args__) and by name:
Python 3.10 and later (conftest.py leaves this file out below)."""

import qarmsg61 as q


def test_records_match_as_their_fields_name_them():
    def what(rec):
        match rec:
            case q.Attach(g, n):
                return ("attach", g, n)
            case q.Broadcast(d) | q.Notify(d):
                return ("data", d)
            case q.AddTargets(targets=(first, *_)):
                return ("first target", first)
            case q.State(state=b"up"):
                return "up"
        return None

    assert what(q.Attach(b"g", b"n")) == ("attach", b"g", b"n")
    assert what(q.Broadcast(b"x")) == what(q.Notify(b"x")) == ("data", b"x")
    assert what(q.AddTargets([b"a", b"b"])) == ("first target", b"a")
    assert what(q.State(b"up")) == "up" and what(q.State(b"down")) is None
    assert [cls.__match_args__ for cls in q.kinds()] == [cls._fields for cls in q.kinds()]
