"""Any bytes come back whole through build and read, for the kinds whose
payload is the whole of its section."""

from hypothesis import given, strategies as st

import qarmsg61 as q

# a payload that fills its section: whatever it holds, the reader anchors it
# by the kind's fixed tail
WHOLE = [q.Broadcast, q.Notify, q.LocalNotify, q.NotifyAll, q.LocalNotifyAll, q.State,
         q.SelectServer, q.SetRepos]


@given(st.sampled_from(WHOLE), st.binary(max_size=300))
def test_any_payload_comes_back_whole(cls, payload):
    rec = cls(payload)
    assert q.read(q.build(rec)) == rec


@given(st.binary(max_size=200))
def test_whatever_is_read_builds_into_the_same_text(text):
    try:
        rec = q.read(text)
    except q.Refused:
        return
    assert q.build(rec) == text
